/*
 * Shows and stores the form for money spent on a holding, capital returned from it, or a
 * cost-basis change without cash. Two factories make the controller: one starts empty in a given
 * mode, the other reads an existing transaction, picks the mode from its stored sign and drops
 * that sign for display. The builder at the end lays out the fields, and okPressed puts the sign
 * back when it writes to the model. Reading and writing are therefore mirror images, and a change
 * to the sign rule in one needs the same change in the other.
 */
#include "RVCostBasisAdjustingTransactionSheetController.h"

#include "RVSheetForm.h"

#include "gui/RVFormatterController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/Binding.h"
#include "kit/ui/PopUpButton.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using kit::Decimal;
using kit::Value;
using RVSheetForm::label;

using Sheet = RVCostBasisAdjustingTransactionSheetController;

KIT_CLASS(RVCostBasisAdjustingTransactionSheetController, RVTransactionSheetController)
{
    using C = RVCostBasisAdjustingTransactionSheetController;
    // These names are used as plain strings elsewhere: the builder ties its number field to
    // "amount" and sets "portfolio" by key, and validate marks "amount". Renaming one here means
    // renaming it there too.
    cls.property("portfolio", &C::portfolio, &C::setPortfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("mode", &C::modeValue)
        .property("amount", &C::amount_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("sheetTitle", &C::sheetTitle);
}

Sheet::RVCostBasisAdjustingTransactionSheetController() = default;
Sheet::~RVCostBasisAdjustingTransactionSheetController() = default;

kit::Ref<Sheet> Sheet::sheetWithInstrument(RVManagedObject *instrument, RVPortfolio *portfolio, Mode mode)
{
    RVSheetForm::assertMainThread();
    // Edits come through here as well, so a transaction without an instrument or portfolio also
    // gives no sheet.
    if (!instrument || !portfolio)
        return nullptr;
    kit::Ref<Sheet> sheet = kit::make<Sheet>();
    sheet->instrument_ = instrument;
    sheet->portfolio_ = portfolio;
    sheet->mode_ = mode;
    sheet->date_ = kit::Date::now();
    return sheet;
}

kit::Ref<Sheet> Sheet::sheetWithTransaction(RVCostBasisAdjustingTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    const std::optional<Decimal> amount = transaction->amount();
    // The isNumber test comes before sign(), so a stored amount that fails it is treated like zero
    // and opens as an adjustment.
    const bool hasAmount = RVSheetForm::isNumber(amount) && amount->sign() != 0;
    const Mode mode = !hasAmount ? Adjustment : amount->sign() > 0 ? ReturnOfCapital : Expense;
    kit::Ref<Sheet> sheet = sheetWithInstrument(transaction->instrument(), transaction->portfolio(), mode);
    if (!sheet)
        return nullptr;
    sheet->editedTransaction_ = transaction;
    // Replaces the current time that sheetWithInstrument has just put in.
    sheet->date_ = transaction->date();
    sheet->notes_ = transaction->notes();
    // A stored amount of -25 opens as an expense showing 25, and 40 as a return showing 40. An
    // adjustment has no usable amount, so its figure comes from the other field. The amount is
    // dereferenced only in the two modes that require hasAmount.
    sheet->amount_ = mode == Adjustment ? transaction->adjustment() : mode == Expense ? amount->negate() : *amount;
    return sheet;
}

Sheet *Sheet::runExpenseSheetWithWindow(QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, Expense));
}

Sheet *Sheet::runReturnOfCapitalSheetWithWindow(QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, ReturnOfCapital));
}

Sheet *Sheet::runCostBasisAdjustmentSheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                    RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, Adjustment));
}

