#pragma once

// RVPlugInManager — loads the data-source plug-ins once. A plug-in is a folder "NAME.rvplugin" with
// an Info.plist giving its bundle identifier (CFBundleIdentifier) and a folder Resources/DataSources/
// holding option lists ("*.rvquotefeed", "*.rvsearchservice", "*.rvhistoricalquotesfeed"), their
// strings tables ("NAME-TYPE.strings"), icons and the executables of command-based sources.
//
// Folders, in this order: the application bundle's own PlugIns folder, then the user's
// ~/.local/share/Ruvello/PlugIns; then the application bundle's own DataSources. A later
// registration under an identifier replaces an earlier one, so a later folder overrides an earlier one
// and the application's own data sources override every plug-in.

#include <QString>
#include <QStringList>

#include <memory>

namespace kit {
class Bundle;
}

inline constexpr const char *RVApplicationSupportSubpath = "Ruvello";

class RVPlugInManager
{
public:
    // The one manager; made (and every plug-in loaded and registered) on the first call.
    static RVPlugInManager &sharedInstance();

    // Loads the plug-ins of `folders` in order, then registers the data sources of `applicationBundle`
    // (when given).
    RVPlugInManager(const QStringList &folders, std::shared_ptr<const kit::Bundle> applicationBundle);

    // Makes the concrete quote-feed and history-source classes the ones option lists turn into
    // (done by sharedInstance before it loads anything).
    static void installDataSourceClasses();

    // The plug-in folders searched by the shared manager.
    static QStringList plugInFolders();

    // Loads every "rvplugin" entry of the folder; answers how many bundles were opened.
    static int loadPlugInsInFolder(const QString &folder);
    // Registers the data sources of one bundle: quote feeds, search services, history sources.
    static void registerDataSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle);
};
