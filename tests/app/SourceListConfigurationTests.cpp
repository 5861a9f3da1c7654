// The view configurations the source list's sections keep per item: saved on leaving an item,
// applied on returning to it and after a restart (a new section controller reading the defaults),
// dropped for deleted items at the save, never handed to a view when they are no dictionary, and
// the portfolio view keeping its own layout while RememberViewSettingsForEachSource is off.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "gui/RVContentViewController.h"
#include "gui/RVViewControllerRegistry.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/sourcelist/RVSourceListItemsControllers.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Views whose whole state is their configuration; they remember what they were handed.
class RecordingInstrumentsView : public RVInstrumentsContentViewController
{
public:
    kit::Dictionary configuration() const override { return state; }
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override
    {
        // The optional is kept as received, because the next line turns a missing configuration
        // and an empty one into the same empty state. Only handed can tell them apart.
        handed.push_back(configuration);
        state = configuration.value_or(kit::Dictionary());
    }
    kit::Dictionary state;
    std::vector<std::optional<kit::Dictionary>> handed;

protected:
    QWidget *loadView() override { return new QWidget; }
};

class RecordingPortfolioView : public RVContentViewController
{
public:
    RecordingPortfolioView() : RVContentViewController(nullptr) { }
    kit::Dictionary configuration() const override { return state; }
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override
    {
        handed.push_back(configuration);
        state = configuration.value_or(kit::Dictionary());
    }
    kit::Dictionary state;
    std::vector<std::optional<kit::Dictionary>> handed;

protected:
    QWidget *loadView() override { return new QWidget; }
};

// Builds a one-entry dictionary whose number marks who wrote it, so layout(1) and layout(2)
// compare unequal and a mix-up between two items shows.
kit::Dictionary layout(int tab)
{
    return kit::Dictionary{{kit::Value(QStringLiteral("SelectedIndex")), kit::Value(tab)}};
}

// Prefix of the defaults keys used below. The watch list key adds a space after it, the library
// keys do not.
const QString kFrame = QStringLiteral("MainWindowFrame");

class SectionConfigurations : public ::testing::Test
{
protected:
    // A fatal failure in SetUp skips the test body, which needs the running application's delegate
    // for its context.
    void SetUp() override { ASSERT_EQ(app.launch(), -1); }
    kit::ManagedObjectContext *context() const { return app.delegate()->managedObjectContext(); }
    // Pending changes are processed before returning, so that itemFor can look the object up in a
    // section right away.
    kit::Ref<kit::ManagedObject> insert(const char16_t *entity, const QString &name)
    {
        auto object = context()->insertNewObject(entity);
        object->setValue(u"name", kit::Value(name));
        if (QStringView(entity) == u"Portfolio")
            object->setValue(u"currency", kit::Value(QStringLiteral("EUR")));
        context()->processPendingChanges();
        return object;
    }
    // The section's own item for the object, as the source list shows it.
    static kit::Ref<RVSourceListItemProtocol> itemFor(RVSourceListItemsController &section, kit::ManagedObject *object)
    {
        // An item without children gives an empty optional. Taking an empty list instead lets the
        // search fall through to the null result.
        const RVSourceListItemList children = section.rootSourceListItem()->children().value_or(RVSourceListItemList());
        for (const auto &child : children)
            if (child->managedObject() == object)
                return child;
        // Null when the section does not list the object. visit does not check its item for that,
        // so a caller that is unsure has to test the result first.
        return {};
    }
    // Shows the item, lets the view change its layout, then leaves it, as the main window does.
    static void visit(RVSourceListItemsController &section, RVSourceListItemProtocol *item,
                      const std::function<void(RVContentViewController *)> &change)
    {
        // Obtaining the view for an item is also what activates it and hands it that item's
        // configuration. The fatal check after it leaves only this helper, so the calling test
        // goes on after a failure.
        RVContentViewController *view = section.contentViewControllerForSourceListItem(item, kFrame);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->active());
        if (change)
            change(view);
        // The save comes after the change, so the changed layout is the one stored, and before the
        // view is deactivated, following the order of leaving an item.
        section.saveConfigurationForSourceListItem(item, kFrame);
        section.deactivateViewController(view);
        EXPECT_FALSE(view->active());
    }

    rvtest::InProcessApp app;
};

} // namespace

