/*
 * Builds the transfer-out sheet and turns what it holds into a closing transaction. The openers
 * fill the fields, from the open position for a new transfer or from the stored transaction for an
 * edit, and the window's fields work on them by key. The sheet holds the quantity without sign;
 * the direction lives in isShort_ and the sign is put back in okPressed. maxQuantity() bounds the
 * quantity twice: when the date changes and again in validate() before anything is written.
 */
#include "RVTransferOutSheetController.h"

#include "RVSheetForm.h"

#include "gui/RVFormatterController.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/Binding.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

using kit::Decimal;
using kit::Value;
using RVSheetForm::label;

using Sheet = RVTransferOutSheetController;

KIT_CLASS(RVTransferOutSheetController, RVTransactionSheetController)
{
    using C = RVTransferOutSheetController;
    // maxQuantity is computed from the date on each read, so a change of date has to count as a
    // change of maxQuantity too.
    cls.property("portfolio", &C::portfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("isShort", &C::isShort)
        .property("quantity", &C::quantity_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("maxQuantity", &C::maxQuantity)
        .property("title", &C::title)
        .dependentKey("maxQuantity", {"date"});
}

Sheet::RVTransferOutSheetController() = default;
Sheet::~RVTransferOutSheetController() = default;

kit::Ref<Sheet> Sheet::sheetWithInstrument(RVManagedObject *instrument, RVPortfolio *portfolio, bool isShort)
{
    RVSheetForm::assertMainThread();
    if (!instrument || !portfolio)
        return nullptr;
    kit::Ref<Sheet> sheet = kit::make<Sheet>();
    sheet->instrument_ = instrument;
    sheet->portfolio_ = portfolio;
    sheet->isShort_ = isShort;
    // The date comes first because the position on the next line is read at it.
    sheet->date_ = kit::Date::now();
    sheet->quantity_ = isShort ? portfolio->shortQuantityForInstrument(instrument, *sheet->date_)
                               : portfolio->longQuantityForInstrument(instrument, *sheet->date_);
    Sheet *self = sheet.get();
    // The block captures a plain pointer: the observation is a member of the sheet, so a strong
    // reference here would keep the sheet alive through itself.
    sheet->dateObservation_ =
        sheet->observe(u"date", kit::ObservingNew, self, [self](const kit::Change &) { self->limitQuantity(); });
    return sheet;
}

kit::Ref<Sheet> Sheet::sheetWithTransaction(RVClosingTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    const std::optional<Decimal> quantity = transaction->quantity();
    // The stored sign gives the direction: −30 closes long lots and +30 closes short ones. A
    // missing quantity counts as long.
    const bool isShort = RVSheetForm::isNumber(quantity) && quantity->sign() > 0;
    kit::Ref<Sheet> sheet = sheetWithInstrument(transaction->instrument(), transaction->portfolio(), isShort);
    if (!sheet)
        return nullptr;
    // These replace the defaults of a new transfer. They are assigned to the members directly, not
    // by key, so the date observer does not run and lower the stored quantity while the sheet is
    // being filled.
    sheet->editedTransaction_ = transaction;
    sheet->notes_ = transaction->notes();
    sheet->date_ = transaction->date();
    sheet->quantity_ = quantity ? std::optional<Decimal>(quantity->abs()) : std::nullopt;
    return sheet;
}

Sheet *Sheet::runTransferOutSheetWithWindow(QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio,
                                            bool isShort)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio, isShort));
}

