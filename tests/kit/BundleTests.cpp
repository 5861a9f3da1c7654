/*
 * Checks how bundles read their info dictionary, find resource files and look up localized
 * strings. The tests either use the main bundle, which is shared by the whole process, or write a
 * small folder tree with writeFile and open a bundle on it. Because the main bundle is shared, the
 * test that moves it must put it back before it ends.
 */
#include "kit/Bundle.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates the missing parent folders first, since opening a file does not. A failed ASSERT leaves
// only this helper, so the calling test records the failure and carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(Bundle, MainBundleIsTheResourcesFolder)
{
    kit::Bundle &main = kit::Bundle::main();
    EXPECT_EQ(main.bundleIdentifier(), QStringLiteral("app.ruvello.Ruvello"));
    EXPECT_EQ(main.resourcePath(), QDir::cleanPath(QStringLiteral(RV_SOURCE_DIR "/resources")));
    EXPECT_FALSE(main.pathForResource(QStringLiteral("Localizable"), QStringLiteral("strings")).isEmpty());
    EXPECT_EQ(kit::localizedString(QString(), QStringLiteral("Network Diagnostics"), QString()),
              QStringLiteral("Network Diagnostics"));
    // For a table that does not exist, the given fallback is answered, and without a fallback the
    // key itself.
    EXPECT_EQ(kit::localizedString(QStringLiteral("NoSuchTable"), QStringLiteral("Key"), QStringLiteral("Fallback")),
              QStringLiteral("Fallback"));
    EXPECT_EQ(kit::localizedString(QStringLiteral("NoSuchTable"), QStringLiteral("Key"), QString()),
              QStringLiteral("Key"));
}

TEST(Bundle, LooksUpResourcesAndLocalizedStrings)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root + "/Info.plist", "{ CFBundleIdentifier = org.example.Test; Version = 3; }");
    writeFile(root + "/data.csv", "a,b\n");
    writeFile(root + "/Reports/Summary.kthtml", "<html/>");
    writeFile(root + "/Reports/Other.kthtml", "<html/>");
    writeFile(root + "/English.lproj/Messages.strings", "\"Hello\" = \"Hi there\";");
    writeFile(root + "/English.lproj/only.txt", "x");
    kit::Bundle bundle(root);
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("org.example.Test"));
    // The 3 is unquoted in the file, yet it is read as a string and not as a number.
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("Version")), kit::Value("3"));
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("data"), QStringLiteral("csv")), root + "/data.csv");
    // The file's extension may also be part of the name, with no type given.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("data.csv"), QString()), root + "/data.csv");
    // The caller does not name the language folder: the lookup finds the file inside English.lproj
    // by itself.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("only"), QStringLiteral("txt")), root + "/English.lproj/only.txt");
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("Summary"), QStringLiteral("kthtml"), QStringLiteral("Reports")),
              root + "/Reports/Summary.kthtml");
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("missing"), QStringLiteral("csv")).isEmpty());
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("../x"), QStringLiteral("csv")).isEmpty());
    // Summary was written before Other, so the expected order is not the order of creation.
    EXPECT_EQ(bundle.pathsForResourcesOfType(QStringLiteral("kthtml"), QStringLiteral("Reports")),
              QStringList({root + "/Reports/Other.kthtml", root + "/Reports/Summary.kthtml"}));
    // The order here is key, fallback, table, whereas the free function kit::localizedString takes
    // table, key, fallback.
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Hello"), QString(), QStringLiteral("Messages")), "Hi there");
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Bye"), QStringLiteral("Ciao"), QStringLiteral("Messages")),
              "Ciao");
    EXPECT_EQ(bundle.localizedString(QStringLiteral("Bye"), QString(), QStringLiteral("Messages")), "Bye");
    // No such folder was created: the path is answered whether or not it exists.
    EXPECT_EQ(bundle.builtInPlugInsPath(), root + "/PlugIns");

    // The platform's layout: Contents/Info.plist and Contents/Resources.
    writeFile(root + "/Plug.rvplugin/Contents/Info.plist", "{ CFBundleIdentifier = org.example.Plug; }");
    writeFile(root + "/Plug.rvplugin/Contents/Resources/options.plist", "{}");
    kit::Bundle plug(root + "/Plug.rvplugin");
    EXPECT_EQ(plug.bundleIdentifier(), QStringLiteral("org.example.Plug"));
    EXPECT_EQ(plug.pathForResource(QStringLiteral("options"), QStringLiteral("plist")),
              root + "/Plug.rvplugin/Contents/Resources/options.plist");
}

TEST(Bundle, MainBundleCanBeMoved)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/Info.plist", "{ CFBundleIdentifier = org.example.Moved; }");
    kit::Bundle::setMainBundlePath(dir.path());
    EXPECT_EQ(kit::Bundle::main().bundleIdentifier(), QStringLiteral("org.example.Moved"));
    // An empty path restores the default main bundle. Without this, later tests in the process
    // would look in a temporary folder that is already deleted. The check above is an EXPECT, so a
    // failure there still reaches this line.
    kit::Bundle::setMainBundlePath(QString());
    EXPECT_EQ(kit::Bundle::main().bundleIdentifier(), QStringLiteral("app.ruvello.Ruvello"));
}