Sheet *Sheet::runSheetWithWindow(QWidget *window, RVCostBasisAdjustingTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// The sheet holds the portfolio weakly, so this pointer does not keep it alive. Code that needs it
// over several steps takes its own Ref, as okPressed does.
RVPortfolio *Sheet::portfolio() const { return portfolio_.lock().get(); }

void Sheet::setPortfolio(RVPortfolio *portfolio) { portfolio_ = portfolio; }

RVManagedObject *Sheet::instrument() const { return dynamic_cast<RVManagedObject *>(instrument_.get()); }

RVCostBasisAdjustingTransaction *Sheet::editedTransaction() const
{
    return dynamic_cast<RVCostBasisAdjustingTransaction *>(editedTransaction_.get());
}

QString Sheet::sheetTitle() const
{
    const QString name = instrument() ? instrument()->valueForKey(u"name").toString() : QString();
    const char *format = mode_ == Expense ? "Expense: %@"
        : mode_ == ReturnOfCapital        ? "Return of Capital: %@"
                                          : "Cost Basis Adjustment: %@";
    // The pattern goes through label() with its %@ still in place and the name is inserted
    // afterwards, so the instrument's name is never part of the text being looked up.
    return kit::format(label(format), name);
}

// The last argument of zeroOrMore limits that check to expenses and returns: -5 is refused there
// but accepted as an adjustment. okPressed reads the amount and date without testing them, so both
// checks for presence must stay.
bool Sheet::validate(QString *message, QString *field) const
{
    // Expenses and returns are shown without sign: a negative one would reopen in the other mode.
    return RVSheetForm::Checks(message, field)
        .number("amount", amount_, "The amount must be a number.")
        .zeroOrMore("amount", amount_, "The amount must be a number of zero or more.", mode_ != Adjustment)
        .dateAndPortfolio(date_.has_value(), portfolio());
}

void Sheet::okPressed()
{
    if (!commitValidateAndEnd())
        return;

    // Own references hold the portfolio, the instrument and any edited transaction until the
    // function returns, although the sheet has already ended.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    kit::Ref<RVCostBasisAdjustingTransaction> transaction(editedTransaction());
    const QString actionName = transaction ? kit::localized("Transaction Edit") : kit::localized("Transaction");
    // The insertion sits inside the block together with the field writes, so that creating and
    // filling a new transaction belong to the same commit.
    commitTransaction(target.get(), actionName, [&] {
        if (!transaction) {
            transaction = kit::Ref<RVCostBasisAdjustingTransaction>(dynamic_cast<RVCostBasisAdjustingTransaction *>(
                target->managedObjectContext()->insertNewObject(u"CostBasisAdjustingTransaction").get()));
            // Without an object of the expected type nothing further is written.
            if (!transaction)
                return;
            // Only a new transaction is given its portfolio and instrument; an edited one keeps
            // those it has.
            transaction->setPortfolio(target.get());
            transaction->setInstrument(instrument());
        }
        transaction->setDate(*date_);
        transaction->setNotes(notes_);
        if (mode_ == Adjustment) {
            transaction->setAdjustment(*amount_);
            // The zero is what makes sheetWithTransaction choose the adjustment mode when this
            // transaction is next edited.
            transaction->setAmount(Decimal(0));
        } else {
            // An entered 25 is written as -25 in both fields for an expense and as 25 in both for
            // a return, which sheetWithTransaction turns back into 25.
            const Decimal signedAmount = mode_ == Expense ? amount_->negate() : *amount_;
            transaction->setAmount(signedAmount);
            transaction->setAdjustment(signedAmount);
        }
    });
}

// ---- The window ----

namespace {

void buildCostBasisAdjustingTransactionSheet(RVSheetController &owner, RVSheetWindow &window)
{
    // The cast is unchecked, so this builder must be run only for this controller class.
    auto &sheet = static_cast<Sheet &>(owner);
    RVSheetForm::Form form = RVSheetForm::begin(window, sheet.sheetTitle());
    // An edit stays in its portfolio: the row is taken out.
    if (!sheet.editedTransaction()) {
        // The handler keeps a bare pointer to the sheet, so it must not be called once the sheet
        // is gone.
        Sheet *self = &sheet;
        kit::PopUpButton *portfolios = RVSheetForm::portfolioPopUp(
            &window, sheet.portfolioMenu, sheet.portfolio(), sheet,
            [self](RVPortfolio *chosen) { self->setValueForKey(Value(chosen), u"portfolio"); });
        form.fields->addRow(label("Portfolio:"), portfolios);
    }
    QLineEdit *amount =
        RVSheetForm::numberField(&window, "amount", RVFormatterController::sharedInstance().amountFormatter(), sheet);
    form.fields->addRow(label("Amount:"), amount);
    // Which way the figure moves the cost basis: an adjustment keeps the sign of an expense's stored
    // amount (negative raises the cost basis), which is the opposite of what the word suggests.
    const char *direction = sheet.mode() == Sheet::Expense ? "Raises the cost basis by this amount."
        : sheet.mode() == Sheet::ReturnOfCapital           ? "Lowers the cost basis by this amount."
                                                           : "A negative amount raises the cost basis; a "
                                                             "positive amount lowers it.";
    auto *hint = new QLabel(label(direction), &window);
    hint->setObjectName(QStringLiteral("amountDirection"));
    hint->setWordWrap(true);
    // A widget's font can only be read in place, so a copy is changed and set back.
    QFont small = hint->font();
    small.setPixelSize(11);
    hint->setFont(small);
    // The hint is a separate label in a row without a title, so its text is also attached to the
    // field for screen readers.
    amount->setAccessibleDescription(hint->text());
    form.fields->addRow(QString(), hint);
    form.fields->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    form.fields->addRow(label("Notes:"), RVSheetForm::notesField(&window, sheet));
    RVSheetForm::finish(window, form);
}

} // namespace

void registerCostBasisAdjustingTransactionSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVCostBasisAdjustingTransactionSheet"),
                                             buildCostBasisAdjustingTransactionSheet);
}
