// The help book: the bundle's book opened at its anchors, links inside the book followed, outside
// links handed to the desktop only for http, https and mailto, and a missing book reported.

#include "kit/Bundle.h"
#include "kit/ui/HelpViewer.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using kit::HelpViewer;

// GoogleTest builds a fresh fixture for each test, so every test gets its own book on disk and an
// empty list of opened links, while the HelpViewer and the main bundle path are shared state that
// TearDown has to put back.
struct HelpBook : ::testing::Test
{
    QTemporaryDir dir;
    std::vector<QUrl> opened;

    void SetUp() override
    {
        // A book long enough that its last anchor lies far below the first screen.
        writeFile(QStringLiteral("Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleHelpBookName</key><string>Test Help</string></dict></plist>");
        QByteArray page = "<html><body><a name=\"top\"></a><h1>Book</h1>";
        // These 200 paragraphs push genpref far enough down that reaching it needs a scroll, which
        // the first test reads from the scroll bar.
        for (int i = 0; i < 200; ++i)
            page += "<p>Filler line</p>";
        page += "<a name=\"genpref\"></a><h2>Preferences</h2><p><a href=\"https://example.org/x\">web</a> "
                "<a href=\"mailto:a@example.org\">mail</a> <a href=\"javascript:alert(1)\">js</a> "
                "<a href=\"../outside.html\">outside</a> <a href=\"second.html#end\">second</a></p></body></html>";
        // QFile does not create missing folders, so the book folder must exist before the two
        // pages are written into it.
        QDir(dir.path()).mkpath(QStringLiteral("Test Help"));
        writeFile(QStringLiteral("Test Help/index.html"), page);
        writeFile(QStringLiteral("Test Help/second.html"),
                  "<html><body><h1>Second</h1><a name=\"end\"></a></body></html>");
        // This page really exists one level above the book, so a refusal to show it cannot be put
        // down to a missing file.
        writeFile(QStringLiteral("outside.html"), "<html><body>Outside</body></html>");
        kit::Bundle::setMainBundlePath(dir.path());
        // The lambda records links instead of launching anything. It captures this fixture, so it
        // must be replaced before the fixture is destroyed; TearDown does so.
        HelpViewer::shared().setExternalOpener([this](const QUrl &url) { opened.push_back(url); });
    }
    void TearDown() override
    {
        if (QWidget *window = HelpViewer::shared().window())
            delete window;
        HelpViewer::shared().setExternalOpener({});
        kit::Bundle::setMainBundlePath(QString());
    }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        // Opening for writing truncates, so a second call with the same name replaces the file.
        // The destructor closes it, so the bytes are flushed when the helper returns. A failed
        // ASSERT leaves only this helper, not its caller.
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QTextBrowser *browser() { return HelpViewer::shared().browser(); }
    // Emitting the signal directly runs the connected handlers without mouse events or layout, and
    // lets a test send addresses that no page contains.
    static void click(const char *url) { Q_EMIT browser()->anchorClicked(QUrl(QString::fromUtf8(url))); }
};

TEST_F(HelpBook, OpensAtTheAnchorAndAtTheTopWithoutOne)
{
    ASSERT_TRUE(HelpViewer::shared().openHelpAnchor(QString()));
    ASSERT_NE(HelpViewer::shared().window(), nullptr);
    EXPECT_TRUE(HelpViewer::shared().window()->isVisible());
    // The title matches the book name in Info.plist, not the page's own heading, which is "Book".
    EXPECT_EQ(HelpViewer::shared().window()->windowTitle(), QStringLiteral("Test Help"));
    EXPECT_EQ(browser()->verticalScrollBar()->value(), 0);

    ASSERT_TRUE(HelpViewer::shared().openHelpAnchor(QStringLiteral("genpref")));
    EXPECT_EQ(browser()->source().fragment(), QStringLiteral("genpref"));
    EXPECT_GT(browser()->verticalScrollBar()->value(), 0);
    // An anchor the page lacks shows the page.
    EXPECT_TRUE(HelpViewer::shared().openHelpAnchor(QStringLiteral("nosuchanchor")));
    EXPECT_TRUE(browser()->toPlainText().contains(QLatin1String("Book")));
}

TEST_F(HelpBook, OnlyWebAndMailLinksLeaveAndOnlyPagesOfTheBookAreFollowed)
{
    ASSERT_TRUE(HelpViewer::shared().openHelpAnchor(QStringLiteral("genpref")));
    const QUrl start = browser()->source();
    click("https://example.org/x");
    click("mailto:a@example.org");
    click("javascript:alert(1)");
    click("file:///etc/passwd");
    click("../outside.html");
    // Five clicks, two recorded: https and mailto. This is an ASSERT because the lines below index
    // the vector.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/x")));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(browser()->source(), start);
    EXPECT_FALSE(browser()->toPlainText().contains(QLatin1String("Outside")));

    click("second.html#end");
    EXPECT_TRUE(browser()->source().toLocalFile().endsWith(QLatin1String("Test Help/second.html")));
    EXPECT_TRUE(browser()->toPlainText().contains(QLatin1String("Second")));
}

TEST_F(HelpBook, AMissingBookIsReported)
{
    // The book folder from SetUp stays in place throughout, so only the plist changes: no book
    // name, a name that climbs out of the bundle, and a name with no matching folder.
    for (const char *plist :
         {"<plist version=\"1.0\"><dict></dict></plist>",
          "<plist version=\"1.0\"><dict><key>CFBundleHelpBookName</key><string>../Test Help</string></dict></plist>",
          "<plist version=\"1.0\"><dict><key>CFBundleHelpBookName</key><string>Other Help</string></dict></plist>"}) {
        writeFile(QStringLiteral("Info.plist"), plist);
        kit::Bundle::setMainBundlePath(dir.path());
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // check for a later one.
        QString error;
        EXPECT_FALSE(HelpViewer::shared().openHelpAnchor(QStringLiteral("genpref"), &error)) << plist;
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
