// The Reports tab in the running application: a portfolio picked in the source list, the Reports
// tab by its shortcut, a report and a period picked with the keyboard, then File ▸ Print… through
// the print dialog and Save as PDF… from the tab.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"

#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/print/RVPrintController.h"
#include "portfolio/reports/RVReportsTabController.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ui/html/HTMLView.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Takes the Reports tab from a picked portfolio to finished PDF files, and measures its strip in a
// narrow window. Reports and PDFs are finished some time after they are asked for, so the tests
// poll with waitUntil() for a generation count, a page text or a file's first bytes. An unreadable
// file reads as empty here, which lets a wait begin before the file exists. The print dialog, the
// end-of-printing notice and the save panel are replaced through static hooks, which outlast a
// test unless they are reset.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ReportsInApp, PickAReportAndAPeriodThenPrintAndSaveAsPDF)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context);
    auto object = context->insertNewObject(u"Stock");
    object->setValue(u"symbol", kit::Value("ACME"));
    // The characters special to HTML show whether the name is escaped in the page and comes out
    // plain in the printed PDF.
    object->setValue(u"name", kit::Value("Acme <Holdings> & Co"));
    object->setValue(u"currency", kit::Value("USD"));
    auto *stock = dynamic_cast<RVManagedObject *>(object.get());
    // Counted back from now, so that all transactions lie in the past: the deposit 40 days ago,
    // the purchase a day after it and the sale ten days after it.
    const kit::Date start = kit::Date::now().addingTimeInterval(-86400 * 40);
    auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
    deposit->setAmount(kit::Decimal(5000));
    deposit->setDate(start);
    deposit->setPortfolio(portfolio.get());
    // 100 shares at 20 with a commission of 5, well within the 5000 deposited.
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stock, kit::Decimal(100), kit::Decimal(20),
                                                          std::nullopt, kit::Decimal(5),
                                                          start.addingTimeInterval(86400), false, nullptr, QString());
    // A sale has a negative quantity. Its gain is 40 × (25 − 20) = 200, less 2 as the share of the
    // purchase commission for 40 of the 100 shares, which makes the 198.00 looked for below.
    RVClosingTransaction::closingTransactionWithPortfolio(portfolio.get(), stock, kit::Decimal(-40), kit::Decimal(25),
                                                          std::nullopt, std::nullopt,
                                                          start.addingTimeInterval(86400 * 10), 0, false, QString());
    portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    app.passes(5);

    RVPortfolioContentViewController *view = app.showPortfolio(portfolio.get());
    ASSERT_NE(view, nullptr);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_5));
    app.passes(5);
    ASSERT_EQ(view->selectedTabIndex(), RVPortfolioContentViewController::ReportsTab);
    auto *tab = dynamic_cast<RVReportsTabController *>(view->currentTabViewItemController());
    ASSERT_NE(tab, nullptr);
    // The first report is generated after the tab appears, so its page can only be read once the
    // count has risen.
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->generationCount() > 0; }, 10000));
    ASSERT_EQ(tab->reports().size(), 4u);
    EXPECT_EQ(tab->selectedReport()->title(), QStringLiteral("Holdings"));
    // In the page's source the name has to be escaped, or its angle brackets would be read as a
    // tag.
    EXPECT_TRUE(tab->lastPage().contains(QStringLiteral("Acme &lt;Holdings&gt; &amp; Co")));

    // Realized Gains, for all dates.
    QComboBox *reports = tab->reportPopUp();
    reports->setFocus();
    // Down on a closed combo box moves the selection by one entry, so two presses lead from
    // Holdings to Realized Gains.
    QTest::keyClick(reports, Qt::Key_Down);
    QTest::keyClick(reports, Qt::Key_Down);
    ASSERT_EQ(tab->selectedReport()->title(), QStringLiteral("Realized Gains"));
    QComboBox *period = tab->dateRangePopUp();
    period->setFocus();
    // Home selects the first entry, which is range 0 and covers all dates.
    QTest::keyClick(period, Qt::Key_Home);
    EXPECT_EQ(tab->dateRangeController()->dateRange(), 0);
    // Taken after both picks, so that the wait below asks for a generation later than those
    // already counted.
    const int shown = tab->generationCount();
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->generationCount() > shown; }, 10000));
    // The web view also has to have arrived at the selected report's own template page, not just
    // at a newer generation.
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return tab->webView()->url() == kit::HTMLView::pageUrlForPath(tab->selectedReport()->templatePath()); }));
    // The result is left unused, because the check that follows repeats the condition and prints
    // the whole page if it fails.
    rvtest::waitUntil([&] { return tab->lastPage().contains(QStringLiteral("id=\"totalGain\">198.00<")); });
    EXPECT_TRUE(tab->lastPage().contains(QStringLiteral("id=\"totalGain\">198.00<"))) << tab->lastPage().toStdString();
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        app.window()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/portfolio-reports.png"));

    // File ▸ Print… goes to the tab; the dialog prints into a PDF here.
    QTemporaryDir out;
    // Lies in the temporary folder, which is deleted with its contents when the test returns.
    const QString printed = out.filePath(QStringLiteral("printed.pdf"));
    QMarginsF margins;
    RVPrintController::setPrintDialogRunner([&](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
        // Read before the output is redirected, so these are the margins the print controller
        // handed to the dialog.
        margins = printer.pageLayout().margins(QPageLayout::Point);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        // Answers as if the user had pressed Print.
        done(true);
    });
    bool ended = false, ok = false;
    RVPrintController::setPrintoutDidEndHandler([&](bool success, const QString &) {
        ended = true;
        ok = success;
    });
    // The print command follows the focus, so the focus has to be within the tab for its item to
    // be enabled.
    tab->webView()->setFocus();
    app.passes(2);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("printContent:")));
    app.menuItem(QStringLiteral("printContent:"))->trigger();
    // The handler reports the end of printing, and only then are the result and the file looked
    // at.
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 20000));
    EXPECT_TRUE(ok);
    // In points, in the order left, top, right, bottom.
    EXPECT_EQ(margins, QMarginsF(10, 40, 10, 40));
    EXPECT_TRUE(contents(printed).startsWith("%PDF"));
    // Printed as text: the report's figures can be found in the PDF.
    if (const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext")); !pdftotext.isEmpty()) {
        QProcess reading;
        // The dash makes pdftotext write to standard output. Without the tool on the machine this
        // part is skipped.
        reading.start(pdftotext, {printed, QStringLiteral("-")});
        ASSERT_TRUE(reading.waitForFinished(20000));
        const QString words = QString::fromUtf8(reading.readAllStandardOutput());
        EXPECT_TRUE(words.contains(QStringLiteral("198.00"))) << words.toStdString();
        // On paper the name has its plain characters again, unlike in the page's source.
        EXPECT_TRUE(words.contains(QStringLiteral("Acme <Holdings> & Co"))) << words.toStdString();
    }

    // Save as PDF… from the tab's strip.
    const QString saved = out.filePath(QStringLiteral("saved.pdf"));
    // Stands in for the save panel by answering with a path at once, so no dialog has to be
    // operated.
    RVReportsTabController::setSavePanelRunner([&](QWidget *, const QString &) { return saved; });
    QTest::mouseClick(tab->view()->findChild<QPushButton *>(QStringLiteral("saveAsPDF")), Qt::LeftButton);
    ASSERT_TRUE(rvtest::waitUntil([&] { return contents(saved).startsWith("%PDF"); }, 20000));
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        // Copied while the temporary folder still exists.
        QFile::copy(printed, QString::fromLocal8Bit(shots) + QStringLiteral("/report-printed.pdf"));
        QFile::copy(saved, QString::fromLocal8Bit(shots) + QStringLiteral("/report-saved.pdf"));
    }

    // The first two hooks and the save panel's hold references to local variables of this test, so
    // they have to be emptied before it returns.
    RVPrintController::setPrintDialogRunner({});
    RVPrintController::setPrintoutDidEndHandler({});
    RVReportsTabController::setSavePanelRunner({});
    app.quit();
}

