/*
 * Turns the option lists found in a bundle into registered data sources, and answers questions
 * about a source from its options. Registration locates the folder, then reads each list,
 * translates it, settles its identifier and lets the URL or script maker build the source. A list
 * that cannot be used is skipped and the rest go on. The finished source keeps its options and
 * reads its name, symbology and supported types from them at each call.
 */
#include "RVDataSource.h"

#include "foundation/RVLog.h"
#include "foundation/StringExtensions.h"
#include "kit/Bundle.h"
#include "kit/PropertyList.h"

#include <QDir>
#include <QFileInfo>

KIT_CLASS(RVDataSource, kit::Object)
{
    cls.property("identifier", &RVDataSource::identifier)
        .property("name", &RVDataSource::name)
        .property("symbology", &RVDataSource::symbology)
        .property("options", &RVDataSource::options);
}

RVDataSource::RVDataSource(const QString &identifier, const kit::Dictionary &options,
                           std::shared_ptr<const kit::Bundle> bundle)
    : identifier_(identifier), options_(options), bundle_(std::move(bundle))
{ }

RVDataSource::~RVDataSource() = default;

QString RVDataSource::symbology() const
{
    const kit::Value &v = options_.value(QStringLiteral("Symbology"));
    // An option of another type counts as missing; it is not converted to text.
    return v.isString() ? v.toString() : QString();
}

QString RVDataSource::name() const
{
    const kit::Value &v = options_.value(QStringLiteral("Name"));
    return v.isString() ? v.toString() : QString();
}

QString RVDataSource::description() const { return name(); }

// When neither folder exists the direct path is returned anyway, so a caller has to check for
// existence itself, as registerDataSourceInBundle does.
QString RVDataSource::resourceFolder(const kit::Bundle &bundle, const QString &subpath)
{
    const QString direct = bundle.resourcePath() + QLatin1Char('/') + subpath;
    if (QFileInfo(direct).isDir())
        return direct;
    const QString linuxLayout = bundle.bundlePath() + QStringLiteral("/Resources/") + subpath;
    if (QFileInfo(linuxLayout).isDir())
        return linuxLayout;
    return direct;
}

namespace {

// The file of `name` (any extension) directly inside `folder`. The name comes from a plug-in's
// options: a name that is not a plain file name (a path, "..") names nothing.
QString commandPathInFolder(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const QDir dir(folder);
    // An exact file name wins over every match that ignores the extension.
    const QFileInfo exact(dir.filePath(name));
    if (exact.isFile())
        return exact.absoluteFilePath();
    const QFileInfoList candidates = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &info : candidates) {
        // completeBaseName drops the last extension and baseName drops them all, so "quotes.v2.py"
        // is found as "quotes.v2" and as "quotes". The candidates are sorted by name, and the
        // first match is taken.
        if (info.completeBaseName() == name || info.baseName() == name)
            return info.absoluteFilePath();
    }
    return {};
}

} // namespace

// A null bundle or a missing folder answers 0 without a log entry, since a bundle need not hold
// sources of this type.
int RVDataSource::registerDataSourceInBundle(const std::shared_ptr<const kit::Bundle> &bundle, const QString &type,
                                             const QString &subpath, const Maker &scriptMaker, const Maker &urlMaker,
                                             const Registrar &registerDataSource)
{
    static const char *const method =
        "+[RVDataSource registerDataSourceInBundle:type:subpath:scriptDataSourceClass:urlDataSourceClass:]";
    if (!bundle)
        return 0;
    const QString folder = resourceFolder(*bundle, subpath);
    const QDir dir(folder);
    if (!dir.exists())
        return 0;
    int registered = 0;
    // The type doubles as the file extension. Sorting by name makes the order of registration
    // repeatable.
    const QFileInfoList lists = dir.entryInfoList({QStringLiteral("*.") + type}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : lists) {
        const QString path = info.absoluteFilePath();
        kit::Value read;
        if (!kit::readPropertyListFile(path, &read) || !read.isDictionary()) {
            RVLog("%s: Could not read: %@", method, path);
            continue;
        }
        kit::Dictionary options = read.toDictionary();
        const QString listName = info.completeBaseName();

        // With type "feed", the list "Main.feed" looks for its translations in "Main-feed.strings"
        // in the same folder. An unreadable table only costs the translation: the source is still
        // made from the options as read.
        const QString stringsPath = dir.filePath(listName + QLatin1Char('-') + type + QStringLiteral(".strings"));
        if (QFileInfo::exists(stringsPath)) {
            kit::Dictionary table;
            if (kit::readStringsTableFile(stringsPath, &table))
                options = StringExtensions::dictionaryTranslatedWithDictionary(options, table);
            else
                RVLog("%s: Warning: could not read %@", method, stringsPath);
        }

        QString identifier;
        // Read after the translation, so a strings table can affect the identifier as well as the
        // URL and the command.
        const kit::Value &given = options.value(QStringLiteral("Identifier"));
        if (given.isString() && !given.toString().isEmpty()) {
            identifier = given.toString();
        } else {
            const QString bundleIdentifier = bundle->bundleIdentifier();
            if (bundleIdentifier.isEmpty()) {
                RVLog("%s: No identifier for %@", method, path);
                continue;
            }
            // A list without an identifier of its own is named after its bundle and file: bundle
            // "a.b" and list "Main" give "a.b.Main".
            identifier = bundleIdentifier + QLatin1Char('.') + listName;
        }

        kit::Ref<RVDataSource> source;
        // URL is tested first, so options with both keys make a URL-based source. Without a
        // urlMaker the same options fall through to the command branch.
        if (urlMaker && options.contains(QStringLiteral("URL"))) {
            source = urlMaker(identifier, options, bundle, QString());
        } else if (scriptMaker && options.contains(QStringLiteral("Command"))) {
            const QString command = options.value(QStringLiteral("Command")).toString();
            // The command is looked up beside the option list, in the same resource folder.
            const QString commandPath = commandPathInFolder(folder, command);
            if (commandPath.isEmpty()) {
                // A command-based source without its command could never answer.
                RVLog("%s: No command \"%@\" for %@", method, command, path);
                continue;
            }
            source = scriptMaker(identifier, options, bundle, commandPath);
        }
        // Reached with null when neither branch applied or the maker declined; such a list is not
        // counted.
        if (!source)
            continue;
        registerDataSource(source);
        ++registered;
    }
    return registered;
}

QStringList RVDataSource::supportedTypes() const
{
    QStringList types;
    const kit::Value &v = options().value(QStringLiteral("SupportedTypes"));
    // Members that are not strings are passed over, and the order of the option is kept.
    if (v.isArray())
        for (const kit::Value &type : v.toArray())
            if (type.isString())
                types.append(type.toString());
    return types;
}

bool RVDataSource::supportsInstrumentType(const QString &entityName) const
{
    // Tests the option itself because supportedTypes() is empty in two different cases: without an
    // array every type is supported, while an empty array supports none.
    if (!options().value(QStringLiteral("SupportedTypes")).isArray())
        return true;
    return supportedTypes().contains(entityName);
}
