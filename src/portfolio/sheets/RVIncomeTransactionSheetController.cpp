/*
 * Runs the sheet that enters or edits income, with or without an instrument behind it. A factory
 * fills the controller's fields first, runOnWindow then puts it on the window, and the builder at
 * the end creates widgets that write back into the same fields by key. OK goes through
 * commitValidateAndEnd before anything is written, and then changes the model inside one
 * commitTransaction call. The controller holds the portfolio weakly, so code that needs it later
 * has to look it up again and allow for null.
 */
#include "RVIncomeTransactionSheetController.h"

#include "RVSheetForm.h"

#include "gui/RVFormatterController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/Binding.h"
#include "kit/ui/PopUpButton.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

using kit::Decimal;
using kit::Value;
using RVSheetForm::label;

using Sheet = RVIncomeTransactionSheetController;

// The builder's widgets reach the controller through these key names, so a key renamed here has to
// be renamed in the builder's setValueForKey calls as well.
KIT_CLASS(RVIncomeTransactionSheetController, RVTransactionSheetController)
{
    using C = RVIncomeTransactionSheetController;
    cls.property("portfolio", &C::portfolio, &C::setPortfolio)
        .property("instrument", &C::instrument)
        .property("editedTransaction", &C::editedTransaction)
        .property("incomeCategory", &C::incomeCategory_, true)
        .property("amount", &C::amount_, true)
        .property("date", &C::date_, true)
        .property("notes", &C::notes_, true)
        .property("sheetTitle", &C::sheetTitle);
}

Sheet::RVIncomeTransactionSheetController() = default;
Sheet::~RVIncomeTransactionSheetController() = default;

// Starting point for both new and edited income: sheetWithTransaction calls this and then replaces
// the presets. A null instrument is accepted and simply stays null, which the title later reads as
// account income.
kit::Ref<Sheet> Sheet::sheetWithInstrument(RVManagedObject *instrument, RVPortfolio *portfolio)
{
    RVSheetForm::assertMainThread();
    if (!portfolio)
        return nullptr;
    kit::Ref<Sheet> sheet = kit::make<Sheet>();
    sheet->instrument_ = instrument;
    sheet->portfolio_ = portfolio;
    sheet->date_ = kit::Date::now();
    return sheet;
}

kit::Ref<Sheet> Sheet::sheetWithTransaction(RVIncomeTransaction *transaction)
{
    if (!transaction)
        return nullptr;
    // Instrument and portfolio come from the transaction itself, so one without a portfolio
    // produces no sheet.
    kit::Ref<Sheet> sheet = sheetWithInstrument(transaction->instrument(), transaction->portfolio());
    if (!sheet)
        return nullptr;
    // Setting this turns the sheet into an edit: okPressed updates this object instead of
    // inserting one, and the builder leaves out the portfolio row.
    sheet->editedTransaction_ = transaction;
    sheet->incomeCategory_ = transaction->incomeCategory();
    sheet->amount_ = transaction->amount();
    // Replaces the current time that sheetWithInstrument has just preset.
    sheet->date_ = transaction->date();
    sheet->notes_ = transaction->notes();
    return sheet;
}

Sheet *Sheet::runSheetWithWindow(QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(instrument, portfolio));
}

Sheet *Sheet::runSheetWithWindow(QWidget *window, RVPortfolio *portfolio)
{
    return runOnWindow(window, sheetWithInstrument(nullptr, portfolio));
}

Sheet *Sheet::runSheetWithWindow(QWidget *window, RVIncomeTransaction *transaction)
{
    return runOnWindow(window, sheetWithTransaction(transaction));
}

// The strong reference from lock() ends with this statement, so the returned pointer does not keep
// the portfolio alive. okPressed wraps it in a Ref of its own before writing.
RVPortfolio *Sheet::portfolio() const { return portfolio_.lock().get(); }

void Sheet::setPortfolio(RVPortfolio *portfolio) { portfolio_ = portfolio; }

// The member is a plain kit::Object, so the cast gives null both for an empty reference and for an
// object of another type.
RVManagedObject *Sheet::instrument() const { return dynamic_cast<RVManagedObject *>(instrument_.get()); }

RVIncomeTransaction *Sheet::editedTransaction() const
{
    return dynamic_cast<RVIncomeTransaction *>(editedTransaction_.get());
}

RVIncomeCategory *Sheet::incomeCategory() const { return dynamic_cast<RVIncomeCategory *>(incomeCategory_.get()); }

QString Sheet::sheetTitle() const
{
    if (!instrument())
        return label("Account Income");
    return kit::format(label("%@ - Income"), instrument()->valueForKey(u"name").toString());
}

// An amount of 0 passes and -5 is refused. The date check is what allows okPressed to dereference
// date_ without testing it again.
bool Sheet::validate(QString *message, QString *field) const
{
    // Income is money received: a negative amount would be recorded as income all the same.
    return RVSheetForm::Checks(message, field)
        .zeroOrMore("amount", amount_, "The amount must be a number of zero or more.")
        .dateAndPortfolio(date_.has_value(), portfolio());
}

