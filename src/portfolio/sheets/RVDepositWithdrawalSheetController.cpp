/*
 * Shows and stores the form for cash paid into or taken out of a portfolio. One factory starts
 * from a portfolio, a date and a direction; the other derives all three from an existing
 * transaction and then adds its notes and unsigned amount. The direction lives in deposit_, which
 * the form offers no way to change, and it supplies the title and the sign that okPressed puts
 * back on the amount. Values are checked before the model is touched, and creation and field
 * writes share one commit.
 */
#include "RVDepositWithdrawalSheetController.h"

#include "RVSheetForm.h"

#include "gui/RVFormatterController.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/Binding.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

using kit::Decimal;
using kit::Value;
using RVSheetForm::label;

KIT_CLASS(RVDepositWithdrawalSheetController, RVTransactionSheetController)
{
    using C = RVDepositWithdrawalSheetController;
    // "portfolio" has no setter here, so the key is read-only and the sheet stays with the
    // portfolio it was made for.
    cls.property("portfolio", &C::portfolio)
        .property("editedTransaction", &C::editedTransaction)
        .property("isDeposit", &C::isDeposit)
        .property("amount", &C::amount_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("sheetTitle", &C::sheetTitle);
}

RVDepositWithdrawalSheetController::RVDepositWithdrawalSheetController() = default;
RVDepositWithdrawalSheetController::~RVDepositWithdrawalSheetController() = default;

kit::Ref<RVDepositWithdrawalSheetController> RVDepositWithdrawalSheetController::sheetWithPortfolio(
    RVPortfolio *portfolio, const kit::Date &date, bool deposit)
{
    RVSheetForm::assertMainThread();
    // Also ends an edit whose transaction belongs to no portfolio.
    if (!portfolio)
        return nullptr;
    kit::Ref<RVDepositWithdrawalSheetController> sheet = kit::make<RVDepositWithdrawalSheetController>();
    sheet->portfolio_ = portfolio;
    sheet->date_ = date;
    sheet->deposit_ = deposit;
    return sheet;
}

kit::Ref<RVDepositWithdrawalSheetController> RVDepositWithdrawalSheetController::sheetWithTransaction(
    RVCashTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    const std::optional<Decimal> amount = transaction->amount();
    // A stored 500 opens as a deposit of 500 and -120 as a withdrawal of 120. An amount that fails
    // isNumber opens as a withdrawal too.
    const bool deposit = RVSheetForm::isNumber(amount) && amount->sign() > 0;
    kit::Ref<RVDepositWithdrawalSheetController> sheet =
        sheetWithPortfolio(transaction->portfolio(), transaction->date(), deposit);
    if (!sheet)
        return nullptr;
    sheet->editedTransaction_ = transaction;
    // Without a stored amount the field stays empty, and validate then asks for a number before OK
    // can write.
    if (amount)
        sheet->amount_ = amount->abs();
    sheet->notes_ = transaction->notes();
    return sheet;
}

RVDepositWithdrawalSheetController *RVDepositWithdrawalSheetController::runDepositSheetWithWindow(
    QWidget *window, RVPortfolio *portfolio)
{
    // The date is a parameter of the factory because an edit passes the transaction's own; a new
    // movement starts at the current time.
    return runOnWindow(window, sheetWithPortfolio(portfolio, kit::Date::now(), true));
}

RVDepositWithdrawalSheetController *RVDepositWithdrawalSheetController::runWithdrawalSheetWithWindow(
    QWidget *window, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithPortfolio(portfolio, kit::Date::now(), false));
}

RVDepositWithdrawalSheetController *RVDepositWithdrawalSheetController::runSheetWithWindow(
    QWidget *window, RVCashTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// The reference is weak, so the result can be null once the portfolio is gone; sheetTitle and
// validate both allow for that.
RVPortfolio *RVDepositWithdrawalSheetController::portfolio() const { return portfolio_.lock().get(); }

RVCashTransaction *RVDepositWithdrawalSheetController::editedTransaction() const
{
    return dynamic_cast<RVCashTransaction *>(editedTransaction_.get());
}

QString RVDepositWithdrawalSheetController::sheetTitle() const
{
    const QString name = portfolio() ? portfolio()->name() : QString();
    return kit::format(label(deposit_ ? "Deposit to %@" : "Withdrawal from %@"), name);
}

bool RVDepositWithdrawalSheetController::validate(QString *message, QString *field) const
{
    // The amount is shown without sign: a negative one would turn a deposit into a withdrawal.
    return RVSheetForm::Checks(message, field)
        .zeroOrMore("amount", amount_, "The amount must be a number of zero or more.")
        .dateAndPortfolio(date_.has_value(), portfolio());
}

void RVDepositWithdrawalSheetController::okPressed()
{
    // Nothing below tests amount_ or date_ again: reading them relies on validate having refused
    // empty values.
    if (!commitValidateAndEnd())
        return;

    kit::Ref<RVPortfolio> target(portfolio());
    // The sign comes from deposit_ alone, since validate lets no negative amount through: 120 is
    // written as 120 for a deposit and as -120 for a withdrawal.
    const Decimal signedAmount = deposit_ ? *amount_ : amount_->negate();
    kit::Ref<RVCashTransaction> transaction(editedTransaction());
    const QString actionName = transaction ? kit::localized("Transaction Edit") : kit::localized("Transaction");
    commitTransaction(target.get(), actionName, [&] {
        if (!transaction)
            transaction = kit::Ref<RVCashTransaction>(dynamic_cast<RVCashTransaction *>(
                target->managedObjectContext()->insertNewObject(u"CashTransaction").get()));
        // Reached with null only when the insertion gave no cash transaction; the block then
        // leaves without setting a field.
        if (!transaction)
            return;
        transaction->setAmount(signedAmount);
        transaction->setNotes(notes_);
        transaction->setDate(*date_);
        // Runs for edits too, where the target is the portfolio the transaction was read from.
        transaction->setPortfolio(target.get());
    });
}

// ---- The window ----

namespace {

// There is no portfolio row, as the title already names the fixed portfolio. The cast is unchecked
// and requires this controller class.
void buildDepositWithdrawalSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVDepositWithdrawalSheetController &>(owner);
    RVSheetForm::Form form = RVSheetForm::begin(window, sheet.sheetTitle());
    form.fields->addRow(
        label("Amount:"),
        RVSheetForm::numberField(&window, "amount", RVFormatterController::sharedInstance().amountFormatter(), sheet));
    form.fields->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    form.fields->addRow(label("Notes:"), RVSheetForm::notesField(&window, sheet));
    RVSheetForm::finish(window, form);
}

} // namespace

// The builder is local to this file, so the rest of the program reaches it only through this
// registration.
void registerDepositWithdrawalSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVDepositWithdrawalSheet"), buildDepositWithdrawalSheet);
}
