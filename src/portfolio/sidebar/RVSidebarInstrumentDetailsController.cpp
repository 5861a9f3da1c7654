/*
 * Builds the column of rows once, in makeDetailView(), and leaves the rest to bindings: a
 * control's value is bound to one key of the selection, and the hidden state of its row to a key
 * as well, so there is no handler here for a changed selection. A pop-up stores either the value
 * attached to the chosen item (feed, currency, sector, industry) or only the item's position
 * (market cap, fund category). The list of sectors depends on a document that may not be there
 * when the view is made, so bindSectors() is tried then and again on each activation.
 */
#include "RVSidebarInstrumentDetailsController.h"

#include "RVFundCategoriesController.h"
#include "RVSidebarMarketPopUpButton.h"
#include "RVSidebarPopUpButton.h"
#include "RVSidebarTextField.h"

#include "gui/RVColorLabelController.h"
#include "gui/RVColorLabelSelectorView.h"
#include "gui/RVDetailView.h"
#include "gui/RVMarketsPopUpMenuController.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ArrayController.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/PopUpButton.h"
#include "kit/ui/View.h"
#include "model/RVCurrency.h"
#include "model/RVDocument.h"
#include "model/RVInstrument.h"
#include "quotedata/RVQuoteFeed.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

KIT_CLASS(RVSidebarInstrumentDetailsController, RVSidebarDetailsController) { }

namespace {

RVSidebarPopUpButton *makePopUp(const QString &name)
{
    auto *popUp = new RVSidebarPopUpButton;
    popUp->setObjectName(name);
    popUp->setFont(kit::systemFont(11));
    kit::setFrame(popUp, QRectF(0, 0, 100, 16));
    return popUp;
}

// The text rows of the quote, with their keys.
const QStringList &quoteKeys()
{
    // Built on the first call and then shared. The order here is the order of the quote rows in
    // the pane.
    static const QStringList keys = {
        QStringLiteral("currentQuote.time"),   QStringLiteral("currentQuote.price"),
        QStringLiteral("currentQuote.ask"),    QStringLiteral("currentQuote.bid"),
        QStringLiteral("currentQuote.high"),   QStringLiteral("currentQuote.low"),
        QStringLiteral("currentQuote.close"),  QStringLiteral("currentQuote.open"),
        QStringLiteral("currentQuote.volume"),
    };
    return keys;
}

} // namespace

const QStringList &RVSidebarInstrumentDetailsController::easyAccessMICs()
{
    static const QStringList mics = {QStringLiteral("XNYS"), QStringLiteral("XNMS"), QStringLiteral("XNGS"),
                                     QStringLiteral("XNAS"), QStringLiteral("XASE")};
    return mics;
}

// The identifier "details" is what RVSidebarMainController compares with the one it remembered in
// its configuration, so renaming it makes a stored choice of this pane fall back to the first
// applicable pane.
RVSidebarInstrumentDetailsController::RVSidebarInstrumentDetailsController()
    : RVSidebarDetailsController(QStringLiteral("details"), kit::localized("Details"))
{ }

RVSidebarInstrumentDetailsController::~RVSidebarInstrumentDetailsController() = default;

// Label and pop-up get the same hidden binding, so the row comes and goes as a whole. The label's
// text also serves as accessible name and as name of the undo step. labelKey and hiddenKey are
// separate because they can differ: the fund category row takes its text from "category" but hides
// by "morningStarCategory".
QList<QWidget *> RVSidebarInstrumentDetailsController::popUpRow(const QString &labelKey, RVSidebarPopUpButton *popUp,
                                                                const QString &hiddenKey, bool hiddenIfMultipleValues)
{
    QLabel *label = labelTextForKey(labelKey);
    popUp->setAccessibleName(label->text());
    nameUndoOfEdits(popUp, label->text());
    bindHiddenOf(label, hiddenKey, hiddenIfMultipleValues);
    bindHiddenOf(popUp, hiddenKey, hiddenIfMultipleValues);
    return {label, popUp};
}

