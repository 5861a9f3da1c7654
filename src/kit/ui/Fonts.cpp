/*
 * Supplies fonts built from the application's default family, with sizes in whole pixels, and can
 * make the bundled family that default. After installBundledFont() succeeds, systemFont() and the
 * functions built on it use the bundled family, since they read the application font on each call.
 */
#include "Fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Where fonts-dejavu-core (installed by scripts/bootstrap) puts its files.
constexpr const char *kBundledFontFolder = "/usr/share/fonts/truetype/dejavu";

// QFont takes whole pixel sizes above zero, so 12.6 becomes 13 and 0.3 becomes 1 rather than 0.
int pixels(double size) { return std::max(1, int(std::lround(size))); }

} // namespace

QFont systemFont(double pixelSize)
{
    QFont font(QGuiApplication::font().family());
    font.setPixelSize(pixels(pixelSize));
    return font;
}

QFont boldSystemFont(double pixelSize)
{
    QFont font = systemFont(pixelSize);
    font.setBold(true);
    return font;
}

QFont defaultTextFont() { return systemFont(12.0); }

QString bundledFontFamily() { return QStringLiteral("DejaVu Sans"); }

bool installBundledFont()
{
    const QDir folder(QString::fromLatin1(kBundledFontFolder));
    bool any = false;
    for (const char *file :
         {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}) {
        const QString path = folder.filePath(QString::fromLatin1(file));
        // A negative id means the file did not load; one loaded file is enough to go on.
        if (QFontDatabase::addApplicationFont(path) >= 0)
            any = true;
    }
    if (!any)
        return false;
    QFont font(bundledFontFamily());
    font.setPixelSize(pixels(kSystemFontSize));
    QGuiApplication::setFont(font);
    return true;
}

} // namespace kit
