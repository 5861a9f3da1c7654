// The view-controller tree: nib names, registration with the window controller, activation,
// clean-up with its short keep-alive, and the stacked controller.

#include "gui/RVContentViewController.h"
#include "gui/RVInstrumentListContentViewController.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVViewController.h"
#include "gui/RVSheetController.h"
#include "gui/RVWindowController.h"

#include "ControlTestSupport.h"
#include "EventLoopHelpers.h"

#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Counts destructor runs of RVPortfolioContentViewController. It lives outside the objects so that
// it can still be read after they are gone.
int destroyed = 0;

// A content view controller that logs its hooks in the order they run and counts its destruction.
// Each override calls the base class after logging, so the inherited behaviour stays in place.
class RVPortfolioContentViewController : public RVContentViewController
{
    KIT_OBJECT(RVPortfolioContentViewController)

public:
    using RVContentViewController::RVContentViewController;
    ~RVPortfolioContentViewController() override { ++destroyed; }

    std::vector<std::string> events;

protected:
    void willActivate() override
    {
        events.push_back("activate");
        RVContentViewController::willActivate();
    }
    void willDeactivate() override
    {
        // Records whether the view still exists at this moment, which lets a test prove that
        // deactivation comes before the view is dropped.
        events.push_back(isViewLoaded() ? "deactivate with view" : "deactivate without view");
        RVContentViewController::willDeactivate();
    }
    void willCleanUp() override
    {
        events.push_back("clean up");
        RVContentViewController::willCleanUp();
    }
};

// The smallest concrete view controller; its default view comes from the builder registered under
// its own class name.
class PlainPane : public RVViewController
{
    KIT_OBJECT(PlainPane)
public:
    using RVViewController::RVViewController;
};

} // namespace

KIT_CLASS(RVPortfolioContentViewController, RVContentViewController) { }
KIT_CLASS(PlainPane, RVViewController) { }

namespace {

// The nibs of the panes above: a pane holds a text field, so that a focus widget lies inside it.
class Nibs : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The builder returns a widget without a parent, and the field inside it is named so that
        // a test can look it up with findChild.
        RVViewController::registerViewBuilder(u"PlainPane"_qs, [](RVViewController &) {
            auto *view = new QWidget;
            auto *layout = new QVBoxLayout(view);
            auto *field = new QLineEdit(view);
            field->setObjectName(QStringLiteral("field"));
            layout->addWidget(field);
            return view;
        });
        // The key is the nib name derived from the class name, not the class name itself. Naming
        // the label after the owner shows which controller the builder was handed.
        RVViewController::registerViewBuilder(u"RVPortfolioContentView"_qs, [](RVViewController &owner) {
            auto *label = new QLabel(QStringLiteral("portfolio"));
            label->setObjectName(owner.className());
            return label;
        });
        RVViewController::registerViewBuilder(u"RVInstrumentListContentView"_qs,
                                              [](RVViewController &) { return new QWidget; });
    }
};
// Runs during static initialisation, so the environment is known before the tests start and SetUp
// registers the builders ahead of the first one. GoogleTest owns and deletes the object.
const auto *const nibs = ::testing::AddGlobalTestEnvironment(new Nibs);

// Demands exactly one entry, so a controller listed twice fails just like one that is absent.
bool registered(const RVWindowController &wc, const RVViewController *c)
{
    return std::count_if(wc.viewControllers().begin(), wc.viewControllers().end(),
                         [c](const auto &r) { return r.get() == c; }) == 1;
}

TEST(ViewController, NibNameAndViewBuilder)
{
    // The ending "ViewController" is shortened to "View", while a name without that ending, as in
    // the next check, comes back unchanged.
    EXPECT_EQ(RVViewController::defaultNibNameForClassName(u"RVPortfolioContentViewController"_qs),
              u"RVPortfolioContentView"_qs);
    EXPECT_EQ(RVViewController::defaultNibNameForClassName(u"RVGridViewItem"_qs), u"RVGridViewItem"_qs);

    kit::Ref<RVPortfolioContentViewController> controller(new RVPortfolioContentViewController);
    EXPECT_FALSE(controller->isViewLoaded());
    auto *label = qobject_cast<QLabel *>(controller->view());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->objectName(), u"RVPortfolioContentViewController"_qs);
    EXPECT_EQ(controller->view(), label) << "built once";

    // A name passed to the constructor replaces the derived one. Only the name is read here, so it
    // does not matter that "Elsewhere" has no builder.
    kit::Ref<PlainPane> pane(new PlainPane(u"Elsewhere"_qs, nullptr));
    EXPECT_EQ(pane->nibName(), u"Elsewhere"_qs);

    // A view set in code is used instead of the nib's.
    kit::Ref<PlainPane> coded(new PlainPane(u"Elsewhere"_qs, nullptr));
    auto *own = new QLabel;
    // Set before the first call to view(). No builder exists for "Elsewhere", so falling back to
    // the nib would end in the assertion tested below.
    coded->setView(own);
    EXPECT_EQ(coded->view(), own);
}

