// Find Symbol in the running application, with a search plug-in aimed at a loopback server: the
// menu's shortcut opens the sheet on the kind of the library item shown, a search lists the
// server's answers, Add (and a double click) put the chosen instruments in the library and the
// database file, Add Blank makes one empty instrument.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/panels/RVSymbolSearchSheetController.h"
#include "app/sourcelist/RVSourceListItemsControllers.h"
#include "portfolio/sidebar/RVSidebarMainController.h"
#include "portfolio/sidebar/RVSidebarTextField.h"
#include "gui/RVDetailTextView.h"

#include "gui/RVSheetController.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "quotedata/RVPlugInManager.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ArrayController.h"
#include "kit/ui/ProgressIndicator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using rvtest::LoopbackHttpServer;

namespace {

// A plug-in folder with one URL search service on the server, with its icon.
QString writePlugIn(const QTemporaryDir &dir, const LoopbackHttpServer &server)
{
    // The loader is given the folder that holds the bundle, so the bundle gets its own directory,
    // with Info.plist at its root and the service description beside its icon under
    // Resources/DataSources.
    const QString bundle = dir.path() + QStringLiteral("/Loopback.rvplugin");
    const QString sources = bundle + QStringLiteral("/Resources/DataSources");
    QDir().mkpath(sources);
    QFile info(bundle + QStringLiteral("/Info.plist"));
    info.open(QIODevice::WriteOnly);
    info.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>test.loopback</string>
<key>CFBundleName</key><string>Loopback</string>
</dict></plist>
)");
    info.close();
    QFile options(sources + QStringLiteral("/Loopback.rvsearchservice"));
    options.open(QIODevice::WriteOnly);
    // `$search` is written out literally. The request that reaches the server carries the typed
    // text in its place, and the handler in SetUp reads it back as `q`.
    QString url = server.url(QStringLiteral("/search")).toString() + QStringLiteral("?q=$search");
    // The URL goes into XML text, where a bare ampersand would make the property list malformed.
    // With the single parameter used here there is nothing to replace; a second parameter would
    // need it.
    url.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    // Fields names the CSV columns in order, so "APC.L,Apple Computer Holdings,LSE,EQ" gives
    // symbol, name, exchange code and type code. The dictionaries then turn LSE into the market
    // XLON and the currency GBp, and EQ into Stock, which are the values the first test looks for.
    options.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Identifier</key><string>test.loopback.search</string>
<key>Name</key><string>Loopback Search</string>
<key>URL</key><string>%1</string>
<key>Format</key><string>text/csv</string>
<key>Fields</key><array><string>symbol</string><string>name</string><string>exchangeCode</string><string>typeCode</string></array>
<key>TypeCodeToType</key><dict><key>EQ</key><string>Stock</string></dict>
<key>ExchangeCodeToMIC</key><dict><key>NMS</key><string>XNAS</string><key>LSE</key><string>XLON</string></dict>
<key>ExchangeCodeToCurrency</key><dict><key>NMS</key><string>USD</string><key>LSE</key><string>GBp</string></dict>
<key>Icon</key><string>loopback</string>
</dict></plist>
)")
                      .arg(url)
                      .toUtf8());
    options.close();
    // The file name has to match the Icon key above, "loopback", with the image extension added.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(QColor(0x2e, 0x7d, 0x32));
    icon.save(sources + QStringLiteral("/loopback.png"));
    return dir.path();
}

