/*
 * Runs the two-page sheet that sells a long holding or covers a short one, as a new closing or an
 * edited one. A factory function presets the trade from the instrument, portfolio and stored
 * default method, or from the edited transaction. Page 1 changes these values by key; Next checks
 * them, spreads the quantity over the open lots and turns to page 2 with the lots and totals. OK
 * checks again and writes the closing. Quantities are unsigned inside the sheet and get their sign
 * on writing. The window follows the sheet through observations of its keys, so changes must send
 * their notices.
 */
#include "RVClosingTransactionSheetController.h"

#include "RVSheetForm.h"
#include "RVTransactionPresets.h"

#include "gui/RVFormatterController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/RVInstrument.h"
#include "model/RVLotChain.h"
#include "model/RVPortfolio.h"
#include "model/RVQuote.h"
#include "model/RVTransactions.h"

#include "foundation/RVLog.h"

#include "kit/ui/KeptWith.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/NumberFormatter.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Binding.h"
#include "kit/ui/PopUpButton.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using kit::Decimal;
using kit::Value;

namespace {

using RVSheetForm::assertMainThread;
using RVSheetForm::label;

// Reads the currency by key, so one function serves instruments and portfolios alike. A null
// object or a value that is not a string gives the empty string.
QString currencyOf(const kit::Object *object)
{
    if (!object)
        return QString();
    const Value value = object->valueForKey(u"currency");
    return value.isString() ? value.toString() : QString();
}

// An absent number becomes an empty Value, so that setting it by key clears the field.
Value optionalValue(const std::optional<Decimal> &value) { return value ? Value(*value) : Value(); }

} // namespace

// The dependent keys carry a change onward: a new commission announces costBasis and proceeds, and
// through them gain, which is what the window observes. The four keys with manual notification are
// announced by their own methods here, so a new place that changes one of them must send the
// will/did pair itself. setPortfolio sends none, so callers that need the rate to follow set the
// portfolio by key.
KIT_CLASS(RVClosingTransactionSheetController, RVTransactionSheetController)
{
    using C = RVClosingTransactionSheetController;
    cls.property("portfolio", &C::portfolio, &C::setPortfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("mode", [](const C &c) { return int(c.mode()); })
        .property("quantity", &C::quantity_, true)
        .property("pricePerShare", &C::pricePerShare_, true)
        .property("exchangeRate", &C::exchangeRate_, true)
        .property("commission", &C::commission_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("costBasisMethod", &C::costBasisMethod, &C::setCostBasisMethod)
        .property("lots", &C::lotDictionaries)
        .property("openAmount", &C::openAmount)
        .property("page", &C::page)
        .property("currency", &C::currency)
        .property("shouldHideExchangeRateField", &C::shouldHideExchangeRateField)
        .property("exchangeRateFieldOkay", &C::exchangeRateFieldOkay)
        .property("shouldHidePortfolioPopUpButton", &C::shouldHidePortfolioPopUpButton)
        .property("title", &C::title)
        .property("closeAmount", &C::closeAmount)
        .property("costBasis", &C::costBasis)
        .property("proceeds", &C::proceeds)
        .property("gain", &C::gain)
        .property("maxQuantity", &C::maxQuantity)
        .property("specificIdentification", &C::specificIdentification)
        .property("costBasisMethodEnabled", &C::costBasisMethodEnabled)
        .manualChangeNotification({"costBasisMethod", "lots", "openAmount", "page"})
        .dependentKey("currency", {"portfolio"})
        .dependentKey("shouldHideExchangeRateField", {"portfolio"})
        .dependentKey("exchangeRateFieldOkay", {"portfolio", "exchangeRate"})
        .dependentKey("maxQuantity", {"date", "portfolio"})
        .dependentKey("closeAmount", {"quantity", "pricePerShare", "exchangeRate"})
        .dependentKey("proceeds", {"openAmount", "closeAmount", "commission"})
        .dependentKey("costBasis", {"openAmount", "closeAmount", "commission"})
        .dependentKey("gain", {"costBasis", "proceeds"})
        .dependentKey("specificIdentification", {"costBasisMethod", "lots"})
        .dependentKey("costBasisMethodEnabled", {"lots"});
}

RVClosingTransactionSheetController::RVClosingTransactionSheetController() = default;
RVClosingTransactionSheetController::~RVClosingTransactionSheetController() = default;

// Presets a new closing of the whole position held now, at the current price. Gives null without
// an instrument or a portfolio; sheetWithTransaction relies on that and then overwrites the
// presets.
kit::Ref<RVClosingTransactionSheetController> RVClosingTransactionSheetController::sheetWithInstrument(
    RVManagedObject *instrument, RVPortfolio *portfolio, Mode mode)
{
    assertMainThread();
    if (!instrument || !portfolio)
        return nullptr;
    kit::Ref<RVClosingTransactionSheetController> sheet = kit::make<RVClosingTransactionSheetController>();
    sheet->instrument_ = instrument;
    sheet->portfolio_ = portfolio;
    sheet->mode_ = mode;
    // An instrument without quotes, or without a current one, leaves the price empty for the user
    // to fill in.
    if (const auto *quoted = dynamic_cast<RVQuoteClient *>(instrument)) {
        if (const RVQuote *quote = quoted->currentQuote())
            sheet->pricePerShare_ = quote->price();
    }
    const kit::Date now = kit::Date::now();
    sheet->date_ = now;
    // Both quantities are used as counts without a sign; the mode alone says whether they are long
    // or short.
    sheet->quantity_ = mode == ShortCover ? portfolio->shortQuantityForInstrument(instrument, now)
                                          : portfolio->longQuantityForInstrument(instrument, now);
    // The stored default is outside input: a code the model does not know is first in, first out.
    qint64 method = kit::UserDefaults::standard().integerForKey(QStringLiteral("DefaultCostBasisMethod"));
    // The check takes FIFO and ID as the lowest and highest codes. A method added to the model
    // outside that range would be turned into FIFO here.
    if (method < RVLotChain::FIFO || method > RVLotChain::ID) {
        RV_LOG_ERROR("%s: DefaultCostBasisMethod %@ is not a cost-basis method; using first in, first out", Q_FUNC_INFO,
                     Value(method));
        method = RVLotChain::FIFO;
    }
    // Comes after the portfolio, date and quantity are set, because a changed method goes on to
    // calculateLots, which reads all three.
    sheet->setCostBasisMethod(int(method));
    // Called by hand for the first portfolio, since the observation below is not in place yet.
    sheet->updateExchangeRate();
    // Another portfolio may need another rate.
    RVClosingTransactionSheetController *self = sheet.get();
    // The key depends on the portfolio, so a portfolio set by key ends up here. The sheet holds
    // this observation itself, so the lambda takes a bare pointer; a strong reference would make
    // the sheet keep itself alive.
    sheet->hideObservation_ = sheet->observe(u"shouldHideExchangeRateField", kit::ObservingNew, self,
                                             [self](const kit::Change &) { self->updateExchangeRate(); });
    return sheet;
}

// Opens an existing closing for editing by building the preset sheet first and then replacing its
// values. Transfers get no sheet, nor does a closing whose instrument or portfolio is missing.
kit::Ref<RVClosingTransactionSheetController> RVClosingTransactionSheetController::sheetWithTransaction(
    RVClosingTransaction *transaction)
{
    if (!transaction || transaction->isTransfer())
        return nullptr;
    const std::optional<Decimal> quantity = transaction->quantity();
    // The stored sign tells the mode: -50 is a sale of 50, +50 covers 50 short. A closing without
    // a quantity opens as a cover.
    const Mode mode = quantity && quantity->sign() < 0 ? Sell : ShortCover;
    kit::Ref<RVClosingTransactionSheetController> sheet =
        sheetWithInstrument(dynamic_cast<RVManagedObject *>(transaction->instrument()), transaction->portfolio(), mode);
    if (!sheet)
        return nullptr;
    // Set before the lots are made again below, because calculateLots looks at the edited
    // closing's own date.
    sheet->editedTransaction_ = transaction;
    // The stored values win over the presets.
    sheet->exchangeRate_ = transaction->exchangeRate();
    // The members are written directly, without change notices, as the sheet gets its window only
    // after this function returns.
    sheet->pricePerShare_ = transaction->pricePerShare();
    sheet->date_ = transaction->date();
    sheet->notes_ = transaction->notes();
    sheet->commission_ = transaction->commission();
    // The field shows the bare count; okPressed puts the sign back according to the mode.
    sheet->quantity_ = quantity ? std::optional<Decimal>(quantity->abs()) : std::nullopt;
    const int method = transaction->costBasisMethod();
    // setCostBasisMethod returns early for an unchanged code, and the lots would then still be
    // those of the preset quantity and date. So the same method needs the direct call.
    if (method == sheet->costBasisMethod_)
        sheet->calculateLots();
    else
        sheet->setCostBasisMethod(method);
    return sheet;
}

RVClosingTransactionSheetController *RVClosingTransactionSheetController::runSellSheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, Sell));
}