// The order of the blocks is the order of the rows. The base class supplies the view; each pop-up
// block then makes its control, fills it, binds its value and adds the row.
RVDetailView *RVSidebarInstrumentDetailsController::makeDetailView()
{
    KIT_ASSERT_MAIN_THREAD();
    RVDetailView *view = RVSidebarDetailsController::makeDetailView();
    view->setObjectName(QStringLiteral("detailsPane"));

    // 1. Quote feed: the registered feeds by name, "Manual Quote Entry" (none) on top.
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("quoteFeed"));
        std::vector<kit::Ref<RVQuoteFeed>> feeds = RVQuoteFeed::quoteFeeds();
        // Names are compared by the rules of the user's locale, and feeds with equal names keep
        // the order in which the registry returned them.
        std::stable_sort(feeds.begin(), feeds.end(), [](const auto &a, const auto &b) {
            return QString::localeAwareCompare(a->name(), b->name()) < 0;
        });
        QList<RVSidebarPopUpButton::Item> items;
        for (const auto &feed : feeds)
            items.push_back({feed->name(), kit::Value(feed->identifier())});
        popUp->setNullEntryTitle(kit::localized("Manual Quote Entry"));
        popUp->setItems(items);
        bind(popUp, u"selectedObject", QStringLiteral("quoteFeedIdentifier"));
        view->addRow(popUpRow(QStringLiteral("quoteFeed"), popUp, QStringLiteral("quoteFeedIdentifier"), true));
    }
    // 2. Symbol.
    view->addRow(rowWithTextFieldAndLabelForKey(QStringLiteral("symbol")));
    // 3. Exchange, through the markets controller.
    {
        auto *button = new RVSidebarMarketPopUpButton;
        button->setObjectName(QStringLiteral("mic"));
        button->setFont(kit::systemFont(11));
        kit::setFrame(button, QRectF(0, 0, 100, 16));
        // The controller, not the button, owns the bound property "selectedMIC", so it is kept in
        // a member to outlive this method. For the same reason the longer form of bind() is used,
        // with the key path into the selection written out.
        markets_ = kit::make<RVMarketsPopUpMenuController>();
        markets_->setEasyAccessList(easyAccessMICs());
        markets_->setPopUpButton(button);
        bind(markets_.get(), markets_.get(), u"selectedMIC", this, selectionKeyPath(QStringLiteral("mic")));
        // The label's text comes from "exchangeCode", while the value and the visibility of the
        // row follow "mic".
        QLabel *label = labelTextForKey(QStringLiteral("exchangeCode"));
        button->setAccessibleName(label->text());
        bindHiddenOf(label, QStringLiteral("mic"), false);
        bindHiddenOf(button, QStringLiteral("mic"), false);
        view->addRow({label, button});
    }
    // 4. Currency: the currency list, by display name; the code is stored.
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("currency"));
        QList<RVSidebarPopUpButton::Item> items;
        for (const auto &currency : RVCurrencyManager::sharedInstance().currencies())
            items.push_back({currency->displayName(), kit::Value(currency->code())});
        popUp->setItems(items);
        popUp->setMultipleValuesPlaceholder(kit::localized("Different Currencies"));
        bind(popUp, u"selectedObject", QStringLiteral("currency"));
        view->addRow(popUpRow(QStringLiteral("currency"), popUp, QStringLiteral("currency"), true));
    }
    // 5. ISIN.
    view->addRow(rowWithTextFieldAndLabelForKey(QStringLiteral("isin")));
    // 6. Sector (the document's sectors; shown exactly when the industry row shows).
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("sector"));
        // Has to be set before the call of bindSectors() below, which returns at once while this
        // pointer is null.
        sectorPopUp_ = popUp;
        bind(popUp, u"selectedObject", QStringLiteral("sector"));
        view->addRow(popUpRow(QStringLiteral("sector"), popUp, QStringLiteral("industry"), true));
        bindSectors();
    }
    // 7. Industry: the industries of the selected sector, by name; disabled without a sector.
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("industry"));
        popUp->setSortsContentByTitle(true);
        popUp->setNullEntryTitle(kit::localized("no value"));
        // The path runs through the sector, so choosing another sector replaces the list of
        // industries without any code here. That is also why the pop-up sorts by itself: the
        // content arrives through the binding and cannot be sorted beforehand.
        bind(popUp, u"content", QStringLiteral("sector.industries"));
        // The transformer turns a sector into yes and null into no. The three placeholders answer
        // for the cases in which there is no single sector to transform; with two stocks of
        // different sectors, for example, the multiple-values placeholder applies and the pop-up
        // is disabled.
        kit::BindingOptions enabled;
        enabled.valueTransformerName = QStringLiteral("NSIsNotNil");
        enabled.noSelectionPlaceholder = kit::Value(false);
        enabled.multipleValuesPlaceholder = kit::Value(false);
        enabled.notApplicablePlaceholder = kit::Value(false);
        bind(popUp, kit::EnabledBinding, QStringLiteral("sector"), enabled);
        bind(popUp, u"selectedObject", QStringLiteral("industry"));
        view->addRow(popUpRow(QStringLiteral("industry"), popUp, QStringLiteral("industry"), true));
    }
    // 8. Market cap: the classes 0 to 6; the index is stored.
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("marketCap"));
        QList<RVSidebarPopUpButton::Item> items;
        // The items carry no value because only their position counts: choosing the third name
        // stores 2. The order of marketCapStrings() is therefore part of the stored data, and
        // reordering it would change the meaning of existing values.
        for (const QString &name : RVStock::marketCapStrings())
            items.push_back({name, kit::Value()});
        popUp->setItems(items);
        bind(popUp, u"selectedIndex", QStringLiteral("marketCap"));
        view->addRow(popUpRow(QStringLiteral("marketCap"), popUp, QStringLiteral("marketCap"), true));
    }
    // 9-13. Bond terms.
    for (const char *key : {"couponRate", "issuer", "issueDate", "maturityDate", "faceValue"})
        view->addRow(rowWithTextFieldAndLabelForKey(QString::fromLatin1(key)));
    // 14-15. Bond flags.
    view->addRow(rowWithCheckBoxForKey(QStringLiteral("refundable")));
    view->addRow(rowWithCheckBoxForKey(QStringLiteral("cashEquivalent")));
    // 16. Fund category: the index in the list of categories is stored.
    {
        RVSidebarPopUpButton *popUp = makePopUp(QStringLiteral("morningStarCategory"));
        QList<RVSidebarPopUpButton::Item> items;
        // Here too the position is stored, so a name inserted in the middle of the list would
        // shift the meaning of each index behind it.
        for (const QString &name : RVFundCategoriesController::sharedInstance().fundCategories())
            items.push_back({name, kit::Value()});
        popUp->setItems(items);
        bind(popUp, u"selectedIndex", QStringLiteral("morningStarCategory"));
        view->addRow(popUpRow(QStringLiteral("category"), popUp, QStringLiteral("morningStarCategory"), true));
    }
    // 17. Rating.
    view->addRow(rowWithRatingAndLabelForKey(QStringLiteral("rating")));
    // 18. Colour label of every selected object.
    {
        auto *selector = new RVColorLabelSelectorView(QRectF(0, 0, 100, 32));
        selector->setObjectName(QStringLiteral("coloredLabel"));
        // This count must agree with the 7 given to rectOfColorLabel() below, whose right edge
        // fixes the minimum width: an edge at 97.2 is rounded up to 98 and gives a width of 100.
        selector->setNumberOfLabels(7);
        // Every swatch shows whole, the last one included.
        selector->setMinimumWidth(int(std::ceil(selector->rectOfColorLabel(7).right())) + 2);
        selector->setDelegate(&RVColorLabelController::sharedInstance());
        // This path goes to the selected objects themselves and not through the list's selection,
        // as the other rows do.
        bind(selector, u"selection", this, QStringLiteral("representedObject.selectedObjects.coloredLabel"));
        QLabel *label = labelTextForKey(QStringLiteral("label"));
        selector->setAccessibleName(label->text());
        bindHiddenOf(label, QStringLiteral("coloredLabel"), false);
        bindHiddenOf(selector, QStringLiteral("coloredLabel"), false);
        view->addRow({label, selector});
    }
    // 19-27. The current quote, editable for hand-entered prices.
    for (const QString &key : quoteKeys())
        view->addRow(rowWithTextFieldAndLabelForKey(key));
    // 28-29. The notes, a row of their own.
    view->addSubview(separatorViewHiddenIfKeyNotApplicable(QStringLiteral("notes"), true));
    {
        // The notes have no label, so the placeholder text stands in for one: it is shown for
        // empty notes, no selection and differing values alike, and it also gives the accessible
        // name and the name of the undo step.
        RVSidebarTextField *notes = valueTextField();
        notes->setObjectName(QStringLiteral("notes"));
        notes->setAllowsEditingTextAttributes(true);
        notes->setEditable(true);
        const QString placeholder = kit::localized("Notes");
        notes->setNullPlaceholder(placeholder);
        notes->setNoSelectionPlaceholder(placeholder);
        notes->setMultipleValuesPlaceholder(placeholder);
        notes->setAccessibleName(placeholder);
        kit::setFrame(notes, QRectF(0, 0, 180, 40));
        bind(notes, kit::ValueBinding, QStringLiteral("notes"));
        nameUndoOfEdits(notes, placeholder);
        bindHiddenOf(notes, QStringLiteral("notes"), true);
        view->addSubview(notes);
    }
    // One layout pass after the last row is enough, since nothing above reads the position of a
    // row.
    view->doLayout();
    return view;
}

// May be called any number of times. It does nothing without a pop-up, without a document, or when
// the pop-up already lists this document's sectors; a different document binds the content anew.
void RVSidebarInstrumentDetailsController::bindSectors()
{
    if (!sectorPopUp_)
        return;
    RVDocument *document = sidebarDocument();
    // The weak reference yields null once the remembered document is gone. The document at hand is
    // not null at this point, so the two differ and the binding is made again.
    if (!document || document == sectorsBoundTo_.lock().get())
        return;
    sectorsBoundTo_ = document;
    // Bound to the arranged objects of the document's own controller, so the menu follows its
    // order and its changes.
    bind(sectorPopUp_.data(), u"content", document->sectorArrayController(), QStringLiteral("arrangedObjects"));
}

// Before the view exists there is no pop-up to fill, and makeDetailView() will call bindSectors()
// itself.
void RVSidebarInstrumentDetailsController::willActivate()
{
    RVSidebarDetailsController::willActivate();
    // The sectors are the document's; the list may have been given one only now.
    if (isViewLoaded())
        bindSectors();
}