// Runs the whole application in the test process and replaces its search services with the
// loopback one for the length of a test. Tests drive it through keys, mouse and buttons, then read
// the results from the application's own context.
class SymbolSearchInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        // Taken after the launch, so that services registered while the application starts are in
        // the list too. The references keep them alive while they are unregistered, until TearDown
        // puts them back.
        saved_ = RVInstrumentSearchService::instrumentSearchServices();
        // Only the loopback service answers: nothing reaches the internet.
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        // The query "nothing" gets an empty body and any other text gets the same three rows. The
        // last row's name, "aple", is its symbol in another case, so a search that works lists two
        // rows of the three.
        server.serve(QStringLiteral("/search"), [](const LoopbackHttpServer::Request &request) {
            const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            if (q == QLatin1String("nothing"))
                return LoopbackHttpServer::Response::ok("", "text/csv");
            return LoopbackHttpServer::Response::ok("AAPL,Apple Inc.,NMS,EQ\n"
                                                    "APC.L,Apple Computer Holdings,LSE,EQ\n"
                                                    "APLE,aple,NMS,EQ\n",
                                                    "text/csv");
        });
        // The first check is on the count of plug-ins loaded, the second on the service really
        // being registered. If either fails the test body is skipped, but TearDown still runs and
        // restores the saved services.
        ASSERT_EQ(RVPlugInManager::loadPlugInsInFolder(writePlugIn(plugIns, server)), 1);
        ASSERT_EQ(RVInstrumentSearchService::instrumentSearchServices().size(), 1u);
    }
    void TearDown() override
    {
        // The loopback service has to go first, or it would stay registered beside the restored
        // ones after its server is gone.
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        for (const auto &service : saved_)
            RVInstrumentSearchService::registerDataSource(service);
    }

    kit::ManagedObjectContext *context() const { return app.delegate()->managedObjectContext(); }

    // Opens the sheet the way a user does and returns its controller, or null when no visible
    // symbol search sheet is found. The pointer owns nothing: once the sheet has ended it must not
    // be used.
    RVSymbolSearchSheetController *openSheet()
    {
        app.window()->activateWindow();
        (void)QTest::qWaitFor([&] { return app.window()->isActiveWindow(); });
        // As when the menu bar is validated with the window in front.
        EXPECT_TRUE(app.isEnabled(QStringLiteral("runSymbolSearchSheet:")));
        // The shortcut goes through the application's key handling, which is why the window was
        // brought to the front first. The passes of the event loop give the sheet time to appear.
        app.pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
        rvtest::InProcessApp::passes(3);
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *sheet = qobject_cast<RVSheetWindow *>(widget); sheet && sheet->isVisible())
                if (auto *search = dynamic_cast<RVSymbolSearchSheetController *>(sheet->controller()))
                    return search;
        // A sheet may also be a child widget of the main window and not be listed among the
        // top-level widgets, so both places are searched.
        for (auto *sheet : app.window()->findChildren<RVSheetWindow *>())
            if (sheet->isVisible())
                if (auto *search = dynamic_cast<RVSymbolSearchSheetController *>(sheet->controller()))
                    return search;
        return nullptr;
    }

    // Types the text and waits for the answers. It returns void because ASSERT_TRUE needs that; a
    // timeout here ends only this helper, and the calling test goes on to its own checks.
    void search(RVSymbolSearchSheetController *sheet, const QString &text)
    {
        QLineEdit *field = sheet->window()->findChild<QLineEdit *>(QStringLiteral("searchTextField"));
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        // The key click is delivered before it returns, so the search has already begun when the
        // wait starts. The answer comes over a real socket, hence the generous ten seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isSearching(); }, 10000));
        rvtest::InProcessApp::passes(2);
    }

    // A failed fetch gives an empty list just as no match does, so callers check the size before
    // they read an element.
    std::vector<kit::Ref<kit::ManagedObject>> stocksWithSymbol(const QString &symbol)
    {
        auto found = fetchEntityWithName(
            context(), QStringLiteral("Stock"),
            kit::Predicate::predicateWithFormat("symbol == %@", kit::Array{kit::Value(symbol)}), nullptr);
        return found ? *found : std::vector<kit::Ref<kit::ManagedObject>>{};
    }

    // Does nothing unless the environment variable names a folder, so ordinary runs leave no files
    // behind.
    void saveScreenshot(QWidget *widget, const QString &name)
    {
        if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
            widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
    }

    // Members are destroyed from last to first: the saved services, the plug-in folder and the
    // server all go before the application.
    rvtest::InProcessApp app;
    LoopbackHttpServer server;
    QTemporaryDir plugIns;
    std::vector<kit::Ref<RVInstrumentSearchService>> saved_;
};

} // namespace

