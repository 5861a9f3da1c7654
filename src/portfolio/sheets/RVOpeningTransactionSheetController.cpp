/*
 * Runs the sheet for transactions that open a position: buy, short sale, transfer in and
 * reinvestment, told apart by three flags on one controller. A factory presets price, date and
 * exchange rate from the instrument and the portfolio, and an edit then overwrites them with the
 * stored values. While the sheet is open, a change of portfolio can change the rate and the
 * visibility of its row, and the number fields can prompt a new commission preset. The sheet holds
 * the quantity without a sign; okPressed adds the sign from the short flag and creates or updates
 * the transaction.
 */
#include "RVOpeningTransactionSheetController.h"

#include "RVSheetForm.h"
#include "RVTransactionPresets.h"

#include "gui/RVFormatterController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVInstrument.h"
#include "model/RVPortfolio.h"
#include "model/RVQuote.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"

#include "kit/ui/KeptWith.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"
#include "kit/ui/Binding.h"
#include "kit/ui/PopUpButton.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

using kit::Decimal;
using kit::Value;

namespace {

using RVSheetForm::assertMainThread;
using RVSheetForm::label;

// Reads the currency by key, so it serves instruments and portfolios alike. A null object or a
// value that is not a string gives an empty string.
QString currencyOf(const kit::Object *object)
{
    if (!object)
        return QString();
    const Value value = object->valueForKey(u"currency");
    return value.isString() ? value.toString() : QString();
}

} // namespace

