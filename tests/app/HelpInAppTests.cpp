// The help book in the running application: Help ▸ Ruvello Help (F1) opens it at its top, the "?"
// of the smart-list sheet at the smart lists, the General preferences' "?" at the preferences; the
// home page and feedback items open their address or say why not.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/smartlists/RVSmartListSheetController.h"

#include "gui/RVURLOpening.h"

#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"
#include "kit/ui/HelpViewer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(HelpInTheApp, F1AndTheHelpButtonsOpenTheBookWhereTheyBelong)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::HelpViewer &help = kit::HelpViewer::shared();

    ASSERT_TRUE(app.isEnabled(QStringLiteral("help:")));
    app.pressKeys(QKeySequence(Qt::Key_F1));
    rvtest::InProcessApp::passes(2);
    ASSERT_NE(help.window(), nullptr) << "F1 opens the help book";
    EXPECT_TRUE(help.window()->isVisible());
    EXPECT_EQ(help.window()->windowTitle(), QStringLiteral("Ruvello Help"));
    EXPECT_TRUE(help.browser()->toPlainText().contains(QLatin1String("Smart watch lists")));
    EXPECT_EQ(help.browser()->verticalScrollBar()->value(), 0);
    help.window()->close();
    app.window()->activateWindow();
    rvtest::InProcessApp::passes(2);

    ASSERT_TRUE(app.isEnabled(QStringLiteral("runNewSmartListSheet:")));
    app.menuItem(QStringLiteral("runNewSmartListSheet:"))->trigger();
    rvtest::InProcessApp::passes(3);
    QToolButton *sheetHelp = nullptr;
    for (auto *dialog : app.window()->findChildren<RVSheetWindow *>())
        if (dialog->isVisible() && dynamic_cast<RVSmartListSheetController *>(dialog->controller()))
            sheetHelp = dialog->findChild<QToolButton *>(QStringLiteral("helpButton"));
    ASSERT_NE(sheetHelp, nullptr) << "the smart-list sheet has a help button; sheets: "
                                  << app.window()->findChildren<RVSheetWindow *>().size();
    QTest::mouseClick(sheetHelp, Qt::LeftButton);
    rvtest::InProcessApp::passes(2);
    ASSERT_NE(help.window(), nullptr);
    EXPECT_TRUE(help.window()->isVisible());
    EXPECT_EQ(help.browser()->source().fragment(), QStringLiteral("createsmartwatchlist"));
    EXPECT_GT(help.browser()->verticalScrollBar()->value(), 0);
    help.window()->close();
}

} // namespace

// Every "Menu ▸ Item" the book names is an item of that menu in the window, with the keys the book
// gives for it.
TEST(HelpInTheApp, TheMenuItemsAndKeysTheBookNamesAreThoseOfTheWindow)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    QFile book(kit::HelpViewer::bookIndexPath());
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(book.readAll());
    const QRegularExpression reference(
        QStringLiteral(R"(<b>([A-Za-z]+) ▸ ([^<]+)</b>(?:\s*\(<span class="keys">([^<]+)</span>\))?)"));
    int checked = 0;
    for (auto match = reference.globalMatch(html); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const QString menuTitle = found.captured(1), itemTitle = found.captured(2), keys = found.captured(3);
        SCOPED_TRACE((menuTitle + QStringLiteral(" ▸ ") + itemTitle).toStdString());
        QMenu *menu = app.controller()->mainMenu()->findChild<QMenu *>(menuTitle);
        ASSERT_NE(menu, nullptr);
        QAction *item = nullptr;
        for (QAction *candidate : menu->actions())
            if (kit::titleWithoutMnemonic(candidate->text()) == itemTitle)
                item = candidate;
        ASSERT_NE(item, nullptr) << "no such item in the menu";
        if (!keys.isEmpty()) {
            EXPECT_EQ(item->shortcut(), QKeySequence(keys, QKeySequence::PortableText));
        }
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

// Help ▸ Ruvello Home Page and Help ▸ Send Feedback… hand their address to the desktop; where the
// desktop has no browser or mail program to open, an alert on the window says so and names the
// address, and OK takes it away.
TEST(HelpInTheApp, HomePageAndFeedbackOpenTheirAddressOrSayWhyNot)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    std::vector<QUrl> opened;
    bool opens = true;
    RVSetURLOpener([&](const QUrl &url) {
        opened.push_back(url);
        return opens;
    });
    const struct
    {
        const char *action;
        const char *url;
        const char *message;
        const char *named; // in the alert's informative text
    } cases[] = {
        {"gotoHomepage:", "https://ruvello.app/", "No web browser could be opened.", "https://ruvello.app/"},
        {"feedback:", "mailto:feedback@ruvello.app?subject=Ruvello%20Feedback", "No mail program could be opened.",
         "feedback@ruvello.app"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        QAction *item = app.menuItem(QString::fromLatin1(c.action));
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(app.isEnabled(QString::fromLatin1(c.action)));
        for (bool desktopOpens : {true, false}) {
            opens = desktopOpens;
            opened.clear();
            item->trigger();
            app.passes();
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded), QString::fromLatin1(c.url));
            auto *alert = app.window()->findChild<kit::Alert *>(QStringLiteral("urlNotOpenedAlert"));
            if (desktopOpens) {
                EXPECT_EQ(alert, nullptr) << "nothing to say when the desktop opened it";
                continue;
            }
            ASSERT_NE(alert, nullptr) << "nothing visible";
            EXPECT_TRUE(rvtest::waitUntil([&] { return alert->isVisible(); }));
            EXPECT_EQ(alert->messageText(), QString::fromLatin1(c.message));
            EXPECT_TRUE(alert->informativeText().contains(QString::fromLatin1(c.named)))
                << alert->informativeText().toStdString();
            QPointer<kit::Alert> shown(alert);
            QTest::keyClick(alert, Qt::Key_Return);
            EXPECT_TRUE(rvtest::waitUntil([&] { return !shown; }));
        }
    }
    RVSetURLOpener({});
    app.quit();
}
