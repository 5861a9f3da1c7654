// What the custom-drawn controls answer a screen reader: the tab view's tabs, the grid's items and
// the colour-label selector's cells, each with its name, its selected state and a "press" action
// that acts as a click does.

#include "gui/InterfaceAccessibility.h"
#include "gui/RVColorLabelController.h"
#include "gui/RVColorLabelSelectorView.h"
#include "gui/RVGridView.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVTabView.h"

#include "kit/Class.h"
#include "kit/ArrayController.h"
#include "kit/ui/Binding.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class Accessibility : public ::testing::Test
{
protected:
    // Registration comes before any query, since the tests ask Qt for the interfaces of these
    // custom controls.
    void SetUp() override { registerInterfaceAccessibility(); }

    // Answers the first child with that name, or null if there is none; a null child is passed
    // over.
    static QAccessibleInterface *childNamed(QAccessibleInterface *parent, const QString &name)
    {
        for (int i = 0; i < parent->childCount(); ++i)
            if (QAccessibleInterface *c = parent->child(i); c && c->text(QAccessible::Name) == name)
                return c;
        return nullptr;
    }
    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // checks after a press still run.
    static void press(QAccessibleInterface *part)
    {
        ASSERT_TRUE(part->actionInterface());
        EXPECT_TRUE(part->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        part->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
};

TEST_F(Accessibility, TabsAreFoundByTitleAndPressed)
{
    QWidget window;
    window.resize(500, 160);
    auto *tabs = new RVTabView(QRectF(0, 0, 500, 160), &window);
    for (const char *label : {"Summary", "Holdings", "Realized"}) {
        auto item = std::make_unique<kit::TabViewItem>(QString::fromLatin1(label));
        item->setLabel(QString::fromLatin1(label));
        // Each item needs a view, because the shown page is counted among the children below.
        item->setView(new QWidget);
        tabs->addTabViewItem(std::move(item));
    }
    window.show();
    // The window is shown and its events handled first, so that the rectangles asked for below
    // come from a finished layout.
    QApplication::processEvents();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(tabs);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    // Indexes 0 to 2 are the tabs in the order they were added, and index 3 is the page of the
    // selected one.
    ASSERT_EQ(list->childCount(), 4) << "three tabs and the page shown";
    QAccessibleInterface *realized = childNamed(list, QStringLiteral("Realized"));
    ASSERT_TRUE(realized);
    EXPECT_EQ(realized->role(), QAccessible::PageTab);
    EXPECT_EQ(realized->parent(), list);
    EXPECT_EQ(list->indexOfChild(realized), 2);
    EXPECT_FALSE(realized->state().selected);
    // Nothing has selected a tab yet: the first one added is selected by itself.
    EXPECT_TRUE(list->child(0)->state().selected);
    EXPECT_FALSE(realized->rect().isEmpty());
    // Both rect() and childAt() work in screen coordinates, so the centre can be passed on without
    // mapping.
    EXPECT_EQ(list->childAt(realized->rect().center().x(), realized->rect().center().y()), realized);
    press(realized);
    EXPECT_EQ(tabs->indexOfTabViewItem(tabs->selectedTabViewItem()), 2);
    // The same interface object is asked again after the press, so its state has to be read live
    // and not kept from its creation.
    EXPECT_TRUE(realized->state().selected);
}

// What the selected tab shows is on the bus under the tab view, after the tabs: found by walking
// the children and by a look-up at a point inside it, and replaced when another tab is selected.
TEST_F(Accessibility, TheSelectedPageIsTheChildAfterTheTabs)
{
    QWidget window;
    window.resize(500, 300);
    auto *tabs = new RVTabView(QRectF(0, 0, 500, 300), &window);
    std::vector<QPushButton *> buttons;
    for (const char *label : {"Summary", "Holdings"}) {
        auto item = std::make_unique<kit::TabViewItem>(QString::fromLatin1(label));
        item->setLabel(QString::fromLatin1(label));
        auto *page = new QWidget;
        auto *button = new QPushButton(QStringLiteral("In ") + QString::fromLatin1(label), page);
        // A fixed place and size inside the page give the look-ups below a known part to hit.
        button->setGeometry(20, 20, 160, 30);
        buttons.push_back(button);
        item->setView(page);
        tabs->addTabViewItem(std::move(item));
    }
    window.show();
    QApplication::processEvents();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(tabs);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->childCount(), 3) << "two tabs and the page";
    QAccessibleInterface *page = list->child(2);
    ASSERT_TRUE(page);
    // The child is the accessible object of the view itself, not a wrapper around it, so walking
    // down and asking Qt for the widget meet at the same object.
    EXPECT_EQ(page->object(), tabs->tabViewItemAtIndex(0)->view());
    EXPECT_EQ(list->indexOfChild(page), 2);
    EXPECT_EQ(page->parent(), list);
    QAccessibleInterface *inSummary = QAccessible::queryAccessibleInterface(buttons[0]);
    EXPECT_EQ(page->indexOfChild(inSummary), 0);
    const QPoint inside = inSummary->rect().center();
    EXPECT_EQ(list->childAt(inside.x(), inside.y()), page) << "a point in the page finds the page, not the tabs";
    // childAt goes down one level at a time: the tab view answers the page, and the page then
    // answers the button.
    EXPECT_EQ(page->childAt(inside.x(), inside.y()), inSummary);

    press(childNamed(list, QStringLiteral("Holdings")));
    // The count stays at three, because the new page takes the place of the old one.
    ASSERT_EQ(list->childCount(), 3);
    EXPECT_EQ(list->child(2)->object(), tabs->tabViewItemAtIndex(1)->view());
    // The interface fetched before the switch is used again here; -1 is how Qt says that something
    // is not a child.
    EXPECT_EQ(list->indexOfChild(page), -1) << "the page no longer shown is no longer a child";
}

TEST_F(Accessibility, GridItemsAreNamedAndPressingSelectsThroughTheBinding)
{
    QWidget window;
    window.resize(400, 300);
    auto *grid = new RVGridView(&window);
    // The grid makes its items from this prototype. The views are plain widgets without text, so
    // the names looked up below can only come from the content.
    grid->setItemPrototype(new RVGridViewItem([](RVGridViewItem &) { return new QWidget; }));
    // Three items 100 wide fit in one row of 400, so none of them is out of view.
    grid->resize(400, 100);
    grid->setItemSize(QSizeF(100, 80));
    auto controller = kit::make<kit::ArrayController>();
    // With an empty selection allowed, the controller has no need to pick an item, and the press
    // alone accounts for the index found later.
    controller->setAvoidsEmptySelection(false);
    controller->setContent({kit::Value("Acme"), kit::Value("Beta"), kit::Value("Gamma")});
    ASSERT_TRUE(kit::bind(grid, u"content", controller.get(), u"arrangedObjects"));
    ASSERT_TRUE(kit::bind(grid, u"selectionIndexes", controller.get(), u"selectionIndexes"));
    window.show();
    QApplication::processEvents();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(grid);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface *beta = childNamed(list, QStringLiteral("Beta"));
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->role(), QAccessible::ListItem);
    EXPECT_FALSE(beta->state().selected);
    press(beta);
    // The press has to go through the selection binding. A grid that changed only its own state
    // would leave the controller's indexes as they were.
    EXPECT_EQ(controller->selectionIndexes(), kit::IndexSet{1}) << "written back as a click is";
    EXPECT_TRUE(beta->state().selected);
    // What the item's view shows is read under the item.
    ASSERT_EQ(beta->childCount(), 1);
    EXPECT_EQ(beta->child(0)->object(), grid->itemAtIndex(1)->view());
    EXPECT_EQ(beta->indexOfChild(beta->child(0)), 0);

    // Fewer objects: the parts past the end are gone.
    QAccessibleInterface *gamma = list->child(2);
    // The interface of the third item was fetched before the content shrinks. A screen reader may
    // hold one in the same way, so it has to stay callable and answer that it is no longer valid.
    controller->setContent({kit::Value("Acme")});
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_FALSE(gamma->isValid());
}

