/*
 * Maps a status number to a named image, and null or any other number to a null value.
 */
#include "RVInstrumentStatusImageValueTransformer.h"

#include "kit/ui/ImageObject.h"

std::shared_ptr<const RVInstrumentStatusImageValueTransformer> RVInstrumentStatusImageValueTransformer::sharedInstance()
{
    // Built on the first call; later calls share the same instance.
    static const auto instance = std::make_shared<const RVInstrumentStatusImageValueTransformer>();
    return instance;
}

kit::Value RVInstrumentStatusImageValueTransformer::transformedValue(const kit::Value &value) const
{
    if (value.isNull() || value.toInt64() != 1)
        return kit::Value();
    return kit::Value(kit::ImageObject::imageNamed(QStringLiteral("error_triangle")));
}
