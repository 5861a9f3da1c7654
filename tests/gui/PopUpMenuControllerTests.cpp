// The pop-up menu controllers: generic selection by represented object, the portfolio tree and the
// markets menu with its easy-access list and header.

#include "RVMarketsPopUpMenuController.h"
#include "RVPopUpButtonMenuController.h"
#include "RVPortfolioPopUpButtonMenuController.h"

#include "TestEnvironment.h"

#include "kit/KeyValueObserving.h"

#include <gtest/gtest.h>

namespace {

class RVPortfolioFolder;

class RVAbstractPortfolio : public kit::Object
{
    KIT_OBJECT(RVAbstractPortfolio)
public:
    RVAbstractPortfolio(QString name, int type) : name_(std::move(name)), type_(type) {}
    QString name() const { return name_; }
    int type() const { return type_; }

private:
    QString name_;
    int type_;
};

class RVPortfolio : public RVAbstractPortfolio
{
    KIT_OBJECT(RVPortfolio)
public:
    explicit RVPortfolio(QString name) : RVAbstractPortfolio(std::move(name), 0) {}
};

class RVPortfolioFolder : public RVAbstractPortfolio
{
    KIT_OBJECT(RVPortfolioFolder)
public:
    explicit RVPortfolioFolder(QString name) : RVAbstractPortfolio(std::move(name), 1) {}
    kit::Array children;
};

struct Record : kit::Object
{
    KIT_OBJECT(Record)
public:
    QString mic;
};

} // namespace

KIT_CLASS(RVAbstractPortfolio, kit::Object)
{
    cls.property("name", &RVAbstractPortfolio::name).property("type", &RVAbstractPortfolio::type);
}
KIT_CLASS(RVPortfolio, RVAbstractPortfolio) {}
KIT_CLASS(RVPortfolioFolder, RVAbstractPortfolio)
{
    cls.property("children", [](const RVPortfolioFolder &f) { return f.children; });
}
KIT_CLASS(Record, kit::Object)
{
    cls.property("mic", &Record::mic, true);
}

namespace {

kit::Value ref(kit::Object *object)
{
    return kit::Value(kit::Ref<kit::Object>(object));
}

QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return list;
}

TEST(PortfolioPopUp, TreeIsIndentedAndOnlyPortfoliosCanBeChosen)
{
    kit::Ref<RVPortfolio> cash(new RVPortfolio(u"Cash"_qs)), alpha(new RVPortfolio(u"Alpha"_qs)),
        inner1(new RVPortfolio(u"Inner"_qs)), other(new RVPortfolio(u"Elsewhere"_qs));
    kit::Ref<RVPortfolioFolder> folder(new RVPortfolioFolder(u"Folder"_qs)), nested(new RVPortfolioFolder(u"Nested"_qs));
    nested->children = {ref(inner1.get())};
    folder->children = {ref(nested.get()), ref(alpha.get())};

    RVPlainPopUpButton button;
    kit::Ref<RVPortfolioPopUpButtonMenuController> controller(new RVPortfolioPopUpButtonMenuController);
    controller->setPopUpButton(&button);
    controller->buildMenuWithTopLevelPortfolios({ref(folder.get()), ref(cash.get())});

    QMenu *menu = controller->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), u"Portfolio"_qs);
    EXPECT_EQ(titles(menu), (QStringList{u"Cash"_qs, u"Folder"_qs, u"Alpha"_qs, u"Nested"_qs, u"Inner"_qs}));
    const QList<QAction *> items = menu->actions();
    const int levels[] = {0, 0, 1, 1, 2};
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(RVPortfolioPopUpButtonMenuController::indentationLevel(items[i]), levels[i]) << i;
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_FALSE(items[3]->isEnabled());
    EXPECT_TRUE(items[4]->isEnabled());
    EXPECT_FALSE(controller->validateMenuItem(items[1]));

    int changes = 0;
    auto watch = controller->observe(u"selectedRepresentedObject", 0, [&](const kit::Change &) { ++changes; });
    items[4]->trigger();
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), inner1.get());
    EXPECT_EQ(button.selectedItem(), items[4]);
    EXPECT_EQ(changes, 1);
    items[1]->trigger(); // a folder: refused
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), inner1.get());

    controller->setSelectedRepresentedObject(ref(cash.get()));
    EXPECT_EQ(button.selectedItem(), items[0]);
    EXPECT_EQ(button.text(), u"Cash"_qs);

    // Not in the menu: the shown item stays and the selection agrees with it.
    controller->setSelectedRepresentedObject(ref(other.get()));
    EXPECT_EQ(button.selectedItem(), items[0]);
    EXPECT_EQ(controller->selectedRepresentedObject().toObject(), cash.get());
}

