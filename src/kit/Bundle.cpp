/*
 * Finds resource files and localized texts in a bundle folder. The constructor settles the
 * resource folder and reads Info.plist once; the path lookups then go to the disk on each call,
 * while strings tables are cached per bundle. The free functions at the end go through the main
 * bundle, which is created on first use and shared by the whole process.
 */
#include "Bundle.h"

#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#ifndef RV_SOURCE_RESOURCES_DIR
#define RV_SOURCE_RESOURCES_DIR ""
#endif
#ifndef RV_INSTALL_RESOURCES_DIR
#define RV_INSTALL_RESOURCES_DIR ""
#endif

namespace kit {

namespace {

// The order is the priority: pathForResource() returns the first match.
const char *const kLocalizations[] = {"English.lproj", "en.lproj", "Base.lproj"};

// Guards both the main bundle and its override path. Being local statics, all three are created on
// first use, so they also work during the start-up of other static objects.
std::mutex &mainMutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<Bundle> &mainBundle()
{
    static std::unique_ptr<Bundle> bundle;
    return bundle;
}

QString &mainOverride()
{
    static QString path;
    return path;
}

QString defaultMainPath()
{
    const QByteArray env = qgetenv("RUVELLO_RESOURCES");
    if (!env.isEmpty() && QFileInfo(QString::fromLocal8Bit(env)).isDir())
        return QString::fromLocal8Bit(env);
    // applicationDirPath() needs the application object. If main() is first called before that
    // exists, this candidate is skipped, and the folder chosen instead is kept.
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ruvello"));
        if (QFileInfo::exists(installed + QStringLiteral("/Info.plist")))
            return installed;
    }
    const QString source = QString::fromUtf8(RV_SOURCE_RESOURCES_DIR);
    if (!source.isEmpty() && QFileInfo(source).isDir())
        return source;
    // The last resort is returned without a check; a bundle on a missing folder simply finds
    // nothing.
    return QString::fromUtf8(RV_INSTALL_RESOURCES_DIR);
}

} // namespace

Bundle::Bundle(const QString &path) : path_(QDir::cleanPath(path))
{
    const QString contents = path_ + QStringLiteral("/Contents");
    // Contents/Info.plist decides the layout. With it, a bundle at /p/A has its resources in
    // /p/A/Contents/Resources; without it, in /p/A itself.
    const bool platformLayout = QFileInfo::exists(contents + QStringLiteral("/Info.plist"));
    resourcePath_ = platformLayout ? contents + QStringLiteral("/Resources") : path_;
    const QString infoPath = (platformLayout ? contents : path_) + QStringLiteral("/Info.plist");
    Value info;
    if (QFileInfo::exists(infoPath) && readPropertyListFile(infoPath, &info))
        info_ = info.toDictionary();
}

Bundle::~Bundle() = default;

Bundle &Bundle::main()
{
    std::lock_guard<std::mutex> guard(mainMutex());
    auto &bundle = mainBundle();
    if (!bundle)
        bundle = std::make_unique<Bundle>(mainOverride().isEmpty() ? defaultMainPath() : mainOverride());
    // The reference is used after the lock is released, which is sound only because
    // setMainBundlePath() never destroys a replaced bundle.
    return *bundle;
}

void Bundle::setMainBundlePath(const QString &path)
{
    std::lock_guard<std::mutex> guard(mainMutex());
    // Only the path is stored; the next main() call builds the new bundle.
    mainOverride() = path;
    // The previous bundle stays alive (callers may still hold a reference); it is simply replaced.
    static std::vector<std::unique_ptr<Bundle>> retired;
    if (mainBundle())
        retired.push_back(std::move(mainBundle()));
}

QString Bundle::builtInPlugInsPath() const { return resourcePath_ + QStringLiteral("/PlugIns"); }

QString Bundle::pathForResource(const QString &name, const QString &type, const QString &subdirectory) const
{
    // Refuses a name with two dots in a row anywhere, so "a..b" finds nothing either.
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return QString();
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    QString base = resourcePath_;
    if (!subdirectory.isEmpty())
        base += QLatin1Char('/') + subdirectory;
    // A file directly in the folder wins over a localized one of the same name.
    const QString direct = base + QLatin1Char('/') + file;
    if (QFileInfo::exists(direct))
        return direct;
    for (const char *localization : kLocalizations) {
        const QString localized = base + QLatin1Char('/') + QLatin1String(localization) + QLatin1Char('/') + file;
        if (QFileInfo::exists(localized))
            return localized;
    }
    return QString();
}

QStringList Bundle::pathsForResourcesOfType(const QString &type, const QString &subdirectory) const
{
    QString base = resourcePath_;
    if (!subdirectory.isEmpty())
        base += QLatin1Char('/') + subdirectory;
    const QStringList filter{type.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + type};
    QStringList result;
    QStringList folders{base};
    for (const char *localization : kLocalizations)
        folders << base + QLatin1Char('/') + QLatin1String(localization);
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // Names are sorted within each folder, not across the whole result, and a name present in
        // two folders is listed twice. Folders that match the filter are included, and a missing
        // folder adds nothing.
        for (const QString &entry : dir.entryList(filter, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            result << dir.filePath(entry);
    }
    return result;
}

const Dictionary &Bundle::infoDictionary() const { return info_; }

Value Bundle::objectForInfoDictionaryKey(const QString &key) const { return info_.value(key); }

QString Bundle::bundleIdentifier() const { return info_.value(QStringLiteral("CFBundleIdentifier")).toString(); }

const Dictionary &Bundle::stringsTable(const QString &table) const
{
    // Held while the file is read, so two threads asking for the same table load it once.
    // pathForResource() doesn't take this mutex, so calling it here can't deadlock.
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tables_.find(table);
    if (it != tables_.end())
        return *it->second;
    auto dictionary = std::make_unique<Dictionary>();
    const QString path = pathForResource(table, QStringLiteral("strings"));
    if (!path.isEmpty())
        readStringsTableFile(path, dictionary.get());
    // A missing table is stored as an empty dictionary and not looked for again. Entries are never
    // removed or changed, so the returned reference lives as long as the bundle and can be read
    // without the lock.
    return *tables_.emplace(table, std::move(dictionary)).first->second;
}

QString Bundle::localizedString(const QString &key, const QString &value, const QString &table) const
{
    const Dictionary &strings = stringsTable(table.isEmpty() ? QStringLiteral("Localizable") : table);
    // An entry that exists wins even if its text is empty; the fallback is only for missing keys.
    if (const Value *v = strings.find(key))
        return v->toString();
    return value.isEmpty() ? key : value;
}

QString localizedString(const QString &table, const QString &key, const QString &fallback)
{
    // The member function takes the key first and the table last, unlike this one.
    return Bundle::main().localizedString(key, fallback, table);
}

QString localized(const QString &key, const QString &table) { return Bundle::main().localizedString(key, key, table); }

QString localized(const char *key, const char *table)
{
    // A null table becomes an empty name, which ends up as "Localizable".
    return localized(QString::fromUtf8(key), table ? QString::fromUtf8(table) : QString());
}

} // namespace kit