TEST(ViewControllerDeathTest, NibWithoutABuilderIsAnAssertion)
{
    // In this style GoogleTest runs the test binary again for each death check instead of
    // continuing in a bare fork, which suits a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kit::Ref<PlainPane> pane(new PlainPane(u"Elsewhere"_qs, nullptr));
    EXPECT_DEATH(pane->view(), "No interface builder is registered for the nib \"Elsewhere\"");
    // "PlainPane" was registered as a view builder in SetUp, so claiming the same name for a
    // window has to fail.
    EXPECT_DEATH(RVSheetController::registerWindowBuilder(u"PlainPane"_qs, [](RVSheetController &, RVSheetWindow &) {}),
                 "registered as a view and as a window");
}

TEST(ViewController, TreeRegistrationFollowsTheRoot)
{
    auto *wcA = new RVWindowController;
    kit::Ref<RVWindowController> a(wcA), b(new RVWindowController);
    kit::Ref<PlainPane> root(new PlainPane(a.get())), child(new PlainPane), grandchild(new PlainPane);
    EXPECT_TRUE(registered(*a, root.get()));
    // The grandchild joins before its parent has any window controller, so adding the child to the
    // root has to register the whole branch and not just the child.
    child->addSubviewController(grandchild.get());
    root->addSubviewController(child.get());
    EXPECT_EQ(child->parent(), root.get());
    EXPECT_TRUE(registered(*a, child.get()));
    EXPECT_TRUE(registered(*a, grandchild.get()));
    EXPECT_EQ(root->valueForKey(u"children").toArray().size(), 1u);

    // Changing the root alone must take all three controllers off the first list and put them on
    // the second.
    root->setWindowController(b.get());
    EXPECT_TRUE(a->viewControllers().empty());
    EXPECT_TRUE(registered(*b, root.get()) && registered(*b, child.get()) && registered(*b, grandchild.get()));

    // Removal cuts the parent link and unregisters the branch below as well, leaving only the root
    // of the three on the list.
    root->removeSubviewController(child.get());
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(child->windowController(), nullptr);
    EXPECT_EQ(grandchild->windowController(), nullptr);
    EXPECT_EQ(b->viewControllers().size(), 1u);
    EXPECT_TRUE(root->children().empty());
}

TEST(ViewControllerDeathTest, SecondParentIsRefused)
{
    kit::Ref<PlainPane> a(new PlainPane), b(new PlainPane), child(new PlainPane);
    a->addSubviewController(child.get());
    // The child already belongs to the first controller. The failing call runs in a separate
    // process, so the objects here keep their state.
    EXPECT_DEATH(b->addSubviewController(child.get()), "A view controller can only have one parent.");
}

TEST(ViewController, ActivationHooksRunOnChangesOnly)
{
    kit::Ref<RVPortfolioContentViewController> c(new RVPortfolioContentViewController);
    // A new controller is inactive, so switching it off is no change and logs nothing. Of the two
    // calls with true that follow, only the first is a change.
    c->setActive(false);
    EXPECT_TRUE(c->events.empty());
    c->setActive(true);
    c->setActive(true);
    EXPECT_EQ(c->events, (std::vector<std::string>{"activate"}));
    EXPECT_TRUE(c->active());
    EXPECT_TRUE(c->configuration().isEmpty());
    EXPECT_FALSE(c->document());
}

