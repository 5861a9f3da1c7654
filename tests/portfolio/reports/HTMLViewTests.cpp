// The locked-down web view of reports and printouts: no script runs, nothing loads from the network
// or from outside the page's folder, links leave only on a click and only for http, https and
// mailto, and a page far beyond the engine's inline limit shows whole.

#include "QtWarnings.h"
#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"

#include "kit/ui/html/HTMLView.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class HTMLViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit::HTMLView::setLinkOpener([this](const QUrl &url) { opened << url; });
        page = QDir(folder.filePath(QStringLiteral("Reports"))).filePath(QStringLiteral("page.kthtml"));
        writeFile(folder.filePath(QStringLiteral("Reports/inside.css")), "body { color: #123456; }");
        writeFile(folder.filePath(QStringLiteral("outside.css")), "body { color: #654321; }");
        view = std::make_unique<kit::HTMLView>();
        view->resize(800, 600);
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        kit::HTMLView::setLinkOpener({});
        rvtest::runUntilIdle();
    }
    // Shows the HTML and waits until it is laid out.
    bool show(const QString &html)
    {
        QSignalSpy loaded(view.get(), &QWebEngineView::loadFinished);
        view->showPage(html, page);
        return rvtest::waitUntil([&] { return !loaded.isEmpty(); }, 10000) && loaded.first().first().toBool();
    }
    QString plainText()
    {
        QString text;
        bool done = false;
        view->page()->toPlainText([&](const QString &result) {
            text = result;
            done = true;
        });
        rvtest::waitUntil([&] { return done; }, 10000);
        return text;
    }
    // Clicks there and gives the engine a fixed wait: no event tells that it is done with the click
    // (a link that leaves is refused as a navigation, and what that leaves behind would reach the
    // next page's load), nor that a click leads nowhere.
    void click(const QPoint &at)
    {
        QWidget *target = view->focusProxy() ? view->focusProxy() : view.get();
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        // The fixed wait.
        rvtest::runEventLoop(300);
    }

    QTemporaryDir folder;
    QString page;
    std::unique_ptr<kit::HTMLView> view;
    QList<QUrl> opened;
};

TEST_F(HTMLViewTest, NothingButThePageAndItsFolderLoads)
{
    // Expected: the web engine tells of each refused file.
    const rvtest::ExpectedQtWarning expected(QStringLiteral("Not allowed to load local resource: file://.*"));
    rvtest::LoopbackHttpServer server;
    server.serve(QStringLiteral("/pixel.png"), rvtest::LoopbackHttpServer::Response::ok("x", "image/png"));
    server.serve(QStringLiteral("/style.css"), rvtest::LoopbackHttpServer::Response::ok("body{}", "text/css"));
    // A link inside the folder to a file outside it.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("outside.css")),
                            folder.filePath(QStringLiteral("Reports/linked.css"))));
    const QString html =
        QStringLiteral("<html><head><title>original</title>"
                       "<link rel=\"stylesheet\" href=\"inside.css\">"
                       "<link rel=\"stylesheet\" href=\"../outside.css\">"
                       "<link rel=\"stylesheet\" href=\"linked.css\">"
                       "<link rel=\"stylesheet\" href=\"%1\">"
                       "<script>document.title = 'ran';</script></head>"
                       "<body onload=\"document.title = 'loaded'\"><p>text</p>"
                       "<img src=\"%2\"><img src=\"file://%3\"><iframe src=\"%2\"></iframe>"
                       "<script>document.write('<p>written</p>');</script></body></html>")
            .arg(server.url(QStringLiteral("/style.css")).toString(),
                 server.url(QStringLiteral("/pixel.png")).toString(), folder.filePath(QStringLiteral("outside.css")));
    ASSERT_TRUE(show(html));
    rvtest::waitUntil([&] { return view->refusedRequestCount() >= 3; });

    EXPECT_EQ(view->title(), QStringLiteral("original"));
    EXPECT_FALSE(plainText().contains(QStringLiteral("written")));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(view->servedFiles(),
              QStringList{QFileInfo(folder.filePath(QStringLiteral("Reports/inside.css"))).canonicalFilePath()});
    EXPECT_GE(view->refusedRequestCount(), 3); // the server's three, outside.css and linked.css at least
    EXPECT_EQ(view->url(), kit::HTMLView::pageUrlForPath(page));
}

TEST_F(HTMLViewTest, LinksLeaveOnlyOnAClickAndOnlyForTheWeb)
{
    // Expected: the web engine tells of each refused file.
    const rvtest::ExpectedQtWarning expected(QStringLiteral("Not allowed to load local resource: file://.*"));
    rvtest::LoopbackHttpServer server;
    const QUrl web = server.url(QStringLiteral("/news"));
    const struct
    {
        const char *label;
        QString href;
        bool opens;
    } cases[] = {
        {"http", web.toString(), true},
        {"mailto", QStringLiteral("mailto:someone@example.org"), true},
        {"javascript", QStringLiteral("javascript:document.title='ran'"), false},
        {"file outside", QUrl::fromLocalFile(folder.filePath(QStringLiteral("outside.css"))).toString(), false},
        {"file of the folder", QStringLiteral("inside.css"), false},
        {"new window", web.toString() + QStringLiteral("\" target=\"_blank"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        opened.clear();
        ASSERT_TRUE(show(QStringLiteral("<html><head><title>links</title></head><body style=\"margin:0\">"
                                        "<a href=\"%1\" style=\"display:block;width:400px;height:200px\">link</a>"
                                        "</body></html>")
                             .arg(c.href)));
        click(QPoint(100, 100));
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
        if (c.opens && !opened.isEmpty()) {
            EXPECT_EQ(opened.first().toString(), QString(c.href).section(QLatin1Char('"'), 0, 0));
        }
        EXPECT_EQ(view->url(), kit::HTMLView::pageUrlForPath(page));
        EXPECT_EQ(view->title(), QStringLiteral("links"));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Only clicks leave: an address loaded by the page itself does not.
    opened.clear();
    ASSERT_TRUE(show(
        QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0; url=%1\"></head><body>x</body></html>")
            .arg(web.toString())));
    // A fixed wait: nothing may happen, no event says so, the engine gets the time to try.
    rvtest::runEventLoop(500);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(view->url(), kit::HTMLView::pageUrlForPath(page));
}

TEST_F(HTMLViewTest, APageBeyondTheInlineLimitShowsWhole)
{
    QString html = QStringLiteral("<html><body><p>first</p>");
    const QString row = QStringLiteral("<p>%1 %2</p>\n").arg(QStringLiteral("%1"), QString(1000, QLatin1Char('x')));
    for (int i = 0; html.size() < 2200 * 1024; ++i)
        html += row.arg(i);
    html += QStringLiteral("<p>the very end</p></body></html>");
    ASSERT_TRUE(show(html));
    const QString text = plainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("first")));
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("the very end")));
}

} // namespace