class MarketsPopUp : public ::testing::Test
{
protected:
    static kit::Value row(const char *mic, const char *country, const char *name)
    {
        return kit::Value(kit::Dictionary{{kit::Value("MIC"), kit::Value(mic)},
                                          {kit::Value("countryCode"), kit::Value(country)},
                                          {kit::Value("name"), kit::Value(name)}});
    }
    void SetUp() override
    {
        RVMarketsPopUpMenuController::setMarketsSource([] {
            return kit::Array{row("XNYS", "US", "New York Stock Exchange"), row("XETR", "DE", "Xetra"),
                              row("XNAS", "US", "NASDAQ"), row("XFRA", "DE", "Frankfurt"),
                              row("XASE", "US", "NYSE American"), row("XXXX", "QQ", "Nowhere"),
                              kit::Value(kit::Dictionary{{kit::Value("MIC"), kit::Value("XLON")}})};
        });
        controller = new RVMarketsPopUpMenuController;
        controller->setPopUpButton(&button);
    }
    void TearDown() override { RVMarketsPopUpMenuController::setMarketsSource({}); }

    rvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    RVPlainPopUpButton button;
    kit::Ref<RVMarketsPopUpMenuController> controller;
};

TEST_F(MarketsPopUp, CountriesInOrderOfTheirFirstMarket)
{
    QMenu *menu = controller->menu();
    EXPECT_EQ(menu->title(), u"Markets"_qs);
    EXPECT_EQ(titles(menu), (QStringList{u"---"_qs, u"United States"_qs, u"Germany"_qs}));
    EXPECT_EQ(titles(menu->actions()[1]->menu()),
              (QStringList{u"New York Stock Exchange"_qs, u"NASDAQ"_qs, u"NYSE American"_qs}));
    EXPECT_FALSE(controller->itemForMIC(u"XXXX"_qs)) << "a country without a name gets no submenu";
}

TEST_F(MarketsPopUp, EasyAccessListAndHeader)
{
    controller->setEasyAccessList({u"XNYS"_qs, u"XASE"_qs, u"XNAS"_qs});
    QMenu *menu = controller->menu();
    EXPECT_EQ(titles(menu), (QStringList{u"New York Stock Exchange"_qs, u"NYSE American"_qs, u"NASDAQ"_qs, u"---"_qs,
                                         u"United States"_qs, u"Germany"_qs}));

    kit::Ref<Record> record(new Record);
    controller->bind(u"selectedMIC"_qs, record.get(), u"mic"_qs);

    // From a submenu: a header at the very top.
    QAction *xetra = menu->actions()[5]->menu()->actions()[0];
    xetra->trigger();
    EXPECT_EQ(controller->selectedMIC(), u"XETR"_qs);
    EXPECT_EQ(record->mic, u"XETR"_qs) << "written through the binding";
    EXPECT_EQ(titles(menu).mid(0, 2), (QStringList{u"Xetra"_qs, u"---"_qs}));
    EXPECT_EQ(button.selectedItem(), controller->headerItem());

    // Another submenu market takes over the header.
    menu->actions()[7]->menu()->actions()[1]->trigger();
    EXPECT_EQ(titles(menu).size(), 8);
    EXPECT_EQ(controller->headerItem()->text(), u"Frankfurt"_qs);
    // Choosing the header again writes the market it shows.
    record->mic.clear();
    controller->headerItem()->trigger();
    EXPECT_EQ(record->mic, u"XFRA"_qs);

    // One of the top markets removes the header.
    menu->actions()[3]->trigger();
    EXPECT_EQ(controller->selectedMIC(), u"XASE"_qs);
    EXPECT_FALSE(controller->headerItem());
    EXPECT_EQ(titles(menu).size(), 6);
    EXPECT_EQ(button.selectedItem(), menu->actions()[1]);

    // A bound value arrives as setSelectedMIC; an unknown code shows "Unknown Market".
    record->setValueForKey(kit::Value("XQQQ"), u"mic");
    EXPECT_EQ(controller->selectedMIC(), u"XQQQ"_qs);
    ASSERT_TRUE(controller->headerItem());
    EXPECT_EQ(controller->headerItem()->text(), u"Unknown Market"_qs);
    controller->headerItem()->trigger();
    EXPECT_EQ(controller->selectedMIC(), u"XQQQ"_qs) << "the unknown header does nothing";
    controller->unbind(u"selectedMIC"_qs);
}

TEST_F(MarketsPopUp, SingleEasyAccessMarketIsNotTakenForAHeader)
{
    controller->setEasyAccessList({u"XNYS"_qs});
    QMenu *menu = controller->menu();
    menu->actions()[0]->trigger();
    EXPECT_FALSE(controller->headerItem());
    EXPECT_EQ(menu->actions()[0]->text(), u"New York Stock Exchange"_qs);
    controller->addMarketsToEasyAccessListFromCountry(u"DE"_qs);
    EXPECT_EQ(controller->easyAccessList(), (QStringList{u"XNYS"_qs, u"XETR"_qs, u"XFRA"_qs}));
    EXPECT_EQ(titles(controller->menu()).mid(0, 4),
              (QStringList{u"New York Stock Exchange"_qs, u"Xetra"_qs, u"Frankfurt"_qs, u"---"_qs}));
}

} // namespace
