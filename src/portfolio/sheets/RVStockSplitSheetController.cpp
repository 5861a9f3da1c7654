/*
 * Lets the user enter a split ratio and a date, and writes them as a new or changed split
 * transaction. The openers make a controller through sheetWithInstrument or sheetWithTransaction
 * and hand it to runOnWindow; the builder registered at the end of the file fills the window with
 * fields bound to the controller's properties. On OK, okPressed has the values committed and
 * checked before it writes anything. Whether editedTransaction_ is set decides between changing
 * that split and creating another.
 */
#include "RVStockSplitSheetController.h"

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
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

using kit::Decimal;
using kit::Value;
using RVSheetForm::label;

KIT_CLASS(RVStockSplitSheetController, RVTransactionSheetController)
{
    using C = RVStockSplitSheetController;
    // The ratio and date names must match the keys used by the window builder and by validate,
    // since the fields are bound and marked through these strings.
    cls.property("portfolio", &C::portfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("splitNumerator", &C::splitNumerator_, true)
        .property("splitDenominator", &C::splitDenominator_, true)
        .property("date", &C::date_, true)
        .property("title", &C::title);
}

RVStockSplitSheetController::RVStockSplitSheetController() = default;
RVStockSplitSheetController::~RVStockSplitSheetController() = default;

kit::Ref<RVStockSplitSheetController> RVStockSplitSheetController::sheetWithInstrument(RVManagedObject *instrument,
                                                                                       RVPortfolio *portfolio)
{
    RVSheetForm::assertMainThread();
    if (!instrument || !portfolio)
        return nullptr;
    kit::Ref<RVStockSplitSheetController> sheet = kit::make<RVStockSplitSheetController>();
    sheet->instrument_ = instrument;
    // The portfolio is held weakly and the instrument strongly, so the portfolio can disappear
    // while the sheet is open and portfolio() then returns null.
    sheet->portfolio_ = portfolio;
    sheet->date_ = kit::Date::now();
    sheet->splitNumerator_ = Decimal(2);
    sheet->splitDenominator_ = Decimal(1);
    return sheet;
}

kit::Ref<RVStockSplitSheetController> RVStockSplitSheetController::sheetWithTransaction(RVSplitTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    // This sets the defaults of a new split first, and the lines below replace them with the
    // stored values. It also yields null when the transaction has no instrument or no portfolio.
    kit::Ref<RVStockSplitSheetController> sheet =
        sheetWithInstrument(transaction->instrument(), transaction->portfolio());
    if (!sheet)
        return nullptr;
    sheet->editedTransaction_ = transaction;
    sheet->date_ = transaction->date();
    sheet->splitNumerator_ = transaction->numerator();
    sheet->splitDenominator_ = transaction->denominator();
    return sheet;
}

RVStockSplitSheetController *RVStockSplitSheetController::runSheetWithWindow(QWidget *window,
                                                                             RVManagedObject *instrument,
                                                                             RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio));
}

RVStockSplitSheetController *RVStockSplitSheetController::runSheetWithWindow(QWidget *window,
                                                                             RVSplitTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// The temporary strong reference ends with this call, so the returned pointer does not keep the
// portfolio alive; code that needs it for longer must take its own reference, as okPressed does.
RVPortfolio *RVStockSplitSheetController::portfolio() const { return portfolio_.lock().get(); }

RVManagedObject *RVStockSplitSheetController::instrument() const
{
    return dynamic_cast<RVManagedObject *>(instrument_.get());
}

RVSplitTransaction *RVStockSplitSheetController::editedTransaction() const
{
    return dynamic_cast<RVSplitTransaction *>(editedTransaction_.get());
}

QString RVStockSplitSheetController::title() const
{
    const QString name = instrument() ? instrument()->valueForKey(u"name").toString() : QString();
    // The pattern is localized before the name is put in, so the lookup key stays the same for
    // every instrument.
    return kit::format(label("Stock Split: %@"), name);
}

// okPressed dereferences the date, and for a new split both ratio values, without testing them, so
// it relies on these checks. The portfolio is checked again although the opener required one,
// because the weak reference may have emptied since.
bool RVStockSplitSheetController::validate(QString *message, QString *field) const
{
    // A ratio with a zero or negative side has no meaning for the lots.
    return RVSheetForm::Checks(message, field)
        .aboveZero("splitNumerator", splitNumerator_, "The new shares must be a number above zero.")
        .aboveZero("splitDenominator", splitDenominator_, "The old shares must be a number above zero.")
        .dateAndPortfolio(date_.has_value(), portfolio());
}

void RVStockSplitSheetController::okPressed()
{
    if (!commitValidateAndEnd())
        return;

    // These locals hold strong references to the portfolio and the instrument until the write has
    // finished.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    RVSplitTransaction *edited = editedTransaction();
    commitTransaction(target.get(), edited ? kit::localized("Stock Split Edit") : kit::localized("Stock Split"), [&] {
        if (edited) {
            edited->setNumerator(splitNumerator_);
            edited->setDenominator(splitDenominator_);
            edited->setDate(*date_);
        } else {
            // The factory takes the old shares before the new ones, the reverse of the order on
            // screen: for 2 for 1 it receives 1, then 2. Both are decimals, so swapped arguments
            // would compile and record a 1 for 2 split.
            RVSplitTransaction::splitTransactionWithPortfolio(target.get(), instrument(), *splitDenominator_,
                                                              *splitNumerator_, *date_);
        }
    });
}

// ---- The window ----

namespace {

void buildStockSplitSheet(RVSheetController &owner, RVSheetWindow &window)
{
    // The cast is unchecked, so this builder may only be registered for a sheet whose controller
    // is of this class.
    auto &sheet = static_cast<RVStockSplitSheetController &>(owner);
    RVSheetForm::Form form = RVSheetForm::begin(window, sheet.title());
    const auto formatter = RVFormatterController::sharedInstance().quantityFormatter();
    // "2 for 1": the new shares, then the old ones.
    auto *ratio = new QHBoxLayout();
    QLineEdit *numerator = RVSheetForm::numberField(&window, "splitNumerator", formatter, sheet);
    QLineEdit *denominator = RVSheetForm::numberField(&window, "splitDenominator", formatter, sheet);
    // The two fields share one row through a layout, which gives the row's label no buddy, so
    // nameFieldsAfterLabels cannot name them and they get their accessible names here.
    numerator->setAccessibleName(label("New Shares"));
    denominator->setAccessibleName(label("Old Shares"));
    ratio->addWidget(numerator);
    ratio->addWidget(new QLabel(label("for"), &window));
    ratio->addWidget(denominator);
    form.fields->addRow(label("Split Ratio:"), ratio);
    form.fields->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    RVSheetForm::finish(window, form);
}

} // namespace

void registerStockSplitSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVStockSplitSheet"), buildStockSplitSheet);
}