TEST(ViewController, CleanUpDeactivatesOnceAndKeepsTheControllerAliveBriefly)
{
    // Other tests destroy controllers of this class too, so the count has to start afresh.
    destroyed = 0;
    kit::Ref<RVWindowController> wc(new RVWindowController);
    // Plain pointers, so that the test holds no reference of its own: the window controller keeps
    // the parent and the parent keeps the child.
    auto *parent = new RVPortfolioContentViewController(wc.get());
    auto *child = new RVPortfolioContentViewController;
    parent->addSubviewController(child);
    (void)child->view();
    // The view is loaded and the child active before clean-up, so the log can show both that
    // deactivation happened and that the view was still there.
    child->setActive(true);

    // The window controller's list cleans up the parent (which cleans the child) and then the child.
    wc = nullptr;
    // The child is reached twice but logs a single "clean up", so a repeated clean-up does
    // nothing. These reads go through a plain pointer that is valid only during the keep-alive,
    // which is why they come before the wait.
    EXPECT_EQ(child->events, (std::vector<std::string>{"activate", "clean up", "deactivate with view"}));
    EXPECT_FALSE(child->isViewLoaded());
    EXPECT_TRUE(child->isCleanedUp());
    EXPECT_EQ(destroyed, 0) << "not freed at once";
    // Two stands for the parent and the child; both must be released once the short delay has
    // passed.
    EXPECT_TRUE(rvtest::waitUntil([] { return destroyed == 2; }, 2000));
}

TEST(ViewController, WindowCloseReachesEveryController)
{
    // Counts close notices and passes each one on to the base class, so that normal handling still
    // takes place.
    struct Listening : PlainPane
    {
        using PlainPane::PlainPane;
        int closes = 0;
        void windowWillClose() override
        {
            ++closes;
            PlainPane::windowWillClose();
        }
    };
    QWidget window;
    kit::Ref<RVWindowController> wc(new RVWindowController(&window));
    kit::Ref<Listening> pane(new Listening(wc.get()));
    EXPECT_EQ(pane->window(), &window);
    window.show();
    window.close();
    // Exactly one notice is expected for one close, so a duplicate would fail as well.
    EXPECT_EQ(pane->closes, 1);
}