// One view serves both lists, so whatever it is handed on a return must come from what the section
// stored for that list. The second half repeats the visit with a new view and a new section, which
// can know the layout only from the defaults.
TEST_F(SectionConfigurations, WatchListLayoutsComeBackOnReturnAndAfterARestartAndDeletedOnesAreDropped)
{
    auto kept = insert(u"WatchList", QStringLiteral("Kept"));
    auto doomed = insert(u"WatchList", QStringLiteral("Doomed"));
    {
        // The inner scope ends the first section and its view before the second pair is made.
        auto view = kit::make<RecordingInstrumentsView>();
        auto section = kit::make<RVWatchListItemsController>(context(), view.get());
        auto keptItem = itemFor(*section, kept.get());
        auto doomedItem = itemFor(*section, doomed.get());
        ASSERT_TRUE(keptItem && doomedItem);
        visit(*section, keptItem.get(),
              [](RVContentViewController *v) { static_cast<RecordingInstrumentsView *>(v)->state = layout(1); });
        visit(*section, doomedItem.get(),
              [](RVContentViewController *v) { static_cast<RecordingInstrumentsView *>(v)->state = layout(2); });
        // Visiting the second list handed over nothing, although the view still held layout 1 from
        // the first one. The change to layout 2 came after the handover.
        EXPECT_EQ(view->handed.back(), std::nullopt) << "nothing stored yet for the second list";
        visit(*section, keptItem.get(), {});
        EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(1)));
        // At this point the section has saved layouts for both lists. Only the save that follows
        // the deletion may reduce them to one entry.
        context()->deleteObject(doomed.get());
        context()->processPendingChanges();
        section->saveConfigurationsWithFrameName(kFrame);
        view->cleanUp();
    }
    const kit::Dictionary stored =
        kit::UserDefaults::standard().dictionaryForKey(kFrame + QStringLiteral(" WatchListsConfigurations"));
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.contains(kit::Value(kept->uriRepresentation())));
    // A new controller (the next launch) hands the stored layout over.
    auto view = kit::make<RecordingInstrumentsView>();
    auto section = kit::make<RVWatchListItemsController>(context(), view.get());
    visit(*section, itemFor(*section, kept.get()).get(), {});
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(1)));
    view->cleanUp();
}

// Each case spoils both places a layout is read from: the dictionary shared by the watch lists,
// keyed by URI, and the separate value of a library kind. The last case has a proper outer
// dictionary with a number as the list's entry.
TEST_F(SectionConfigurations, StoredValuesThatAreNoDictionaryNeverReachAView)
{
    auto list = insert(u"WatchList", QStringLiteral("List"));
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const struct
    {
        const char *what;
        kit::Value lists; // under "... WatchListsConfigurations"
        kit::Value library; // under "...stocksViewConfiguration"
    } cases[] = {
        {"a text", kit::Value(QStringLiteral("junk")), kit::Value(QStringLiteral("junk"))},
        {"an array", kit::Value(kit::Array{kit::Value(1)}), kit::Value(kit::Array{kit::Value(1)})},
        {"an entry that is a number",
         kit::Value(kit::Dictionary{{kit::Value(list->uriRepresentation()), kit::Value(7)}}), kit::Value(7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The values are written before the controllers are made, so that a controller reading the
        // defaults when it is created meets them.
        defaults.setObjectForKey(c.lists, kFrame + QStringLiteral(" WatchListsConfigurations"));
        defaults.setObjectForKey(c.library, kFrame + QStringLiteral("stocksViewConfiguration"));
        // A fresh view starts with nothing recorded, so the two visits of this case account for
        // exactly two entries in handed.
        auto view = kit::make<RecordingInstrumentsView>();
        auto watchLists = kit::make<RVWatchListItemsController>(context(), view.get());
        visit(*watchLists, itemFor(*watchLists, list.get()).get(), {});
        auto library = kit::make<RVLibraryItemsController>(context(), view.get());
        const RVSourceListItemList kinds = library->rootSourceListItem()->children().value_or(RVSourceListItemList());
        ASSERT_FALSE(kinds.empty());
        visit(*library, kinds[0].get(), {});
        ASSERT_EQ(view->handed.size(), 2u);
        EXPECT_EQ(view->handed[0], std::nullopt);
        EXPECT_EQ(view->handed[1], std::nullopt);
        view->cleanUp();
    }
}

TEST_F(SectionConfigurations, LibraryKindsWriteTheirLayoutAtOnce)
{
    auto view = kit::make<RecordingInstrumentsView>();
    auto library = kit::make<RVLibraryItemsController>(context(), view.get());
    const auto kinds = *library->rootSourceListItem()->children();
    ASSERT_EQ(kinds.size(), 6u);
    // The identifier is part of the defaults key checked below, so its spelling and the key have
    // to change together.
    EXPECT_EQ(kinds[4]->identifier(), QStringLiteral("indicies"));
    visit(*library, kinds[4].get(),
          [](RVContentViewController *v) { static_cast<RecordingInstrumentsView *>(v)->state = layout(3); });
    EXPECT_EQ(kit::UserDefaults::standard().dictionaryForKey(kFrame + QStringLiteral("indiciesViewConfiguration")),
              layout(3));
    // Visiting another kind in between replaces the shared view's state. Layout 3 on the return
    // must therefore come from what was stored.
    visit(*library, kinds[0].get(), {});
    visit(*library, kinds[4].get(), {});
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(3)));
    // The kind's array controller follows the database.
    auto index = insert(u"Index", QStringLiteral("DAX"));
    EXPECT_EQ(library->sourceListItemForInstrument(index.get()), kinds[4].get());
    view->cleanUp();
}