Sheet *Sheet::runSheetWithWindow(QWidget *window, RVClosingTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

RVPortfolio *Sheet::portfolio() const { return portfolio_.lock().get(); }

RVManagedObject *Sheet::instrument() const { return dynamic_cast<RVManagedObject *>(instrument_.get()); }

RVClosingTransaction *Sheet::editedTransaction() const
{
    return dynamic_cast<RVClosingTransaction *>(editedTransaction_.get());
}

// Takes the smaller of two positions, because shares held at the date may be used up by later
// transactions. With 100 shares before the sheet's date and 40 of them sold afterwards, only 60
// can be transferred. No portfolio, no date or an unreadable position gives no limit.
std::optional<Decimal> Sheet::maxQuantity() const
{
    RVPortfolio *holder = portfolio();
    if (!holder || !date_)
        return std::nullopt;
    auto position = [&](const kit::Date &before) {
        return isShort_ ? holder->shortQuantityForInstrument(instrument(), before)
                        : holder->longQuantityForInstrument(instrument(), before);
    };
    std::optional<Decimal> a = position(*date_);
    std::optional<Decimal> b = position(kit::Date::distantFuture());
    if (!a || !b)
        return std::nullopt;
    // The shares this transfer took out itself are free to transfer again.
    if (const RVClosingTransaction *edited = editedTransaction()) {
        // The position before the distant future already lacks the edited transfer's shares, so
        // they are added back. The position at the sheet's date lacks them only when the stored
        // date is earlier. For a transfer of 30 out of 100 stored on the 1st, a sheet date of the
        // 10th reads 70 and becomes 100, while a sheet date of the 1st already reads 100.
        const Decimal own = edited->quantity().value_or(Decimal(0)).abs();
        b = *b + own;
        if (edited->date() < *date_)
            a = *a + own;
    }
    return *a < *b ? a : b;
}

// Runs after each observed change of date. It only lowers: moving the date back to a larger
// position does not raise the quantity again.
void Sheet::limitQuantity()
{
    const std::optional<Decimal> limit = maxQuantity();
    // An empty quantity is left alone for validate() to refuse. The new value is set by key so
    // that whatever observes quantity learns of it.
    if (limit && RVSheetForm::isNumber(quantity_) && *limit < *quantity_)
        setValueForKey(Value(*limit), u"quantity");
}

QString Sheet::title() const
{
    const QString name = instrument() ? instrument()->valueForKey(u"name").toString() : QString();
    return kit::format(label(isShort_ ? "Transfer-Out %@ (Short)" : "Transfer-Out %@"), name);
}

bool Sheet::validate(QString *message, QString *field) const
{
    // A negative quantity would flip the stored sign and close lots of the other direction.
    RVSheetForm::Checks checks(message, field);
    if (!checks.aboveZero("quantity", quantity_, "The quantity must be a number above zero.")
             .dateAndPortfolio(date_.has_value(), portfolio()))
        return false;
    // The checks above have passed, so quantity_ has a value here. When no maximum can be read the
    // quantity is refused as well, not let through.
    const std::optional<Decimal> limit = maxQuantity();
    return checks.that(limit && *quantity_ <= *limit, "quantity", "The quantity is more than the portfolio holds.");
}

void Sheet::okPressed()
{
    if (!commitValidateAndEnd())
        return;

    // The sheet has already ended at this point, and it holds the portfolio only weakly; these
    // references keep portfolio and instrument alive through the write.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    // Puts the stored sign back: 30 shares become +30 for a short transfer and −30 for a long one.
    const Decimal signedQuantity = isShort_ ? *quantity_ : quantity_->negate();
    RVClosingTransaction *edited = editedTransaction();
    const QString actionName =
        edited ? kit::localized("Transfer Out Transaction Edit") : kit::localized("Transfer Out Transaction");
    commitTransaction(target.get(), actionName, [&] {
        // An edit sets only notes, date and quantity and leaves the transaction's other values as
        // stored. The transient values are calculated last, from the new date and quantity.
        if (edited) {
            edited->setNotes(notes_);
            edited->setDate(*date_);
            edited->setQuantity(signedQuantity);
            edited->calculateTransientValues();
        } else {
            RVClosingTransaction::closingTransactionWithPortfolio(target.get(), instrument(), signedQuantity,
                                                                  Decimal(0), std::nullopt, Decimal(0), *date_, 0, true,
                                                                  notes_);
        }
    });
}

// ---- The window ----

namespace {

// The cast is unchecked, so this builder may run only for a RVTransferOutSheetController as owner.
void buildTransferOutSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<Sheet &>(owner);
    RVSheetForm::Form form = RVSheetForm::begin(window, sheet.title());
    form.fields->addRow(label("Quantity:"),
                        RVSheetForm::numberField(&window, "quantity",
                                                 RVFormatterController::sharedInstance().quantityFormatter(), sheet));
    form.fields->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    form.fields->addRow(label("Notes:"), RVSheetForm::notesField(&window, sheet));
    RVSheetForm::finish(window, form);
}

} // namespace

void registerTransferOutSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVTransferOutSheet"), buildTransferOutSheet);
}