TEST(ViewController, StackedControllerShowsOneView)
{
    kit::Ref<RVStackedViewController> stack(new RVStackedViewController);
    kit::Ref<PlainPane> first(new PlainPane), second(new PlainPane);
    QWidget *container = stack->view();
    container->resize(300, 200);
    stack->setActiveViewController(first.get());
    EXPECT_EQ(first->view()->parentWidget(), container);
    // Showing the controller that is already shown must leave things as they are; the switch to
    // the second one then starts from that state.
    stack->setActiveViewController(first.get());
    stack->setActiveViewController(second.get());
    EXPECT_EQ(second->view()->parentWidget(), container);
    // The replaced view is detached, not deleted, so its controller can show it again later.
    EXPECT_EQ(first->view()->parentWidget(), nullptr);
    // Only direct children are counted, because the text field inside the pane would otherwise be
    // included.
    EXPECT_EQ(container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(stack->children().size(), 0u) << "showing is not adopting";
    stack->setActiveViewController(nullptr);
    EXPECT_TRUE(container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_TRUE(first->isViewLoaded() && second->isViewLoaded()) << "views stay with their controllers";
}

TEST(ViewController, WindowOfAControllerShownInNoWindowIsNothing)
{
    kit::Ref<PlainPane> unheld(new PlainPane);
    // The question itself loads the view, as the next check shows, so it is not free of side
    // effects.
    EXPECT_EQ(unheld->window(), nullptr) << "its own unparented view is no window";
    EXPECT_TRUE(unheld->isViewLoaded()) << "asking loads the view";

    QWidget window;
    kit::Ref<PlainPane> shown(new PlainPane);
    // This controller has no window controller, so its window can only be found through the view's
    // place in the widget tree.
    shown->view()->setParent(&window);
    EXPECT_EQ(shown->window(), &window);

    kit::Ref<RVWindowController> wc(new RVWindowController);
    kit::Ref<PlainPane> registered(new PlainPane(wc.get()));
    EXPECT_EQ(registered->window(), nullptr) << "a window controller without a window";
    // The pane was created before the window was set, so its answer must follow the window
    // controller's current window and not one remembered from registration.
    wc->setWindow(&window);
    EXPECT_EQ(registered->window(), &window);
}

// Menu items reach the controllers of the focus widget and of its window without anyone attaching
// them by hand, and lose them when the controllers go.
TEST(ViewController, ControllersAreInTheActionChainOfTheirViewAndWindow)
{
    // The router is shared by the whole process, so the end of this test also checks that its
    // entries are gone.
    auto &router = kit::ActionRouter::shared();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    kit::Ref<RVWindowController> wc(new RVWindowController(&window));
    kit::Ref<PlainPane> outer(new PlainPane(wc.get())), inner(new PlainPane);
    outer->addSubviewController(inner.get());
    layout->addWidget(outer->view());
    // The inner view sits inside the outer one, so walking up from the field meets the inner
    // controller first. That nesting gives the expected order of the chain.
    outer->view()->layout()->addWidget(inner->view());
    auto *field = inner->view()->findChild<QLineEdit *>(QStringLiteral("field"));
    ASSERT_TRUE(field);

    std::vector<std::string> log;
    // Both controllers handle "refresh:" so that the log can tell which of them wins; each of the
    // other actions has a single handler.
    inner->addAction(u"refresh:"_qs, [&](QObject *) { log.push_back("inner"); });
    outer->addAction(u"refresh:"_qs, [&](QObject *) { log.push_back("outer"); });
    outer->addAction(u"showInfo:"_qs, [&](QObject *) { log.push_back("outer info"); });
    wc->addAction(u"closeTab:"_qs, [&](QObject *) { log.push_back("window"); });

    const std::vector<kit::Responder *> chain = router.responderChain(field);
    // The focused field's own edit actions (copy:, paste:) come first, then the controllers.
    ASSERT_FALSE(chain.empty());
    EXPECT_TRUE(chain.front()->respondsToAction(u"copy:"));
    // The first responder is taken from the chain itself, having been checked for "copy:" above,
    // so the comparison fixes the order and number of the rest.
    const std::vector<kit::Responder *> expected{chain.front(), inner.get(), outer.get(), wc.get()};
    EXPECT_EQ(chain, expected) << "innermost controller first, then the window controller";

    QMenu menu;
    QAction *refresh = kit::addMenuItem(&menu, u"Refresh"_qs, u"refresh:"_qs);
    QAction *info = kit::addMenuItem(&menu, u"Info"_qs, u"showInfo:"_qs);
    QAction *close = kit::addMenuItem(&menu, u"Close Tab"_qs, u"closeTab:"_qs);
    QAction *none = kit::addMenuItem(&menu, u"Nothing"_qs, u"nobodyDoesThis:"_qs);
    controltest::activate(&window);
    field->setFocus();
    // Focus may arrive only after events have been processed. The menu actions depend on the focus
    // widget, so the test stops here if the field never gets it.
    ASSERT_TRUE(controltest::waitFor([&] { return QApplication::focusWidget() == field; }));
    router.validateMenu(&menu);
    EXPECT_TRUE(refresh->isEnabled() && info->isEnabled() && close->isEnabled());
    // Nobody in the chain handles this action, so validation has to disable its item.
    EXPECT_FALSE(none->isEnabled());
    refresh->trigger();
    info->trigger();
    close->trigger();
    // "refresh:" stops at the inner controller and never reaches the outer one, "showInfo:" passes
    // the inner to reach the outer, and "closeTab:" climbs to the window controller.
    EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer info", "window"}));

    // Cleaned up, the inner controller leaves the chain with its view.
    QWidget *innerView = inner->view();
    inner->cleanUp();
    EXPECT_EQ(router.viewControllerForView(innerView), nullptr);
    // Cleaning up the child must leave the parent's entry alone.
    EXPECT_EQ(router.viewControllerForView(outer->view()), outer.get());
    // A window controller that goes away leaves its window.
    outer->cleanUp();
    wc = nullptr;
    EXPECT_EQ(router.windowControllerForWindow(&window), nullptr);
}

TEST(ViewController, InstrumentListAnswersItsParentContentView)
{
    kit::Ref<RVPortfolioContentViewController> holder(new RVPortfolioContentViewController);
    kit::Ref<RVInstrumentListContentViewController> table(new RVInstrumentListContentViewController);
    // Without a parent the answer is null; once added, the list finds the content view controller
    // directly above it.
    EXPECT_EQ(table->parentContentViewController(), nullptr);
    holder->addSubviewController(table.get());
    EXPECT_EQ(table->parentContentViewController(), holder.get());
}

} // namespace
