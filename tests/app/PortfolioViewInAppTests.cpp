// The portfolio view in the running application, shown in the main window's content area with
// stand-in tabs under the tab controllers' class names: the View menu's tab items and their
// shortcuts, their check mark, and the Portfolio menu's deposit item.

#include "AppLauncher.h"

#include "RVAppDelegate.h"
#include "RVMainWindowController.h"

#include "portfolio/RVPortfolioContentViewController.h"

#include "gui/RVStackedViewController.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVPortfolio.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using PV = RVPortfolioContentViewController;

namespace {

class PlainTab : public RVContentViewController
{
    KIT_OBJECT(PlainTab)

public:
    PlainTab() : RVContentViewController(nullptr) {}
    explicit PlainTab(const QString &title) : RVContentViewController(nullptr) { setTitle(title); }
    QString statusText() const override { return title() + QStringLiteral(" tab"); }

protected:
    QWidget *loadView() override
    {
        auto *view = new QWidget;
        view->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(view);
        auto *field = new QLineEdit(view);
        field->setObjectName(title());
        field->setText(title());
        layout->addWidget(field);
        layout->addStretch(1);
        return view;
    }
};

KIT_CLASS(PlainTab, RVContentViewController) {}

const char *const kTitles[PV::kNumberOfTabs] = {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"};

class PortfolioViewInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        for (int i = 0; i < PV::kNumberOfTabs; ++i) {
            const QString title = QString::fromLatin1(kTitles[i]);
            RVViewControllerRegistry::registerClass(PV::tabClassNameAtIndex(i), [title] {
                return kit::Ref<RVViewController>(kit::make<PlainTab>(title));
            });
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < PV::kNumberOfTabs; ++i)
            RVViewControllerRegistry::registerClass(PV::tabClassNameAtIndex(i), {});
    }
    // Puts the view on the main window for the portfolio, as the source list does.
    void showPortfolio(RVAbstractPortfolio *portfolio)
    {
        kit::Ref<RVViewController> made = RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
        view = kit::Ref<PV>(dynamic_cast<PV *>(made.get()));
        ASSERT_TRUE(view);
        view->setWindowController(app.controller());
        view->setPortfolio(portfolio);
        view->setConfiguration(std::nullopt);
        view->setActive(true);
        app.controller()->contentViewController()->setActiveViewController(view.get());
        rvtest::InProcessApp::passes(3);
        focusShownTab();
    }
    void focusShownTab()
    {
        QApplication::setActiveWindow(app.window());
        if (auto *field = view->view()->findChild<QLineEdit *>(QString::fromLatin1(kTitles[view->selectedTabIndex()])))
            field->setFocus();
        rvtest::InProcessApp::passes(2);
    }
    bool checked(int tag)
    {
        app.isEnabled(QStringLiteral("selectTab:"), tag);
        return kit::state(app.menuItem(QStringLiteral("selectTab:"), tag)) == kit::ControlState::On;
    }

    rvtest::InProcessApp app;
    kit::Ref<PV> view;
};

} // namespace

TEST_F(PortfolioViewInApp, TheTabShortcutsSelectTheTabsAndTheViewMenuChecksTheShownOne)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Savings"), context);
    context->processPendingChanges();
    showPortfolio(portfolio.get());
    ASSERT_EQ(view->selectedTabIndex(), PV::HoldingsTab);
    EXPECT_TRUE(checked(PV::HoldingsTab));
    EXPECT_FALSE(checked(PV::SummaryTab));

    struct Step
    {
        QKeySequence keys;
        int selected;
    };
    const Step steps[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_4), PV::TransactionsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_1), PV::SummaryTab},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketRight), PV::HoldingsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_6), PV::ChartsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), PV::ReportsTab},
        {QKeySequence(Qt::CTRL | Qt::Key_2), PV::HoldingsTab},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.keys.toString().toStdString());
        app.pressKeys(s.keys);
        rvtest::InProcessApp::passes(3);
        EXPECT_EQ(view->selectedTabIndex(), s.selected);
        for (int tag = 0; tag < PV::kNumberOfTabs; ++tag)
            EXPECT_EQ(checked(tag), tag == s.selected) << kTitles[tag];
        EXPECT_EQ(view->statusText(), QString::fromLatin1(kTitles[s.selected]) + QStringLiteral(" tab"));
        // The shown tab has the focus, so the next shortcut reaches the view too.
        EXPECT_TRUE(view->view()->isAncestorOf(QApplication::focusWidget()));
    }
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_4));
    rvtest::InProcessApp::passes(3);
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        app.window()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/portfolio-view-tabs.png"));

    // Deposit from the Portfolio menu opens its sheet on the window.
    focusShownTab();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("depositSheet:")));
    app.menuItem(QStringLiteral("depositSheet:"))->trigger();
    rvtest::InProcessApp::passes(5);
    QDialog *sheet = nullptr;
    for (QDialog *dialog : app.window()->findChildren<QDialog *>())
        if (dialog->isVisible())
            sheet = dialog;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Deposit to Savings"));
    sheet->reject();
    rvtest::InProcessApp::passes(3);
    view->setActive(false);
    view->cleanUp();
}
