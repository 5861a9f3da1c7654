#pragma once

// kit::Bundle — a folder of resources with an Info.plist: the application's own (Bundle::main(),
// the project's resources/ folder, installed as <prefix>/share/ruvello) or a plug-in bundle.
// Resources are looked up by name and type in the folder itself, then in its localization folders
// ("English.lproj", "en.lproj", "Base.lproj"). Strings tables ("<table>.strings") are read once and
// kept; lookups may come from any thread.

#include "Value.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

namespace kit {

class Bundle
{
public:
    // A bundle at a folder: its Info.plist and resources are in the folder itself or, for bundles in
    // the platform's layout, in Contents/ and Contents/Resources/.
    explicit Bundle(const QString &path);
    ~Bundle();
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    // The application's bundle. Its folder is, in this order: the RUVELLO_RESOURCES environment
    // variable, <folder of the executable>/../share/ruvello, the source tree's resources/, and the
    // installation's share/ruvello.
    static Bundle &main();
    // Points the main bundle at another folder (tests); an empty path restores the normal choice.
    static void setMainBundlePath(const QString &path);

    QString bundlePath() const { return path_; }
    QString resourcePath() const { return resourcePath_; }
    // The folder of plug-ins that come with the bundle (PlugIns/ among the resources).
    QString builtInPlugInsPath() const;

    // The file's path, or an empty string. `type` is the extension without the dot (may be empty
    // when `name` has it).
    QString pathForResource(const QString &name, const QString &type, const QString &subdirectory = QString()) const;
    // All files with that extension in the folder (and its localization folders), sorted by name.
    QStringList pathsForResourcesOfType(const QString &type, const QString &subdirectory = QString()) const;

    // The Info.plist dictionary (empty when it is missing or unreadable).
    const Dictionary &infoDictionary() const;
    Value objectForInfoDictionaryKey(const QString &key) const;
    // "CFBundleIdentifier" of the Info.plist.
    QString bundleIdentifier() const;

    // The localized text for key in the strings table (default "Localizable"). Without an entry the
    // answer is `value`, or the key itself when value is empty.
    QString localizedString(const QString &key, const QString &value = QString(),
                            const QString &table = QString()) const;

    // The strings table "<table>.strings" (read on first use; empty when missing or unreadable).
    const Dictionary &stringsTable(const QString &table) const;

private:
    QString path_;
    QString resourcePath_;
    Dictionary info_;
    mutable std::mutex mutex_;
    mutable std::map<QString, std::unique_ptr<Dictionary>> tables_;
};

// The main bundle's localized text for key in the table (empty: "Localizable"); without an entry the
// fallback, or the key itself when the fallback is empty.
QString localizedString(const QString &table, const QString &key, const QString &fallback);

// Every text the user sees comes from a strings table through this one helper: the main bundle's
// text for the key in the table ("Localizable" when none is named), the key itself when the table
// has no entry.
QString localized(const QString &key, const QString &table = QString());
QString localized(const char *key, const char *table = nullptr);

} // namespace kit