void Sheet::okPressed()
{
    if (!commitValidateAndEnd())
        return;

    // The sheet has ended by now, so strong references hold the portfolio and the edited
    // transaction until the write is done.
    kit::Ref<RVPortfolio> target(portfolio());
    kit::Ref<kit::Object> traded = instrument_;
    kit::Ref<RVIncomeTransaction> transaction(editedTransaction());
    // The name is settled before the block runs, because the block fills in transaction for a new
    // income and the two cases could no longer be told apart.
    const QString actionName =
        transaction ? kit::localized("Income Transaction Edit") : kit::localized("Income Transaction");
    commitTransaction(target.get(), actionName, [&] {
        // The insertion happens inside the block, so the new object and its values belong to the
        // same commit.
        if (!transaction)
            transaction = kit::Ref<RVIncomeTransaction>(dynamic_cast<RVIncomeTransaction *>(
                target->managedObjectContext()->insertNewObject(u"IncomeTransaction").get()));
        if (!transaction)
            return;
        transaction->setIncomeCategory(incomeCategory());
        transaction->setAmount(amount_);
        transaction->setDate(*date_);
        transaction->setNotes(notes_);
        transaction->setInstrument(instrument());
        transaction->setPortfolio(target.get());
    });
}

// ---- The window ----

namespace {

void buildIncomeTransactionSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<Sheet &>(owner);
    RVSheetForm::Form form = RVSheetForm::begin(window, sheet.sheetTitle());
    Sheet *self = &sheet;
    // An edit stays in its portfolio: the row is taken out.
    if (!sheet.editedTransaction()) {
        // The choice is stored through setValueForKey rather than setPortfolio, so that observers
        // of the key learn of it.
        kit::PopUpButton *portfolios = RVSheetForm::portfolioPopUp(
            &window, sheet.portfolioMenu, sheet.portfolio(), sheet,
            [self](RVPortfolio *chosen) { self->setValueForKey(Value(chosen), u"portfolio"); });
        form.fields->addRow(label("Portfolio:"), portfolios);
    }
    // The categories by name; a new income takes Dividends (or the first).
    auto *categories = new QComboBox(&window);
    categories->setObjectName(QStringLiteral("incomeCategory"));
    RVError error;
    const std::optional<RVManagedObjectList> found =
        fetchEntityWithName(sheet.portfolio()->managedObjectContext(), QStringLiteral("IncomeCategory"),
                            kit::Predicate::predicateWithFormat("name != nil"), QStringLiteral("name"), true, &error);
    // A failed fetch is treated like an empty table: the pop-up has no entries and incomeCategory
    // keeps its value.
    const RVManagedObjectList list = found ? *found : RVManagedObjectList();
    for (const kit::Ref<kit::ManagedObject> &category : list)
        categories->addItem(category->valueForKey(u"name").toString());
    if (!sheet.incomeCategory_ && !list.empty()) {
        // A new income is most often a dividend: Dividends when the database has it, else the first.
        kit::Ref<kit::ManagedObject> chosen = list.front();
        for (const kit::Ref<kit::ManagedObject> &category : list) {
            const QString name = category->valueForKey(u"name").toString();
            // Both the plain and the localized word count as a match. With Bonus, Dividends and
            // Interest in the list, the second entry is preset instead of the first.
            if (name == QLatin1String("Dividends") || name == kit::localized("Dividends")) {
                chosen = category;
                break;
            }
        }
        sheet.setValueForKey(Value(chosen), u"incomeCategory");
    }
    // A combo box selects its first item by itself when items are added. Clearing that keeps a
    // category outside the list, such as one without a name, from appearing as the first entry.
    categories->setCurrentIndex(-1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Compares object identity, so two categories that share a name stay distinct.
        if (list[i].get() == sheet.incomeCategory_.get())
            categories->setCurrentIndex(static_cast<int>(i));
    }
    // Connected after the initial selection, so that filling the pop-up does not write to the
    // sheet. The list is captured by value, which keeps the categories alive and their positions
    // equal to the rows; index -1, meaning no selection, is ignored.
    QObject::connect(categories, &QComboBox::currentIndexChanged, categories, [self, list](int index) {
        if (index >= 0 && index < static_cast<int>(list.size()))
            self->setValueForKey(Value(list[static_cast<std::size_t>(index)]), u"incomeCategory");
    });
    form.fields->addRow(label("Category:"), categories);
    form.fields->addRow(
        label("Amount:"),
        RVSheetForm::numberField(&window, "amount", RVFormatterController::sharedInstance().amountFormatter(), sheet));
    form.fields->addRow(label("Date:"), RVSheetForm::dateField(&window, sheet));
    form.fields->addRow(label("Notes:"), RVSheetForm::notesField(&window, sheet));
    RVSheetForm::finish(window, form);
}

} // namespace

void registerIncomeTransactionSheet()
{
    // The builder casts its owner to this controller without a check, so this name must stay
    // reserved for this sheet.
    RVSheetController::registerWindowBuilder(QStringLiteral("RVIncomeTransactionSheet"), buildIncomeTransactionSheet);
}
