// The view-controller tree: nib names, registration with the window controller, activation,
// clean-up with its short keep-alive, and the stacked controller.

#include "RVContentViewController.h"
#include "RVInstrumentListContentViewController.h"
#include "RVStackedViewController.h"
#include "RVViewController.h"
#include "RVWindowController.h"

#include "EventLoopHelpers.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

int destroyed = 0;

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
        events.push_back(isViewLoaded() ? "deactivate with view" : "deactivate without view");
        RVContentViewController::willDeactivate();
    }
    void willCleanUp() override
    {
        events.push_back("clean up");
        RVContentViewController::willCleanUp();
    }
};

class PlainPane : public RVViewController
{
    KIT_OBJECT(PlainPane)
public:
    using RVViewController::RVViewController;
};

} // namespace

KIT_CLASS(RVPortfolioContentViewController, RVContentViewController) {}
KIT_CLASS(PlainPane, RVViewController) {}

namespace {

bool registered(const RVWindowController &wc, const RVViewController *c)
{
    return std::count_if(wc.viewControllers().begin(), wc.viewControllers().end(),
                         [c](const auto &r) { return r.get() == c; }) == 1;
}

TEST(ViewController, NibNameAndViewBuilder)
{
    EXPECT_EQ(RVViewController::defaultNibNameForClassName(u"RVPortfolioContentViewController"_qs),
              u"RVPortfolioContentView"_qs);
    EXPECT_EQ(RVViewController::defaultNibNameForClassName(u"RVGridViewItem"_qs), u"RVGridViewItem"_qs);

    RVViewController::registerViewBuilder(u"RVPortfolioContentView"_qs, [](RVViewController &owner) {
        auto *label = new QLabel(QStringLiteral("portfolio"));
        label->setObjectName(owner.className());
        return label;
    });
    kit::Ref<RVPortfolioContentViewController> controller(new RVPortfolioContentViewController);
    EXPECT_FALSE(controller->isViewLoaded());
    auto *label = qobject_cast<QLabel *>(controller->view());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->objectName(), u"RVPortfolioContentViewController"_qs);
    EXPECT_EQ(controller->view(), label) << "built once";

    kit::Ref<PlainPane> pane(new PlainPane(u"Elsewhere"_qs, nullptr));
    EXPECT_EQ(pane->nibName(), u"Elsewhere"_qs);
    EXPECT_TRUE(pane->view()) << "a nib without a builder is an empty view";
}

TEST(ViewController, TreeRegistrationFollowsTheRoot)
{
    auto *wcA = new RVWindowController;
    kit::Ref<RVWindowController> a(wcA), b(new RVWindowController);
    kit::Ref<PlainPane> root(new PlainPane(a.get())), child(new PlainPane), grandchild(new PlainPane);
    EXPECT_TRUE(registered(*a, root.get()));
    child->addSubviewController(grandchild.get());
    root->addSubviewController(child.get());
    EXPECT_EQ(child->parent(), root.get());
    EXPECT_TRUE(registered(*a, child.get()));
    EXPECT_TRUE(registered(*a, grandchild.get()));
    EXPECT_EQ(root->valueForKey(u"children").toArray().size(), 1u);

    root->setWindowController(b.get());
    EXPECT_TRUE(a->viewControllers().empty());
    EXPECT_TRUE(registered(*b, root.get()) && registered(*b, child.get()) && registered(*b, grandchild.get()));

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
    EXPECT_DEATH(b->addSubviewController(child.get()), "A view controller can only have one parent.");
}

TEST(ViewController, ActivationHooksRunOnChangesOnly)
{
    kit::Ref<RVPortfolioContentViewController> c(new RVPortfolioContentViewController);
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
    destroyed = 0;
    kit::Ref<RVWindowController> wc(new RVWindowController);
    auto *parent = new RVPortfolioContentViewController(wc.get());
    auto *child = new RVPortfolioContentViewController;
    parent->addSubviewController(child);
    (void)child->view();
    child->setActive(true);

    // The window controller's list cleans up the parent (which cleans the child) and then the child.
    wc = nullptr;
    EXPECT_EQ(child->events, (std::vector<std::string>{"activate", "clean up", "deactivate with view"}));
    EXPECT_FALSE(child->isViewLoaded());
    EXPECT_TRUE(child->isCleanedUp());
    EXPECT_EQ(destroyed, 0) << "not freed at once";
    EXPECT_TRUE(rvtest::waitUntil([] { return destroyed == 2; }, 2000));
}

TEST(ViewController, WindowCloseReachesEveryController)
{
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
    stack->setActiveViewController(first.get());
    stack->setActiveViewController(second.get());
    EXPECT_EQ(second->view()->parentWidget(), container);
    EXPECT_EQ(first->view()->parentWidget(), nullptr);
    EXPECT_EQ(container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(stack->children().size(), 0u) << "showing is not adopting";
    stack->setActiveViewController(nullptr);
    EXPECT_TRUE(container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_TRUE(first->isViewLoaded() && second->isViewLoaded()) << "views stay with their controllers";
}

TEST(ViewController, InstrumentListAnswersItsParentContentView)
{
    kit::Ref<RVPortfolioContentViewController> holder(new RVPortfolioContentViewController);
    kit::Ref<RVInstrumentListContentViewController> table(new RVInstrumentListContentViewController);
    EXPECT_EQ(table->parentContentViewController(), nullptr);
    holder->addSubviewController(table.get());
    EXPECT_EQ(table->parentContentViewController(), holder.get());
}

} // namespace