// The dependent keys drive the open sheet: setting portfolio also announces currency,
// shouldHideExchangeRateField and exchangeRateFieldOkay, which are computed and have no setters.
// Without them the rate and its row would not follow the portfolio pop-up.
KIT_CLASS(RVOpeningTransactionSheetController, RVTransactionSheetController)
{
    using C = RVOpeningTransactionSheetController;
    cls.property("portfolio", &C::portfolio, &C::setPortfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("incomeCategory", &C::incomeCategory_, true)
        .property("quantity", &C::quantity_, true)
        .property("pricePerShare", &C::pricePerShare_, true)
        .property("exchangeRate", &C::exchangeRate_, true)
        .property("commission", &C::commission_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("isTransfer", &C::isTransfer_, true)
        .property("isShort", &C::isShort_, true)
        .property("isReinvestment", &C::isReinvestment_, true)
        .property("shortIndex", &C::shortIndex, &C::setShortIndex)
        .property("currency", &C::currency)
        .property("shouldHideExchangeRateField", &C::shouldHideExchangeRateField)
        .property("exchangeRateFieldOkay", &C::exchangeRateFieldOkay)
        .property("shouldHidePortfolioPopUpButton", &C::shouldHidePortfolioPopUpButton)
        .property("title", &C::title)
        .dependentKey("currency", {"portfolio"})
        .dependentKey("shouldHideExchangeRateField", {"portfolio"})
        .dependentKey("exchangeRateFieldOkay", {"portfolio", "exchangeRate"})
        .dependentKey("shortIndex", {"isShort"})
        .dependentKey("title", {"isShort", "isTransfer", "isReinvestment"});
}

RVOpeningTransactionSheetController::RVOpeningTransactionSheetController() = default;
RVOpeningTransactionSheetController::~RVOpeningTransactionSheetController() = default;

// Builds the controller for a new transaction and serves as the base for an edit. Unlike the
// income sheet, it refuses a null instrument as well as a null portfolio.
kit::Ref<RVOpeningTransactionSheetController> RVOpeningTransactionSheetController::sheetWithInstrument(
    RVManagedObject *instrument, RVPortfolio *portfolio, Mode mode)
{
    assertMainThread();
    if (!instrument || !portfolio)
        return nullptr;
    kit::Ref<RVOpeningTransactionSheetController> sheet = kit::make<RVOpeningTransactionSheetController>();
    sheet->instrument_ = instrument;
    sheet->portfolio_ = portfolio;
    sheet->mode_ = mode;
    // The price starts at the current quote. It stays empty for an instrument that is no quote
    // client or has no quote yet.
    if (const auto *quoted = dynamic_cast<RVQuoteClient *>(instrument)) {
        if (const RVQuote *quote = quoted->currentQuote())
            sheet->pricePerShare_ = quote->price();
    }
    sheet->date_ = kit::Date::now();
    // Buy is the case with none of the three flags set.
    if (mode == ShortSell)
        sheet->isShort_ = true;
    else if (mode == TransferIn)
        sheet->isTransfer_ = true;
    else if (mode == Reinvestment)
        sheet->isReinvestment_ = true;
    // Has to follow the assignments of instrument and portfolio, since the rate is worked out from
    // their currencies.
    sheet->updateExchangeRate();
    sheet->lastHideExchangeRateField_ = sheet->shouldHideExchangeRateField();
    // Another portfolio may need another rate.
    RVOpeningTransactionSheetController *self = sheet.get();
    // The observed key is announced when the portfolio is set, because it depends on it. The
    // observation is kept in the sheet's own member, and the callback uses a plain pointer rather
    // than a Ref, which would make the sheet hold itself.
    sheet->hideObservation_ = sheet->observe(u"shouldHideExchangeRateField", kit::ObservingNew, self,
                                             [self](const kit::Change &) { self->updateExchangeRate(); });
    return sheet;
}

// Opens an existing transaction by building a new sheet around its instrument and portfolio and
// then replacing the presets with stored values. The result is null when the transaction lacks
// either of the two.
kit::Ref<RVOpeningTransactionSheetController> RVOpeningTransactionSheetController::sheetWithTransaction(
    RVOpeningTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    const std::optional<Decimal> quantity = transaction->quantity();
    const bool isShort = quantity && quantity->sign() < 0;
    // The order decides when several marks apply: an income category comes first, then the
    // transfer flag, then the sign. A quantity of -10 gives ShortSell on a plain transaction but
    // TransferIn on a transfer.
    const Mode mode = transaction->incomeCategory() ? Reinvestment
        : transaction->isTransfer()                 ? TransferIn
        : isShort                                   ? ShortSell
                                                    : Buy;
    auto *portfolio = dynamic_cast<RVPortfolio *>(transaction->portfolio());
    kit::Ref<RVOpeningTransactionSheetController> sheet =
        sheetWithInstrument(dynamic_cast<RVManagedObject *>(transaction->instrument()), portfolio, mode);
    if (!sheet)
        return nullptr;
    // From here on the sheet counts as an edit: currency() takes the transaction's own trade
    // currency into account, and okPressed updates this object.
    sheet->editedTransaction_ = transaction;
    // The flags are set again because the mode could set just one of them. A short transfer needs
    // both isTransfer_ and isShort_.
    sheet->isTransfer_ = transaction->isTransfer();
    sheet->isShort_ = isShort;
    sheet->isReinvestment_ = transaction->incomeCategory() != nullptr;
    // The stored values win over the presets.
    sheet->exchangeRate_ = transaction->exchangeRate();
    sheet->pricePerShare_ = transaction->pricePerShare();
    sheet->date_ = transaction->date();
    sheet->notes_ = transaction->notes();
    sheet->commission_ = transaction->commission();
    sheet->incomeCategory_ = transaction->incomeCategory();
    // The field shows the size without a sign. A stored -10 appears as 10 with isShort_ set, and
    // okPressed turns it back into -10.
    if (quantity)
        sheet->quantity_ = quantity->abs();
    return sheet;
}

RVOpeningTransactionSheetController *RVOpeningTransactionSheetController::runBuySheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, Buy));
}

RVOpeningTransactionSheetController *RVOpeningTransactionSheetController::runShortSellSheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, ShortSell));
}

RVOpeningTransactionSheetController *RVOpeningTransactionSheetController::runTransferInSheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, TransferIn));
}

RVOpeningTransactionSheetController *RVOpeningTransactionSheetController::runReinvestmentSheetWithWindow(
    QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, Reinvestment));
}

