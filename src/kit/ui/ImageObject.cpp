/*
 * Loads images from the main bundle by name and caches each one that decodes; later callers share
 * the cached object.
 */
#include "ImageObject.h"

#include "kit/Bundle.h"
#include "kit/Class.h"

#include <map>

namespace kit {

KIT_CLASS(ImageObject, kit::Object)
{
    cls.property("name", [](const ImageObject &i) { return i.name(); });
}

Ref<ImageObject> ImageObject::imageNamed(const QString &name)
{
    static std::map<QString, Ref<ImageObject>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    // PNG wins over SVG, and a PNG that does not decode falls through to the SVG. Failures are not
    // cached, so they are looked up again.
    for (const char *type : {"png", "svg"}) {
        const QString path = Bundle::main().pathForResource(name, QString::fromLatin1(type));
        if (path.isEmpty())
            continue;
        QImage image(path);
        if (image.isNull())
            continue;
        Ref<ImageObject> made = make<ImageObject>(std::move(image), name);
        cache[name] = made;
        return made;
    }
    return nullptr;
}

} // namespace kit