RVClosingTransactionSheetController *RVClosingTransactionSheetController::runShortCoverSheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, ShortCover));
}

RVClosingTransactionSheetController *RVClosingTransactionSheetController::runSheetWithWindow(
    QWidget *window, RVClosingTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// The portfolio is held weakly and this is null once it is gone. Callers must take null;
// calculateLots then makes no lots and maxQuantity gives no maximum.
RVPortfolio *RVClosingTransactionSheetController::portfolio() const { return portfolio_.lock().get(); }

// Makes the lots anew for the other portfolio but does not touch the quantity. The pop-up's
// handler lowers that afterwards.
void RVClosingTransactionSheetController::setPortfolio(RVPortfolio *portfolio)
{
    portfolio_ = portfolio;
    calculateLots();
}

RVManagedObject *RVClosingTransactionSheetController::instrument() const
{
    return dynamic_cast<RVManagedObject *>(instrument_.get());
}

// Null means that the sheet makes a new closing. The rest of the class tells creating from editing
// by this.
RVClosingTransaction *RVClosingTransactionSheetController::editedTransaction() const
{
    return dynamic_cast<RVClosingTransaction *>(editedTransaction_.get());
}

// The edited closing's trade currency goes in first, or an empty string for a new closing; the
// choice among the three is left to RVTransactionPresets.
QString RVClosingTransactionSheetController::currency() const
{
    const RVClosingTransaction *edited = editedTransaction();
    return RVTransactionPresets::tradeCurrency(edited ? edited->tradeCurrency() : QString(), currencyOf(instrument()),
                                               currencyOf(portfolio()));
}

bool RVClosingTransactionSheetController::shouldHideExchangeRateField() const
{
    // A closing is in the instrument's own currency.
    return RVTransactionPresets::shouldHideExchangeRateField(currencyOf(instrument()), currencyOf(portfolio()));
}

// A hidden field counts as filled in, since the user has no way to correct it.
bool RVClosingTransactionSheetController::exchangeRateFieldOkay() const
{
    return shouldHideExchangeRateField() || RVSheetForm::isNumber(exchangeRate_);
}

QString RVClosingTransactionSheetController::title() const
{
    const QString name = instrument() ? instrument()->valueForKey(u"name").toString() : QString();
    return kit::format(label(mode_ == ShortCover ? "Short Cover %@" : "Sell %@"), name);
}

// The trade's value without commission: 10 shares at 25 with a rate of 1.2 give 300. A missing
// price or quantity gives 0 and not an empty result, so the totals show a number while the fields
// are being filled in.
std::optional<Decimal> RVClosingTransactionSheetController::closeAmount() const
{
    if (!RVSheetForm::isNumber(pricePerShare_) || !RVSheetForm::isNumber(quantity_))
        return Decimal(0);
    Decimal amount = *quantity_ * *pricePerShare_;
    // A missing rate counts as 1, leaving the amount unconverted.
    if (RVSheetForm::isNumber(exchangeRate_))
        amount = amount * *exchangeRate_;
    return amount;
}

// What the position cost. For a sale that is the cost of the lots taken; for a cover it is what
// buying back costs, commission added: 10 at 20 with a commission of 5 make 205.
std::optional<Decimal> RVClosingTransactionSheetController::costBasis() const
{
    if (mode_ == Sell)
        return openAmount_;
    const std::optional<Decimal> close = closeAmount();
    if (!close)
        return std::nullopt;
    return *close + (RVSheetForm::isNumber(commission_) ? *commission_ : Decimal(0));
}

// The mirror of costBasis. A sale brings its amount less commission, so 10 at 20 with a commission
// of 5 bring 195; a cover's proceeds came in with the short sale and are the lots' openAmount_.
std::optional<Decimal> RVClosingTransactionSheetController::proceeds() const
{
    if (mode_ == ShortCover)
        return openAmount_;
    const std::optional<Decimal> close = closeAmount();
    if (!close)
        return std::nullopt;
    return *close - (RVSheetForm::isNumber(commission_) ? *commission_ : Decimal(0));
}

// One formula does for both modes, because costBasis and proceeds have already swapped their
// sources. A short sale that brought 300 and is covered for 205 gains 95.
std::optional<Decimal> RVClosingTransactionSheetController::gain() const
{
    const std::optional<Decimal> basis = costBasis();
    const std::optional<Decimal> received = proceeds();
    if (!basis || !received)
        return std::nullopt;
    return *received - *basis;
}

// The most that can be closed is the lower of what is held at the closing's date and what is left
// after all transactions, later ones included. With 100 held at the date and 60 of them sold
// later, only 40 can still be closed. Without a portfolio, an instrument or a date there is no
// maximum.
std::optional<Decimal> RVClosingTransactionSheetController::maxQuantity() const
{
    RVPortfolio *target = portfolio();
    RVManagedObject *traded = instrument();
    if (!target || !traded || !date_)
        return std::nullopt;
    const bool cover = mode_ == ShortCover;
    auto held = [&](const kit::Date &before) {
        return cover ? target->shortQuantityForInstrument(traded, before)
                     : target->longQuantityForInstrument(traded, before);
    };
    const std::optional<Decimal> atDate = held(*date_);
    std::optional<Decimal> overall = held(kit::Date::distantFuture());
    if (!atDate || !overall)
        return std::nullopt;
    // What the edited closing itself took is there for it again.
    if (const RVClosingTransaction *edited = editedTransaction()) {
        // Sales are stored negative and covers positive, hence the two signs. If 40 are left
        // overall and the edited sale took 30, 40 - (-30) gives 70.
        if (const std::optional<Decimal> taken = edited->quantity(); taken && !taken->isNaN())
            overall = cover ? *overall + *taken : *overall - *taken;
    }
    return std::min(*atDate, *overall);
}

// Lowers the quantity and never raises it: 120 typed against a maximum of 100 becomes 100, while
// 80 stays. Setting it by key lets the observers follow. A maximum of 0 gives a quantity of 0,
// which validate then refuses.
void RVClosingTransactionSheetController::lowerQuantityToMaximum()
{
    const std::optional<Decimal> most = maxQuantity();
    if (most && RVSheetForm::isNumber(quantity_) && *quantity_ > *most)
        setValueForKey(Value(*most), u"quantity");
}

// With a single lot there is nothing to choose, so its cell stays read-only even under this
// method.
bool RVClosingTransactionSheetController::specificIdentification() const
{
    return costBasisMethod_ == RVLotChain::ID && lots_.size() > 1;
}

// An unchanged code returns before calculateLots, which keeps the sell quantities typed into the
// lots.
void RVClosingTransactionSheetController::setCostBasisMethod(int method)
{
    if (method == costBasisMethod_)
        return;
    willChangeValueForKey(u"costBasisMethod");
    costBasisMethod_ = method;
    didChangeValueForKey(u"costBasisMethod");
    // The method decides both the order of the lots and, for the average method, their cost per
    // share, so the rows are built from scratch.
    calculateLots();
}

// Builds a new array at each call for readers that go by key; changing it does not change lots_.
// Typed quantities go in through setSellQuantityOfLot.
kit::Array RVClosingTransactionSheetController::lotDictionaries() const
{
    kit::Array rows;
    for (const LotRow &row : lots_) {
        kit::Dictionary d;
        d.insert(Value("quantity"), Value(row.quantity));
        d.insert(Value("pricePerShare"), Value(row.pricePerShare));
        d.insert(Value("costPerShare"), Value(row.costPerShare));
        d.insert(Value("date"), Value(row.date));
        d.insert(Value("cost"), Value(row.cost));
        d.insert(Value("openingTransaction"), Value(row.openingTransaction));
        d.insert(Value("sellQuantity"), Value(row.sellQuantity));
        d.insert(Value("costBasis"), Value(row.costBasis));
        rows.push_back(Value(std::move(d)));
    }
    return rows;
}

// Reads the open lots of the right side, puts them in the order of the method and fills them one
// after the other until the quantity is used up. A quantity of 120 over lots of 100 and 50 takes
// 100 and 20. Sell quantities typed before are lost, as every row is new.
void RVClosingTransactionSheetController::calculateLots()
{
    // An empty or zero quantity leaves the earlier lots standing. The return comes before
    // willChangeValueForKey, so that no notice is left without its partner.
    if (!RVSheetForm::isNumber(quantity_) || quantity_->isZero())
        return;
    RVPortfolio *target = portfolio();
    RVManagedObject *traded = instrument();
    willChangeValueForKey(u"lots");
    std::vector<LotRow> rows;
    // Without a portfolio, an instrument or a date the rows stay empty and replace the old ones.
    if (target && traded && date_) {
        kit::Date before = *date_;
        // An edited closing has already taken its shares from the lots. Reading them no later than
        // its stored date keeps that from counting against it, even when the user moves the date
        // forward. If the date is moved back, the earlier new date holds.
        if (const RVClosingTransaction *edited = editedTransaction())
            before = before.earlierDate(edited->date());
        RVLotChain::LotSet open = target->openLotsForInstrument(traded, before).value_or(RVLotChain::LotSet());
        RVLotChain::LotSet candidates;
        for (const kit::Ref<RVLot> &lot : open) {
            // okPressed can name a lot only by an RVOpeningTransaction, so lots opened by anything
            // else are not offered.
            if (!dynamic_cast<RVOpeningTransaction *>(lot->openingTransaction().get()))
                continue;
            // Long lots are positive and short lots negative. A lot of zero matches neither, which
            // also keeps the share total of the average below from being zero.
            if (lot->quantity().sign() != (mode_ == ShortCover ? -1 : 1))
                continue;
            candidates.push_back(lot);
        }
        // The order the model's closing takes them in.
        RVLotChain::orderLotsForClosing(candidates, costBasisMethod_);
        for (const kit::Ref<RVLot> &lot : candidates) {
            LotRow row;
            // From here on the rows hold bare counts; the sign comes back in okPressed.
            row.quantity = lot->quantity().abs();
            row.pricePerShare = lot->pricePerShare();
            row.costPerShare = lot->costPerShare();
            row.date = lot->date();
            row.cost = lot->cost();
            row.openingTransaction = lot->openingTransaction();
            rows.push_back(std::move(row));
        }
        // All rows get one common cost per share, over every candidate and not just the lots that
        // will be taken. Lots of 100 costing 1000 and 50 costing 800 give 1800 / 150 = 12 for
        // both.
        if (costBasisMethod_ == RVLotChain::AVG && !rows.empty()) {
            Decimal cost;
            Decimal shares;
            for (const LotRow &row : rows) {
                cost += row.cost;
                shares += row.quantity;
            }
            // The share counts have lost their sign but the costs are as the lots gave them, so
            // the sign of the quotient is dropped.
            const Decimal average = (cost / shares).abs();
            for (LotRow &row : rows)
                row.costPerShare = average;
        }
        // Anything beyond the lots' total stays unassigned: 200 over lots of 100 and 50 fills both
        // and leaves 50 over.
        Decimal remaining = *quantity_;
        for (LotRow &row : rows) {
            // Once nothing remains, the later rows come through this branch too and get 0.
            if (remaining <= row.quantity) {
                row.sellQuantity = remaining;
                remaining = Decimal(0);
            } else {
                row.sellQuantity = row.quantity;
                remaining = remaining - row.quantity;
            }
        }
    }
    // The cost basis is brought up to date before the lots are announced, so an observer of the
    // lots finds rows, cost bases and openAmount in agreement.
    lots_ = std::move(rows);
    updateCostBasis();
    didChangeValueForKey(u"lots");
}

// Must follow each change of a row's sell quantity or cost per share. 100 at 10 and 20 at 16 give
// 1000 + 320 = 1320 as openAmount, and its notice carries on to costBasis, proceeds and gain.
void RVClosingTransactionSheetController::updateCostBasis()
{
    willChangeValueForKey(u"openAmount");
    Decimal sum;
    for (LotRow &row : lots_) {
        row.costBasis = row.sellQuantity * row.costPerShare;
        sum += row.costBasis;
    }
    openAmount_ = sum;
    didChangeValueForKey(u"openAmount");
}

// Takes a typed sell quantity and shifts the difference to the other lots, so that the sum stays
// at the closing's quantity as far as they have room. With 120 to sell from lots of 100, 50 and
// 80, taken as 100, 20 and 0, typing 60 in the first leaves 40 to place: the second fills up to 50
// and the third gets 10.
void RVClosingTransactionSheetController::setSellQuantityOfLot(int row, const std::optional<Decimal> &typed)
{
    const int n = int(lots_.size());
    // The table calls this from a timer, by which time the lots may have been made anew with fewer
    // rows; a row out of range is ignored.
    if (row < 0 || row >= n || !RVSheetForm::isNumber(quantity_))
        return;
    // The notice goes out even when the number ends up unchanged, because the table is refilled on
    // it and must show the accepted quantity in place of the typed text.
    willChangeValueForKey(u"lots");
    LotRow &edited = lots_[std::size_t(row)];
    // Empty, unreadable and negative input all count as 0.
    Decimal cell = RVSheetForm::isNumber(typed) && typed->sign() > 0 ? *typed : Decimal(0);
    // No cell takes more than the closing's quantity, nor more than its own lot holds.
    cell = std::min({cell, *quantity_, edited.quantity});
    edited.sellQuantity = cell;
    Decimal sum;
    for (const LotRow &r : lots_)
        sum += r.sellQuantity;
    // Positive when shares still need a lot, negative when too many are assigned. Typing 50 in the
    // second lot of 100, 20 and 0 makes the sum 150 and the remainder -30: the third has nothing
    // to give and the first drops to 70.
    Decimal remainder = *quantity_ - sum;
    // Starts at the lot after the edited one and wraps round. Stopping at n - 1 steps leaves the
    // edited lot out, so the typed value stands.
    for (int k = 1; k < n; ++k) {
        LotRow &other = lots_[std::size_t((row + k) % n)];
        const Decimal room = other.quantity - other.sellQuantity;
        // The lot takes all it can hold and passes the rest on. A negative remainder does not come
        // here, since the room is not below zero.
        if (remainder >= room) {
            other.sellQuantity = other.quantity;
            remainder = remainder - room;
        } else {
            const Decimal s = other.sellQuantity + remainder;
            // The lot cannot give back as much as is asked; it goes to 0 and the shortfall, still
            // negative, moves to the next lot.
            if (s.sign() < 0) {
                other.sellQuantity = Decimal(0);
                remainder = s;
            } else {
                other.sellQuantity = s;
                remainder = Decimal(0);
            }
        }
    }
    updateCostBasis();
    didChangeValueForKey(u"lots");
}

// Replaces the rate even when the user has typed one, because a typed rate belonged to the earlier
// pair of currencies. When the presets give no rate, the field is cleared.
void RVClosingTransactionSheetController::updateExchangeRate()
{
    const RVManagedObject *traded = instrument();
    const std::optional<Decimal> rate = RVTransactionPresets::exchangeRate(
        currencyOf(instrument()), currencyOf(portfolio()), traded ? traded->managedObjectContext() : nullptr);
    setValueForKey(optionalValue(rate), u"exchangeRate");
}

// Hands the current values, the commission among them, to the preset rules and writes back what
// they return. It runs after an edit in a number field, so the commission can follow the quantity
// and the price.
void RVClosingTransactionSheetController::presetCommission()
{
    RVTransactionPresets::CommissionInput input;
    input.quantity = quantity_;
    input.pricePerShare = pricePerShare_;
    input.exchangeRate = exchangeRate_;
    input.commission = commission_;
    input.exchangeRateFieldShown = !shouldHideExchangeRateField();
    input.isShort = mode_ == ShortCover;
    input.native = RVTransactionPresets::isNativeTrade(RVTransactionPresets::Side::Closing, currencyOf(instrument()),
                                                       currencyOf(portfolio()));
    // No preset leaves the commission as it stands.
    if (const std::optional<Decimal> preset = RVTransactionPresets::commission(input))
        setValueForKey(Value(*preset), u"commission");
}

// The key passed with each check tells the caller which field the message belongs to. The exchange
// rate is checked only while its field shows; a price of 0 and an empty commission pass.
bool RVClosingTransactionSheetController::validate(QString *message, QString *field) const
{
    return RVSheetForm::Checks(message, field)
        .aboveZero("quantity", quantity_, "The quantity must be a number above zero.")
        .zeroOrMore("pricePerShare", pricePerShare_, "The price must be a number of zero or more.")
        .aboveZero("exchangeRate", exchangeRate_, "The exchange rate must be a number above zero.",
                   !shouldHideExchangeRateField())
        .emptyOrZeroOrMore("commission", commission_, "The commission must be a number of zero or more.")
        .dateAndPortfolio(date_.has_value(), portfolio());
}

// The order matters: text still in an editor is committed first, then the quantity is lowered to
// the maximum, and then the values are checked. Too high a quantity is thus corrected silently and
// is not reported as an error.
bool RVClosingTransactionSheetController::commitAndCheck()
{
    QString error;
    // A sheet without a window has no editors to commit and goes straight to the checks.
    if (window() && !kit::commitEditing(window(), &error)) {
        presentCommitError(error);
        return false;
    }
    lowerQuantityToMaximum();
    QString field;
    if (!validate(&error, &field)) {
        // The fields that validate names are on page 1, so that page must be showing before the
        // error is presented.
        if (page_ != 1)
            backButtonPressed();
        presentValidationError(error, field);
        return false;
    }
    return true;
}

// Serves as Next on page 1 and as OK on page 2, where the same button carries the other title.
void RVClosingTransactionSheetController::nextButtonPressed()
{
    assertMainThread();
    if (page_ == 2) {
        okPressed();
        return;
    }
    if (!commitAndCheck())
        return;
    // A new quantity or date does not remake the lots by itself, so this is done here. Going back
    // and pressing Next again therefore also discards sell quantities typed earlier.
    calculateLots();
    // The page changes after the lots are made, because its observer asks specificIdentification,
    // which depends on their number.
    willChangeValueForKey(u"page");
    page_ = 2;
    didChangeValueForKey(u"page");
}

// Leaves fields and lots as they are; commitAndCheck also uses it to bring a faulty field into
// view.
void RVClosingTransactionSheetController::backButtonPressed()
{
    willChangeValueForKey(u"page");
    page_ = 1;
    didChangeValueForKey(u"page");
}

// Checks everything again, since page 2 has editable cells too, and writes the closing once the
// sheet has agreed to end. New and edited closings share one commit, the specific lots included.
void RVClosingTransactionSheetController::okPressed()
{
    assertMainThread();
    if (!commitAndCheck() || !commitValidateAndEnd())
        return;

    // The checks above have made sure that quantity_ holds a number above zero. A sale of 50 is
    // stored as -50, a cover as +50, the signs sheetWithTransaction reads back.
    const Decimal signedQuantity = mode_ == Sell ? quantity_->negate() : *quantity_;
    // Strong references keep the portfolio, the instrument and the closing alive through the
    // commit; the sheet itself holds the portfolio only weakly.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    kit::Ref<RVClosingTransaction> closing(editedTransaction());
    commitTransaction(target.get(), closing ? kit::localized("Transaction Edit") : kit::localized("Transaction"), [&] {
        if (closing) {
            closing->setPricePerShare(pricePerShare_);
            closing->setCommission(commission_);
            closing->setExchangeRate(exchangeRate_);
            closing->setDate(*date_);
            closing->setNotes(notes_);
            closing->setCostBasisMethod(costBasisMethod_);
            closing->setQuantity(signedQuantity);
            // Called when all the attributes are in place, as the values derived from them must
            // not mix old and new ones.
            closing->calculateTransientValues();
        } else {
            closing = RVClosingTransaction::closingTransactionWithPortfolio(target.get(), instrument(), signedQuantity,
                                                                            *pricePerShare_, exchangeRate_, commission_,
                                                                            *date_, costBasisMethod_, false, notes_);
        }
        // The lots chosen on page 2 with Specific Lot Identification, signed like their lots.
        std::vector<std::pair<RVOpeningTransaction *, Decimal>> specifiers;
        // With any other method the list stays empty and is passed to the closing all the same.
        if (costBasisMethod_ == RVLotChain::ID) {
            for (const LotRow &row : lots_) {
                auto *opening = dynamic_cast<RVOpeningTransaction *>(row.openingTransaction.get());
                // Lots from which nothing is taken are left out. The sign is the lot's and so the
                // opposite of the closing's: covering 20 stores +20 in the closing and -20 for the
                // short lot.
                if (opening && row.sellQuantity.sign() > 0)
                    specifiers.emplace_back(opening,
                                            mode_ == ShortCover ? row.sellQuantity.negate() : row.sellQuantity);
            }
        }
        closing->setSpecificLots(specifiers);
    });
}

// ---- The window ----

namespace {

// The header labels and the cells of fillLotTable are listed in this order, and the table is made
// with five columns; a change here must be made in all of them.
enum LotColumn { DateColumn = 0, QuantityColumn, CostPerShareColumn, SellQuantityColumn, CostBasisColumn };

// An absent number gives an empty cell; one the formatter cannot write falls back to its plain
// decimal text.
QString text(const std::shared_ptr<kit::NumberFormatter> &formatter, const std::optional<Decimal> &value)
{
    if (!value)
        return QString();
    return formatter->stringForObjectValue(Value(*value)).value_or(value->toString());
}

// Tab out of a sell-quantity cell goes on to the next lot's cell.
class SellQuantityDelegate : public QStyledItemDelegate
{
public:
    // The table is also the delegate's parent and deletes it, since setting a delegate on a view
    // does not hand over ownership.
    explicit SellQuantityDelegate(QTableWidget *table) : QStyledItemDelegate(table), table_(table) { }

protected:
    // Handles Tab and Backtab itself, because the standard handling would move on to the
    // neighbouring cell and not to the same column of the next lot.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QWidget *>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                const int rows = table_->rowCount();
                const int row = table_->currentRow();
                // Committing changes the item, which makes the sheet spread the quantities and
                // refill the table. The row numbers are read before this for that reason.
                Q_EMIT commitData(editor);
                Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
                if (rows > 0) {
                    // Wraps at both ends. Adding rows - 1 steps back by one without going
                    // negative: Backtab in row 0 of 3 gives (0 + 2) % 3 = 2.
                    const int next = (row + (key->key() == Qt::Key_Tab ? 1 : rows - 1)) % rows;
                    QPointer<QTableWidget> table(table_);
                    QTimer::singleShot(0, table_, [table, next] {
                        if (!table)
                            return;
                        table->setFocus();
                        // The item is looked up when the timer fires and not earlier, as a refill
                        // replaces the table's items and an older pointer would dangle.
                        if (QTableWidgetItem *item = table->item(next, SellQuantityColumn)) {
                            table->setCurrentItem(item);
                            table->editItem(item);
                        }
                    });
                }
                // Reports the key as handled, so that the base class does not commit and close the
                // editor a second time.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    QTableWidget *table_;
};

// Adds the sheet's follow-up to the common number field. The quantity is lowered to the maximum
// before the commission is preset, so that the commission is worked out from the quantity that
// stands. The weak reference keeps the field from holding the sheet alive.
QLineEdit *numberField(QWidget *parent, const char *key, const std::shared_ptr<kit::NumberFormatter> &formatter,
                       RVClosingTransactionSheetController &sheet)
{
    kit::WeakRef<RVClosingTransactionSheetController> weak(&sheet);
    const bool isQuantity = qstrcmp(key, "quantity") == 0;
    return RVSheetForm::numberField(parent, key, formatter, sheet, [weak, isQuantity] {
        if (const kit::Ref<RVClosingTransactionSheetController> controller = weak.lock()) {
            if (isQuantity)
                controller->lowerQuantityToMaximum();
            controller->presetCommission();
        }
    });
}

// Rebuilds every row from the sheet; the table keeps no data of its own.
void fillLotTable(QTableWidget *table, RVClosingTransactionSheetController &sheet)
{
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    // Filling the cells would otherwise emit itemChanged, which passes the text to the sheet as
    // typed input and leads to another refill.
    const QSignalBlocker quiet(table);
    const std::vector<RVClosingTransactionSheetController::LotRow> &rows = sheet.lots();
    table->setRowCount(int(rows.size()));
    const bool editable = sheet.specificIdentification();
    for (int i = 0; i < int(rows.size()); ++i) {
        const auto &row = rows[std::size_t(i)];
        const QString cells[] = {
            formatters.dateFormatter()->stringForObjectValue(Value(row.date)).value_or(QString()),
            text(formatters.quantityFormatter(), row.quantity),
            text(formatters.priceFormatter(), row.costPerShare),
            text(formatters.quantityFormatter(), row.sellQuantity),
            text(formatters.amountFormatter(), row.costBasis),
        };
        for (int column = 0; column < 5; ++column) {
            // The table takes ownership of the item and deletes the one it replaces.
            auto *item = new QTableWidgetItem(cells[column]);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            // A sell quantity can be typed only with specific identification and more than one
            // lot; with the other methods the order of the lots decides.
            if (column == SellQuantityColumn && editable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            if (column != DateColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(i, column, item);
        }
    }
}

// What the sheet's window is made of, for the sections that fill it and the observations that
// follow the sheet's keys.
struct ClosingSheetParts
{
    // These pointers are borrowed: the widgets belong to their Qt parents in the window. The
    // struct is copied into an observer, so it must be filled in completely before followSheet
    // runs.
    QStackedWidget *pages = nullptr;
    QWidget *tradePage = nullptr;
    QFormLayout *form = nullptr;
    QLineEdit *rate = nullptr;
    QWidget *lotsPage = nullptr;
    QTableWidget *table = nullptr;
    // Set by buildLotsPage and called again whenever the lots or the gain change.
    std::function<void()> showTotals;
    QPushButton *back = nullptr;
    QPushButton *next = nullptr;
};

// Page 1: the trade's fields.
void buildTradePage(RVClosingTransactionSheetController &sheet, ClosingSheetParts &parts)
{
    RVClosingTransactionSheetController *self = &sheet;
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    QWidget *trade = parts.tradePage;
    QFormLayout *form = parts.form;
    if (!sheet.shouldHidePortfolioPopUpButton()) {
        kit::PopUpButton *portfolios = RVSheetForm::portfolioPopUp(
            trade, sheet.portfolioMenu, sheet.portfolio(), sheet, [self](RVPortfolio *chosen) {
                // Setting by key makes the exchange rate and its row follow. The quantity is
                // lowered afterwards, as the new portfolio may hold less; Next then makes the lots
                // for the final quantity.
                self->setValueForKey(Value(chosen), u"portfolio");
                self->lowerQuantityToMaximum();
            });
        form->addRow(label("Portfolio:"), portfolios);
    }
    form->addRow(label("Quantity:"), numberField(trade, "quantity", formatters.quantityFormatter(), sheet));
    form->addRow(label("Price:"), numberField(trade, "pricePerShare", formatters.priceFormatter(), sheet));
    parts.rate = numberField(trade, "exchangeRate", formatters.exchangeRateFormatter(), sheet);
    form->addRow(label("Exchange Rate:"), parts.rate);
    form->addRow(label("Commission:"), numberField(trade, "commission", formatters.amountFormatter(), sheet));
    form->addRow(label("Date:"), RVSheetForm::dateField(trade, sheet));
    auto *method = new QComboBox(trade);
    method->setObjectName(QStringLiteral("costBasisMethod"));
    // The cost-basis methods by code; each name says which lots go first.
    for (int code = RVLotChain::FIFO; code <= RVLotChain::ID; ++code)
        method->addItem(RVLotChain::localizedCostBasisMethodName(code));
    // The binding takes the item's index as the method's code, so the codes must run from 0
    // without gaps and the items must be added in code order.
    kit::bind(method, kit::SelectedIndexBinding, &sheet, u"costBasisMethod");
    form->addRow(label("Cost Basis Method:"), method);
    form->addRow(label("Notes:"), RVSheetForm::notesField(trade, sheet));
    // Sets the row's first state; later changes come through the observation in followSheet.
    form->setRowVisible(parts.rate, !sheet.shouldHideExchangeRateField());
    RVSheetForm::nameFieldsAfterLabels(form);
}

// Page 2: the lots and what the closing makes of them. A sell quantity typed into the table goes to
// the sheet, which refills the table.
void buildLotsPage(RVClosingTransactionSheetController &sheet, ClosingSheetParts &parts)
{
    RVClosingTransactionSheetController *self = &sheet;
    auto *lotsPage = new QWidget(parts.pages);
    lotsPage->setObjectName(QStringLiteral("lotsPage"));
    auto *lotsLayout = new QVBoxLayout(lotsPage);
    lotsLayout->setContentsMargins(0, 0, 0, 0);
    auto *table = new QTableWidget(0, 5, lotsPage);
    table->setObjectName(QStringLiteral("lots"));
    table->setAccessibleName(label("Lots"));
    // A cover closes short lots: what they carry is the short sale's proceeds, what it pays the cover's
    // cost; the columns and totals say so.
    const bool cover = sheet.mode() == RVClosingTransactionSheetController::ShortCover;
    if (cover)
        table->setHorizontalHeaderLabels({label("Date"), label("Quantity"), label("Proceeds/Share"),
                                          label("Cover Quantity"), label("Short Proceeds")});
    else
        table->setHorizontalHeaderLabels(
            {label("Date"), label("Quantity"), label("Cost/Share"), label("Sell Quantity"), label("Cost Basis")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setHighlightSections(false);
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // These triggers start an edit only in cells that fillLotTable has flagged as editable.
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    table->setItemDelegateForColumn(SellQuantityColumn, new SellQuantityDelegate(table));
    table->setMinimumHeight(140);
    lotsLayout->addWidget(table, 1);
    auto *totals = new QFormLayout();
    totals->setLabelAlignment(Qt::AlignRight);
    auto total = [&](const char *key, const char *title) {
        auto *value = new QLabel(lotsPage);
        value->setObjectName(QString::fromLatin1(key));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setAccessibleName(label(title));
        totals->addRow(label(title), value);
        return value;
    };
    QLabel *proceeds = total("proceeds", cover ? "Short Proceeds:" : "Proceeds:");
    QLabel *basis = total("costBasis", cover ? "Cover Cost:" : "Cost Basis:");
    QLabel *gain = total("gain", "Gain:");
    lotsLayout->addLayout(totals);
    parts.pages->addWidget(lotsPage);

    parts.lotsPage = lotsPage;
    parts.table = table;
    // The totals are worked out by the sheet at each call, so nothing here has to be kept in step.
    parts.showTotals = [self, proceeds, basis, gain] {
        const auto &amounts = RVFormatterController::sharedInstance().amountFormatter();
        proceeds->setText(text(amounts, self->proceeds()));
        basis->setText(text(amounts, self->costBasis()));
        gain->setText(text(amounts, self->gain()));
    };
    // The first fill is done by hand, because the observation of the lots is added later and
    // reports changes only.
    fillLotTable(table, sheet);
    parts.showTotals();
    kit::WeakRef<RVClosingTransactionSheetController> weak(self);
    QObject::connect(table, &QTableWidget::itemChanged, table, [weak, table](QTableWidgetItem *item) {
        if (item->column() != SellQuantityColumn)
            return;
        Value typed;
        QString error;
        const auto &quantities = RVFormatterController::sharedInstance().quantityFormatter();
        std::optional<Decimal> value;
        // Text that is not a number leaves the value empty, which setSellQuantityOfLot takes as 0.
        if (quantities->getObjectValue(&typed, item->text(), &error) && typed.isNumber())
            value = typed.toDecimal();
        // The row is kept in place of the item, because the refill deletes the item. Doing the
        // work from a timer keeps that from happening while the table is still inside this signal.
        const int row = item->row();
        // The table is refilled from the sheet at the end of this event.
        QTimer::singleShot(0, table, [weak, row, value] {
            if (const kit::Ref<RVClosingTransactionSheetController> sheet = weak.lock())
                sheet->setSellQuantityOfLot(row, value);
        });
    });
}

// The buttons: Cancel; Back (page 2 only); Next, which is OK on page 2.
void buildButtons(RVClosingTransactionSheetController &sheet, RVSheetWindow &window, QVBoxLayout *layout,
                  ClosingSheetParts &parts)
{
    auto *buttons = new QHBoxLayout();
    auto *cancel = new QPushButton(kit::localized("Cancel"), &window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *back = new QPushButton(label("Back"), &window);
    back->setObjectName(QStringLiteral("backButton"));
    // A push button in a dialog is auto-default unless told otherwise; without this, Return could
    // go to Back instead of Next.
    back->setAutoDefault(false);
    // The sheet opens on page 1; the page observer shows the button on page 2.
    back->hide();
    auto *next = new QPushButton(kit::localized("Next"), &window);
    next->setObjectName(QStringLiteral("nextButton"));
    next->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(back);
    buttons->addWidget(next);
    layout->addLayout(buttons);
    kit::WeakRef<RVClosingTransactionSheetController> weak(&sheet);
    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    QObject::connect(back, &QPushButton::clicked, back, [weak] {
        if (const kit::Ref<RVClosingTransactionSheetController> controller = weak.lock())
            controller->backButtonPressed();
    });
    QObject::connect(next, &QPushButton::clicked, next, [weak] {
        if (const kit::Ref<RVClosingTransactionSheetController> controller = weak.lock())
            controller->nextButtonPressed();
    });
    parts.back = back;
    parts.next = next;
}

// The window follows the sheet's keys: the exchange rate's row, the lots and their totals, the page.
void followSheet(RVClosingTransactionSheetController &sheet, RVSheetWindow &window, const ClosingSheetParts &parts)
{
    RVClosingTransactionSheetController *self = &sheet;
    std::vector<kit::Observation> observations;
    observations.push_back(sheet.observe(u"shouldHideExchangeRateField", kit::ObservingNew, self,
                                         [form = parts.form, rate = parts.rate, &window](const kit::Change &change) {
                                             // The key says whether to hide the row, hence the
                                             // negation. The window is then fitted to the changed
                                             // number of rows.
                                             form->setRowVisible(rate, !change.newValue.toBool());
                                             window.adjustSize();
                                         }));
    observations.push_back(
        sheet.observe(u"lots", kit::ObservingNew, self,
                      [self, table = parts.table, showTotals = parts.showTotals](const kit::Change &) {
                          // This also overwrites text the sheet has corrected, such as a quantity
                          // above what the lot holds.
                          fillLotTable(table, *self);
                          showTotals();
                      }));
    // The gain depends on costBasis and proceeds, and they on the quantity, price, rate and
    // commission, so this one observation keeps all three totals current.
    observations.push_back(sheet.observe(u"gain", kit::ObservingNew, self,
                                         [showTotals = parts.showTotals](const kit::Change &) { showTotals(); }));
    observations.push_back(sheet.observe(u"page", kit::ObservingNew, self, [self, parts](const kit::Change &change) {
        const bool lotsShown = change.newValue.toInt() == 2;
        parts.pages->setCurrentWidget(lotsShown ? parts.lotsPage : parts.tradePage);
        parts.back->setVisible(lotsShown);
        parts.next->setText(lotsShown ? kit::localized("OK") : kit::localized("Next"));
        // Puts the cursor straight into the first lot's sell quantity when there is something to
        // choose. It waits for the next pass, after the page has been switched and the button
        // texts set.
        if (lotsShown && self->specificIdentification()) {
            QPointer<QTableWidget> lots(parts.table);
            QTimer::singleShot(0, parts.table, [lots] {
                if (!lots)
                    return;
                lots->setFocus();
                if (QTableWidgetItem *item = lots->item(0, SellQuantityColumn)) {
                    lots->setCurrentItem(item);
                    lots->editItem(item);
                }
            });
        }
    }));
    // The lambdas hold bare pointers to the window and its widgets, so the observations must end
    // with the window; keeping them with it sees to that.
    kit::keepWith(&window, std::move(observations));
}

// Takes the owner to be a closing sheet without a check, so it must be registered under that
// sheet's name alone.
void buildClosingTransactionSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVClosingTransactionSheetController &>(owner);
    RVSheetForm::Form sheetForm = RVSheetForm::begin(window, sheet.title());
    ClosingSheetParts parts;
    parts.form = sheetForm.fields;
    // A layout can have one parent at a time, so the ready-made form is taken out of the window's
    // layout before it goes into page 1.
    sheetForm.layout->removeItem(parts.form);

    // Two pages: the trade, then its lots.
    parts.pages = new QStackedWidget(&window);
    parts.pages->setObjectName(QStringLiteral("pages"));
    parts.tradePage = new QWidget(parts.pages);
    parts.tradePage->setObjectName(QStringLiteral("tradePage"));
    auto *tradeLayout = new QVBoxLayout(parts.tradePage);
    tradeLayout->setContentsMargins(0, 0, 0, 0);
    tradeLayout->addLayout(parts.form);
    tradeLayout->addStretch(1);
    parts.pages->addWidget(parts.tradePage);
    sheetForm.layout->addWidget(parts.pages, 1);

    // followSheet comes last because it copies the parts the other three fill in: the rate field,
    // the lot table with its totals, and the buttons.
    buildTradePage(sheet, parts);
    buildLotsPage(sheet, parts);
    buildButtons(sheet, window, sheetForm.layout, parts);
    followSheet(sheet, window, parts);

    window.setMinimumWidth(540);
    window.adjustSize();
}

} // namespace

// Must run before the first closing sheet opens its window, since the builder is found by this
// name.
void registerClosingTransactionSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVClosingTransactionSheet"), buildClosingTransactionSheet);
}