RVOpeningTransactionSheetController *RVOpeningTransactionSheetController::runSheetWithWindow(
    QWidget *window, RVOpeningTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// Null once the portfolio is gone, because the member is a weak reference. The returned pointer
// does not keep the object alive.
RVPortfolio *RVOpeningTransactionSheetController::portfolio() const { return portfolio_.lock().get(); }

void RVOpeningTransactionSheetController::setPortfolio(RVPortfolio *portfolio) { portfolio_ = portfolio; }

RVManagedObject *RVOpeningTransactionSheetController::instrument() const
{
    return dynamic_cast<RVManagedObject *>(instrument_.get());
}

RVOpeningTransaction *RVOpeningTransactionSheetController::editedTransaction() const
{
    return dynamic_cast<RVOpeningTransaction *>(editedTransaction_.get());
}

// Offers three candidates to RVTransactionPresets: the edited transaction's trade currency (empty
// for a new one), the instrument's currency and the portfolio's.
QString RVOpeningTransactionSheetController::currency() const
{
    const RVOpeningTransaction *edited = editedTransaction();
    return RVTransactionPresets::tradeCurrency(edited ? edited->tradeCurrency() : QString(), currencyOf(instrument()),
                                               currencyOf(portfolio()));
}

bool RVOpeningTransactionSheetController::shouldHideExchangeRateField() const
{
    return RVTransactionPresets::shouldHideExchangeRateField(currency(), currencyOf(portfolio()));
}

// Tests just for the presence of a rate; that it is above zero is checked in validate.
bool RVOpeningTransactionSheetController::exchangeRateFieldOkay() const
{
    return shouldHideExchangeRateField() || exchangeRate_.has_value();
}

QString RVOpeningTransactionSheetController::title() const
{
    const QString name = instrument() ? instrument()->valueForKey(u"name").toString() : QString();
    // Follows the same order as the mode in sheetWithTransaction. Transfer is tested before short,
    // so a short transfer is still titled "Transfer In".
    const char *format = isReinvestment_ ? "Reinvestment - %@"
        : isTransfer_                    ? "Transfer In %@"
        : isShort_                       ? "Short Sell %@"
                                         : "Buy %@";
    return kit::format(label(format), name);
}

// Index 1 is "Short" because of the order in which the builder adds the two items. Going through
// the isShort key also notifies the title and shortIndex, which depend on it.
void RVOpeningTransactionSheetController::setShortIndex(int index) { setValueForKey(Value(index == 1), u"isShort"); }

// Recomputes the preset rate, from the factory and again when the observed key is announced. If no
// rate is found the field is emptied, so a rate that belonged to the previous portfolio does not
// linger.
void RVOpeningTransactionSheetController::updateExchangeRate()
{
    const RVManagedObject *traded = instrument();
    const std::optional<Decimal> rate = RVTransactionPresets::exchangeRate(
        currency(), currencyOf(portfolio()), traded ? traded->managedObjectContext() : nullptr);
    setValueForKey(rate ? Value(*rate) : Value(), u"exchangeRate");
    const bool hide = shouldHideExchangeRateField();
    lastHideExchangeRateField_ = hide;
}

// Called back from the number fields. It hands the current entries, including the commission
// already there, to RVTransactionPresets; when that returns nothing, the commission stays as it
// is.
void RVOpeningTransactionSheetController::presetCommission()
{
    RVTransactionPresets::CommissionInput input;
    input.quantity = quantity_;
    input.pricePerShare = pricePerShare_;
    input.exchangeRate = exchangeRate_;
    input.commission = commission_;
    // Tells the preset whether the user can see the rate row, which is shown exactly when this key
    // is false.
    input.exchangeRateFieldShown = !shouldHideExchangeRateField();
    input.isShort = isShort_;
    input.native = RVTransactionPresets::isNativeTrade(RVTransactionPresets::Side::Opening, currencyOf(instrument()),
                                                       currencyOf(portfolio()));
    if (const std::optional<Decimal> preset = RVTransactionPresets::commission(input))
        setValueForKey(Value(*preset), u"commission");
}

// The rate is tested just when its row is shown, so a trade without that row is not refused over a
// field the user can't see. The commission may be left empty, but quantity, price and date may
// not, which is why okPressed can dereference those three.
bool RVOpeningTransactionSheetController::validate(QString *message, QString *field) const
{
    return RVSheetForm::Checks(message, field)
        .aboveZero("quantity", quantity_, "The quantity must be a number above zero.")
        .zeroOrMore("pricePerShare", pricePerShare_, "The price must be a number of zero or more.")
        .aboveZero("exchangeRate", exchangeRate_, "The exchange rate must be a number above zero.",
                   !shouldHideExchangeRateField())
        .emptyOrZeroOrMore("commission", commission_, "The commission must be a number of zero or more.")
        .dateAndPortfolio(date_.has_value(), portfolio());
}

void RVOpeningTransactionSheetController::okPressed()
{
    if (!commitValidateAndEnd())
        return;

    // Holds the portfolio strongly for the write, as the sheet itself has just a weak reference
    // and has already ended.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    // Restores the sign that the sheet keeps apart: 10 with isShort_ set is written as -10, and
    // without it as 10.
    const Decimal signedQuantity = isShort_ ? quantity_->negate() : *quantity_;
    // For the other kinds this stays null, even if a category is left in the field, and the null
    // is what gets written.
    auto *category = isReinvestment_ ? dynamic_cast<RVIncomeCategory *>(incomeCategory_.get()) : nullptr;
    RVOpeningTransaction *edited = editedTransaction();
    commitTransaction(target.get(), edited ? kit::localized("Transaction Edit") : kit::localized("Transaction"), [&] {
        if (edited) {
            edited->setPricePerShare(pricePerShare_);
            edited->setCommission(commission_);
            edited->setExchangeRate(exchangeRate_);
            edited->setDate(*date_);
            edited->setNotes(notes_);
            edited->setValue(u"incomeCategory", Value(category));
            edited->setQuantity(signedQuantity);
            // Comes after the setters so that the derived values are worked out from the new
            // price, commission, rate and quantity.
            edited->calculateTransientValues();
        } else {
            // A new transaction receives its values in one call. The transfer flag is passed here
            // but not written in the edit branch, so an edit leaves the kind of the transaction
            // alone.
            RVOpeningTransaction::openingTransactionWithPortfolio(target.get(), instrument(), signedQuantity,
                                                                  *pricePerShare_, exchangeRate_, commission_, *date_,
                                                                  isTransfer_, category, notes_);
        }
    });
}

// ---- The window ----

namespace {

// Wraps the shared number field so that its callback presets the commission. The weak reference
// lets the callback do nothing once the controller is gone, and keeps a widget from prolonging the
// controller's life.
QLineEdit *numberField(QWidget *parent, const char *key, const std::shared_ptr<kit::NumberFormatter> &formatter,
                       RVOpeningTransactionSheetController &sheet)
{
    kit::WeakRef<RVOpeningTransactionSheetController> weak(&sheet);
    return RVSheetForm::numberField(parent, key, formatter, sheet, [weak] {
        if (const kit::Ref<RVOpeningTransactionSheetController> controller = weak.lock())
            controller->presetCommission();
    });
}

// Builds the rows once from the controller's state at opening. Position and Income Category depend
// on the flags set by the factory, while the rate row can come and go as long as the window is
// open.
void buildOpeningTransactionSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVOpeningTransactionSheetController &>(owner);
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    RVSheetForm::Form sheetForm = RVSheetForm::begin(window, sheet.title());
    QFormLayout *form = sheetForm.fields;

    if (!sheet.shouldHidePortfolioPopUpButton()) {
        RVOpeningTransactionSheetController *self = &sheet;
        kit::PopUpButton *portfolios = RVSheetForm::portfolioPopUp(
            &window, sheet.portfolioMenu, sheet.portfolio(), sheet,
            [self](RVPortfolio *chosen) { self->setValueForKey(Value(chosen), u"portfolio"); });
        form->addRow(label("Portfolio:"), portfolios);
    }
    // Just a transfer lets the user pick the direction; for a buy or a short sale the mode has
    // fixed it.
    if (sheet.isTransfer_) {
        auto *direction = new QComboBox(&window);
        direction->setObjectName(QStringLiteral("shortIndex"));
        direction->addItems({label("Long"), label("Short")});
        direction->setAccessibleName(label("Position"));
        // The binding carries 0 for Long and 1 for Short, so the order of the items must agree
        // with setShortIndex.
        kit::bind(direction, kit::SelectedIndexBinding, &sheet, u"shortIndex");
        form->addRow(label("Position:"), direction);
    }
    form->addRow(label("Quantity:"), numberField(&window, "quantity", formatters.quantityFormatter(), sheet));
    form->addRow(label("Price:"), numberField(&window, "pricePerShare", formatters.priceFormatter(), sheet));
    // Created even when the rate isn't needed now, so that the observer below has a row to show if
    // another portfolio is chosen.
    QLineEdit *rate = numberField(&window, "exchangeRate", formatters.exchangeRateFormatter(), sheet);
    form->addRow(label("Exchange Rate:"), rate);
    form->addRow(label("Commission:"), numberField(&window, "commission", formatters.amountFormatter(), sheet));
    if (sheet.isReinvestment_) {
        auto *categories = new QComboBox(&window);
        categories->setObjectName(QStringLiteral("incomeCategory"));
        categories->setAccessibleName(label("Income Category"));
        RVError error;
        const std::optional<RVManagedObjectList> found = fetchEntityWithName(
            sheet.portfolio()->managedObjectContext(), QStringLiteral("IncomeCategory"),
            kit::Predicate::predicateWithFormat("name != nil"), QStringLiteral("name"), true, &error);
        // When the fetch fails the list is empty: the pop-up has no entries and the category is
        // left untouched.
        const RVManagedObjectList list = found ? *found : RVManagedObjectList();
        for (const kit::Ref<kit::ManagedObject> &category : list)
            categories->addItem(category->valueForKey(u"name").toString());
        // A reinvestment without a category takes the first by name, and the sheet's field is set
        // at once so that it agrees with what the pop-up shows.
        if (!sheet.incomeCategory_ && !list.empty())
            sheet.setValueForKey(Value(list.front()), u"incomeCategory");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].get() == sheet.incomeCategory_.get())
                categories->setCurrentIndex(static_cast<int>(i));
        }
        RVOpeningTransactionSheetController *self = &sheet;
        // Connected after the loop above, so that selecting the stored category does not write it
        // back. The captured copy of the list keeps rows and objects in step, and index -1 is
        // ignored.
        QObject::connect(categories, &QComboBox::currentIndexChanged, categories, [self, list](int index) {
            if (index >= 0 && index < static_cast<int>(list.size()))
                self->setValueForKey(Value(list[static_cast<std::size_t>(index)]), u"incomeCategory");
        });
        form->addRow(label("Income Category:"), categories);
    }
    form->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    form->addRow(label("Notes:"), RVSheetForm::notesField(&window, sheet));

    // The rate row follows the portfolio.
    form->setRowVisible(rate, !sheet.shouldHideExchangeRateField());
    RVOpeningTransactionSheetController *self = &sheet;
    // The callback uses the form, the field and the window, so the observation is tied to the
    // window's lifetime. Kept longer, it could reach widgets that no longer exist.
    kit::keepWith(&window,
                  sheet.observe(u"shouldHideExchangeRateField", kit::ObservingNew, self,
                                [form, rate, &window](const kit::Change &change) {
                                    // The key says hide and the form wants visible, hence the
                                    // negation. The window is resized afterwards because a row has
                                    // appeared or gone.
                                    form->setRowVisible(rate, !change.newValue.toBool());
                                    window.adjustSize();
                                }));

    RVSheetForm::finish(window, sheetForm);
}

} // namespace

void registerOpeningTransactionSheet()
{
    // The builder casts its owner to this controller without a check, so the name has to stay tied
    // to this class.
    RVSheetController::registerWindowBuilder(QStringLiteral("RVOpeningTransactionSheet"), buildOpeningTransactionSheet);
}