// Made as narrow as the window can be, with the period's date fields shown, the strip's controls each
// keep the room their text needs and stay inside the window.
TEST(ReportsInApp, TheWindowIsNeverNarrowerThanTheReportStrip)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context);
    context->processPendingChanges();
    RVPortfolioContentViewController *view = app.showPortfolio(portfolio.get());
    ASSERT_NE(view, nullptr);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_5));
    app.passes(5);
    auto *tab = dynamic_cast<RVReportsTabController *>(view->currentTabViewItemController());
    ASSERT_NE(tab, nullptr);
    QComboBox *period = tab->dateRangePopUp();
    period->setFocus();
    // End selects the last entry, the one that brings up the date fields and so makes the strip as
    // wide as it gets here.
    QTest::keyClick(period, Qt::Key_End);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->view()->findChild<QDateEdit *>()->isVisible(); }));

    QWidget *window = app.window();
    const QWidget *strip = tab->view()->findChild<QWidget *>(QStringLiteral("reportStrip"));
    ASSERT_NE(strip, nullptr);
    // Direct children only: the inner parts of a combo box or date field are not controls of the
    // strip in their own right.
    const auto controls = strip->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Measured first at the width the window opened with, then after asking for 300, which Qt
    // raises to the window's minimum width if that is larger.
    for (const int width : {window->width(), 300}) {
        window->resize(width, window->height());
        app.passes(5);
        int checked = 0;
        for (const QWidget *control : controls) {
            // Hidden controls take no room and are not counted either.
            if (!control->isVisible())
                continue;
            ++checked;
            const QString what =
                control->objectName() + QLatin1Char(' ') + QString::fromLatin1(control->metaObject()->className());
            // A layout squeezed too far would push a control below its minimum size hint and cut
            // off its text.
            EXPECT_GE(control->width(), control->minimumSizeHint().width()) << what.toStdString() << " at " << width;
            // The position is mapped to the window because the strip lies nested inside other
            // views.
            const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
            EXPECT_LE(inWindow.right(), window->width()) << what.toStdString() << " at " << width;
        }
        // Without a lower limit the loop would also pass with an empty or hidden strip.
        EXPECT_GE(checked, 8); // the labels, the pop-ups, the two dates and the buttons
    }
    app.quit();
}

} // namespace