TEST_F(Accessibility, LabelCellsAreNamedByTheLabelNames)
{
    RVColorLabelSelectorView view{QRectF(0, 0, 136, 34)};
    // The names come from the delegate, so it is set before any cell is asked for its name.
    view.setDelegate(&RVColorLabelController::sharedInstance());
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(list);
    // One cell for no label comes first, followed by seven colours.
    ASSERT_EQ(list->childCount(), 8);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("No Label"));
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QStringLiteral("Red"));
    QAccessibleInterface *blue = childNamed(list, QStringLiteral("Blue"));
    ASSERT_TRUE(blue);
    press(blue);
    // The value is the cell's index less one, as the first cell stands for no label. By that rule
    // Red, at index 1, has the value 0.
    EXPECT_EQ(view.objectValue(), kit::Value(list->indexOfChild(blue) - 1));
    EXPECT_TRUE(blue->state().selected);
    // Selecting one cell leaves the others unselected.
    EXPECT_FALSE(list->child(0)->state().selected);
}

TEST_F(Accessibility, SegmentsAreButtonsNamedByLabelOrToolTip)
{
    RVSegmentedControl control;
    control.setSegmentCount(3);
    control.setLabel(QStringLiteral("Day"), 0);
    control.setLabel(QStringLiteral("Week"), 1);
    // The third segment has a tool tip and no label, so its name has to come from the tool tip.
    control.setToolTip(QStringLiteral("Add"), 2);
    // -1 is no segment's index, so it shows a press that never sent the signal.
    int activated = -1;
    QObject::connect(&control, &kit::SegmentedControl::activated, [&](int segment) { activated = segment; });
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(&control);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->childCount(), 3);
    EXPECT_EQ(group->child(1)->role(), QAccessible::Button);
    EXPECT_EQ(group->child(2)->text(QAccessible::Name), QStringLiteral("Add"));
    QAccessibleInterface *week = childNamed(group, QStringLiteral("Week"));
    ASSERT_TRUE(week);
    press(week);
    EXPECT_EQ(control.selectedSegment(), 1);
    // Changing the selection is not enough: the press also has to send the signal that the
    // application acts on.
    EXPECT_EQ(activated, 1);
    EXPECT_TRUE(week->state().selected);
}

} // namespace