TEST_F(SymbolSearchInApp, FindSymbolSearchesAndAddPutsTheInstrumentInTheLibrary)
{
    RVSymbolSearchSheetController *sheet = openSheet();
    ASSERT_NE(sheet, nullptr) << "Ctrl+Shift+F opens the sheet";
    EXPECT_EQ(sheet->instrumentEntityName(), QStringLiteral("Stock"));
    EXPECT_TRUE(sheet->window()->findChild<QLineEdit *>(QStringLiteral("searchTextField"))->hasFocus());
    search(sheet, QStringLiteral("apple"));
    // One search makes exactly one request, although the text was typed key by key.
    ASSERT_EQ(server.requestCount(QStringLiteral("/search")), 1);
    const kit::Array &rows = sheet->resultsArrayController()->arrangedObjects();
    ASSERT_EQ(rows.size(), 2u) << "the result whose name is its symbol is left out";
    EXPECT_EQ(rows[0].value(kit::Value("symbol")), kit::Value("AAPL"));
    EXPECT_EQ(rows[1].value(kit::Value("mic")), kit::Value("XLON"));
    EXPECT_FALSE(rows[0].value(kit::Value("icon")).isNull()) << "the plug-in's icon";
    EXPECT_FALSE(sheet->progressIndicator()->isAnimating());
    saveScreenshot(sheet->window(), QStringLiteral("symbol-search.png"));

    QTableView *table = sheet->resultTableView();
    // Row 1 is APC.L. Choosing it and not the first row shows that Add follows the selection.
    // visualRect is in viewport coordinates, so the click goes to the viewport.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(1, 0)).center());
    // The sheet lets go of itself once it has ended: ask a weak reference, not the sheet.
    const kit::WeakRef<RVSymbolSearchSheetController> ended(sheet);
    sheet->window()->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    rvtest::InProcessApp::passes(3);
    // Both outcomes are accepted: the controller is already gone, or it is still alive and its
    // sheet has ended. The strong reference keeps it alive during the check.
    if (const kit::Ref<RVSymbolSearchSheetController> still = ended.lock()) {
        EXPECT_FALSE(still->isSheetRunning());
    }
    auto added = stocksWithSymbol(QStringLiteral("APC.L"));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->valueForKey(u"name"), kit::Value("Apple Computer Holdings"));
    EXPECT_EQ(added[0]->valueForKey(u"currency"), kit::Value("GBp"));
    EXPECT_TRUE(stocksWithSymbol(QStringLiteral("AAPL")).empty()) << "only the chosen row";
    EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks")) << "revealed in the library";

    // A double click adds, as OK does.
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    search(sheet, QStringLiteral("apple"));
    table = sheet->resultTableView();
    const QPoint first = table->visualRect(table->model()->index(0, 0)).center();
    // Qt's item views report a double click only on the index that was pressed before, so a plain
    // click at the same point comes first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, first);
    rvtest::InProcessApp::passes(3);
    // Exactly one: the click and the double click together must not add the stock twice.
    EXPECT_EQ(stocksWithSymbol(QStringLiteral("AAPL")).size(), 1u);

    // Quitting first lets the application finish with its database before the file is opened
    // again.
    app.quit();
    // A separate context reads the file from disk, so the count of two, APC.L and AAPL, cannot
    // come from objects in the application's memory.
    auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    auto stocks = check->executeFetchRequest(kit::FetchRequest(QStringLiteral("Stock")), nullptr);
    ASSERT_TRUE(stocks.has_value());
    EXPECT_EQ(stocks->size(), 2u) << "both are in the database file";
    check->close();
}

TEST_F(SymbolSearchInApp, TheSheetOpensOnTheShownKindAndAddBlankMakesOneOfIt)
{
    // The row is found by its identifier, since its number depends on what else the list shows; -1
    // means there is no such row.
    const int row = [&] {
        for (int r = 0; r < app.controller()->numberOfRows(); ++r)
            if (app.controller()->identifierOfRow(r) == QLatin1String("bonds"))
                return r;
        return -1;
    }();
    ASSERT_GE(row, 0);
    // The selection comes before the sheet, which takes its kind from the library item shown when
    // it opens.
    app.controller()->selectRow(row);
    rvtest::InProcessApp::passes(2);
    RVSymbolSearchSheetController *sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->instrumentEntityName(), QStringLiteral("Bond"));
    search(sheet, QStringLiteral("nothing"));
    EXPECT_TRUE(sheet->searchResults().empty());
    EXPECT_TRUE(sheet->window()->findChild<QLineEdit *>(QStringLiteral("searchTextField"))->hasFocus())
        << "nothing found: back to the field";
    sheet->window()->findChild<QPushButton *>(QStringLiteral("addBlankButton"))->click();
    rvtest::InProcessApp::passes(3);
    auto bonds = fetchEntityWithName(context(), QStringLiteral("Bond"), kit::Predicate(), nullptr);
    ASSERT_TRUE(bonds.has_value());
    ASSERT_EQ(bonds->size(), 1u);
    EXPECT_FALSE(bonds->front()->valueForKey(u"currency").toString().isEmpty()) << "the locale's currency";
    // The new bond is selected in the library and its name is edited in the sidebar at once.
    RVInstrumentsContentViewController *library =
        app.controller()->libraryItemsController()->instrumentListContentViewController();
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(library->selectedInstruments().size(), 1u);
    // The same object is expected, not just equal values: the library and the fetch share one
    // context.
    EXPECT_EQ(library->selectedInstruments().front().get(), bonds->front().get());
    EXPECT_TRUE(library->isSidebarVisible());
    RVSidebarMainController *sidebar = library->instrumentSidebarController();
    ASSERT_NE(sidebar, nullptr);
    QWidget *editor = sidebar->nameTextField()->currentEditor();
    ASSERT_NE(editor, nullptr) << "the name is being edited";
    EXPECT_EQ(QApplication::focusWidget(), editor)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The name checked below is exactly the typed text, so the editor has to open empty or with
    // its whole text selected. Return then commits it to the bond.
    QTest::keyClicks(editor, QStringLiteral("Treasury 2030"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(bonds->front()->valueForKey(u"name").toString(), QStringLiteral("Treasury 2030"));
}