// Three visits with remembering on, two with it off and one after switching it on again follow a
// single view through layouts 1, 4, 1, 5, 5 and 5.
TEST_F(SectionConfigurations, PortfoliosKeepTheirOwnLayoutOnlyWhileRememberingIsOn)
{
    // The application's portfolio view again after this test, for the tests after it.
    struct StandIn
    {
        // The members are initialised in this order and registerClass needs the name. The
        // destructor puts the previous factory back even when a fatal check ends the test early.
        const QString name = QStringLiteral("RVPortfolioContentViewController");
        const RVViewControllerRegistry::Factory previous = RVViewControllerRegistry::registerClass(
            name, [] { return kit::Ref<RVViewController>(kit::make<RecordingPortfolioView>()); });
        ~StandIn() { RVViewControllerRegistry::registerClass(name, previous); }
    } standIn;
    auto first = insert(u"Portfolio", QStringLiteral("First"));
    auto second = insert(u"Portfolio", QStringLiteral("Second"));
    auto section = kit::make<RVPortfolioItemsController>(context());
    // The cast succeeds only if the section built its view through the replaced factory.
    auto *view = dynamic_cast<RecordingPortfolioView *>(section->contentViewController());
    ASSERT_NE(view, nullptr);
    auto firstItem = itemFor(*section, first.get());
    auto secondItem = itemFor(*section, second.get());
    // The tab is captured by value, since the returned function runs after this call has ended.
    auto set = [](int tab) {
        return [tab](RVContentViewController *v) { static_cast<RecordingPortfolioView *>(v)->state = layout(tab); };
    };

    visit(*section, firstItem.get(), set(1));
    visit(*section, secondItem.get(), set(4));
    visit(*section, firstItem.get(), {});
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(1))) << "remembering: its own layout";
    EXPECT_EQ(section->selectedPortfolio(), first.get()) << "the portfolio shown last";

    kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("RememberViewSettingsForEachSource"));
    // The view was last left with layout 1, so the second portfolio gets that and not its own 4,
    // then leaves 5 behind for the next one.
    visit(*section, secondItem.get(), set(5));
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(1)))
        << "not remembering: as the last one left it";
    visit(*section, firstItem.get(), {});
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(5)));
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("RememberViewSettingsForEachSource"));
    // With remembering on again the second portfolio gets 5, the layout it was left with last, not
    // the 4 from before the switch.
    visit(*section, secondItem.get(), {});
    EXPECT_EQ(view->handed.back(), std::optional<kit::Dictionary>(layout(5)));
    view->cleanUp();
}
