#include "RVTransactionImporter.h"

#include "gui/RVProgressWindow.h"
#include "model/ISINFromCUSIP.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/Assert.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QHash>
#include <QThread>

using namespace RVImportRecordKeys;

namespace {

kit::Decimal abs(const kit::Decimal &d) { return d.sign() < 0 ? -d : d; }

RVManagedObject *firstObject(const std::optional<RVManagedObjectList> &found)
{
    if (!found || found->empty())
        return nullptr;
    return dynamic_cast<RVManagedObject *>(found->front().get());
}

// Shows the progress window for the import and hides it however the import ends.
class ProgressScope
{
public:
    explicit ProgressScope(const QString &portfolioName)
    {
        RVProgressWindow::showProgressWindowWithText(
            kit::format(kit::localized(QStringLiteral("Importing Transactions into %@...")), portfolioName));
    }
    ~ProgressScope() { RVProgressWindow::hideProgressWindow(); }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;
};

} // namespace

RVTransactionImporter::RVTransactionImporter(RVPortfolio *portfolio) : portfolio_(portfolio) { KIT_ASSERT(portfolio); }

RVTransactionImporter::~RVTransactionImporter() = default;

void RVTransactionImporter::showProgressWithCancel(QWidget *parent)
{
    KIT_ASSERT_MAIN_THREAD();
    dialog_ = std::make_unique<QProgressDialog>(
        kit::format(kit::localized(QStringLiteral("Importing Transactions into %@...")), portfolio()->name()),
        kit::localized(QStringLiteral("Cancel")), 0, 1, parent);
    QProgressDialog *dialog = dialog_.get();
    dialog->setObjectName(QStringLiteral("importProgress"));
    dialog->setWindowTitle(kit::localized(QStringLiteral("Transaction Import")));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(500);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    setProgress([dialog](std::size_t made, std::size_t count) {
        if (made == 0) {
            dialog->setMaximum(static_cast<int>(std::max<std::size_t>(count, 1)));
        }
        // Once shown, the dialog is modal and setting its value runs a pass of the events (Cancel's among
        // them); until then a pass runs here without the user's input, so that the windows are drawn
        // and what the records made is saved. The value that shows the dialog runs no pass itself.
        const bool wasShown = dialog->isVisible();
        dialog->setValue(static_cast<int>(made));
        if (!wasShown)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (made == count) {
            dialog->setLabelText(kit::localized(QStringLiteral("Updating the lots and positions…")));
            // While the lots are replayed the value stays, and setting it again runs no pass: the shown
            // dialog's pass runs here.
            if (dialog->isVisible())
                QCoreApplication::processEvents();
        }
        return !dialog->wasCanceled();
    });
}

RVPortfolio *RVTransactionImporter::portfolio() const { return static_cast<RVPortfolio *>(portfolio_.get()); }

RVManagedObject *RVTransactionImporter::instrumentFromDictionary(const kit::Dictionary &security,
                                                                 const QString &currency)
{
    KIT_ASSERT_MAIN_THREAD();
    const QString identifier = security.value(InstrumentIdentifierKey).toString();
    if (identifier.isEmpty())
        return nullptr;
    if (kit::Object *cached = instrumentsByIdentifier_.value(identifier).toObject())
        return dynamic_cast<RVManagedObject *>(cached);

    kit::ManagedObjectContext *context = portfolio()->managedObjectContext();
    const QString usISIN = identifier.size() == 9 ? RVISINFromCUSIP(identifier, QStringLiteral("US")) : QString();
    const QString caISIN = identifier.size() == 9 ? RVISINFromCUSIP(identifier, QStringLiteral("CA")) : QString();

    RVManagedObject *instrument = nullptr;
    if (!usISIN.isEmpty() || !caISIN.isEmpty())
        instrument = firstObject(fetchEntityWithName(
            context, QStringLiteral("Instrument"),
            kit::Predicate::predicateWithFormat("isin == %@ OR isin == %@", {kit::Value(usISIN), kit::Value(caISIN)}),
            nullptr));
    const QString symbol = security.value(SymbolKey).toString();
    const QString name = security.value(NameKey).toString();
    // A security with neither symbol nor name matches nothing: it is made.
    if (!instrument && !symbol.isEmpty())
        instrument = firstObject(
            fetchEntityWithName(context, QStringLiteral("Instrument"),
                                kit::Predicate::predicateWithFormat("symbol == %@", {kit::Value(symbol)}), nullptr));
    else if (!instrument && !name.isEmpty())
        instrument = firstObject(
            fetchEntityWithName(context, QStringLiteral("Instrument"),
                                kit::Predicate::predicateWithFormat("name == %@", {kit::Value(name)}), nullptr));

    if (!instrument) {
        const QString entityName = security.value(InstrumentTypeKey).toString();
        const kit::EntityDescription *entity = context->model().entityNamed(entityName);
        if (!entity || entity->isAbstract() ||
            !entity->isKindOf(context->model().entityNamed(QStringLiteral("Instrument")))) {
            RVLog("%s: exception = %@", Q_FUNC_INFO, QStringLiteral("No instrument kind named \"%1\"").arg(entityName));
            return nullptr;
        }
        kit::Ref<kit::ManagedObject> made = context->insertNewObject(entity);
        ++objectsMade_;
        instrument = dynamic_cast<RVManagedObject *>(made.get());
        if (!instrument) {
            RVLog("%s: exception = %@", Q_FUNC_INFO, QStringLiteral("The instrument could not be made"));
            return nullptr;
        }
        for (const auto &[key, value] : security)
            if (entity->attribute(key.toString()))
                instrument->setValue(key.toString(), value);
        const QString isin = currency == QLatin1String("CAD") ? caISIN : usISIN;
        if (!isin.isEmpty())
            instrument->setValue(u"isin", kit::Value(isin));
        if (!currency.isEmpty() && entity->attribute(QStringLiteral("currency")))
            instrument->setValue(u"currency", kit::Value(currency));
        if (instrument->value(u"quoteFeedIdentifier").toString().isEmpty()) {
            const QString feed =
                kit::UserDefaults::standard().stringForKey(QStringLiteral("DefaultInformationRetriever"));
            if (!feed.isEmpty())
                instrument->setValue(u"quoteFeedIdentifier", kit::Value(feed));
        }
    }
    instrumentsByIdentifier_.insert(identifier, kit::Value(kit::Ref<kit::Object>(instrument)));
    return instrument;
}

RVIncomeCategory *RVTransactionImporter::incomeCategoryWithName(const QString &name)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::ManagedObjectContext *context = portfolio()->managedObjectContext();
    // Equality but for case and diacritics; the name is a value, never a pattern.
    if (auto *found = dynamic_cast<RVIncomeCategory *>(firstObject(
            fetchEntityWithName(context, QStringLiteral("IncomeCategory"),
                                kit::Predicate::predicateWithFormat("name ==[cd] %@", {kit::Value(name)}), nullptr))))
        return found;
    kit::Ref<kit::ManagedObject> made = context->insertNewObject(u"IncomeCategory");
    ++objectsMade_;
    made->setValue(u"name", kit::Value(name));
    return dynamic_cast<RVIncomeCategory *>(made.get());
}

RVTransactionImporter::Result RVTransactionImporter::importTransactions(const std::vector<RVImportRecord> &records)
{
    return importRecords(
        records.size(), [&records](std::size_t index, std::optional<RVImportRecord> &) { return &records[index]; }, {},
        true);
}

RVTransactionImporter::Result RVTransactionImporter::importTransactions(std::vector<RVImportRecord> &&records)
{
    std::vector<RVImportRecord> owned = std::move(records);
    Result result = importRecords(
        owned.size(), [&owned](std::size_t index, std::optional<RVImportRecord> &) { return &owned[index]; },
        // A record handed over goes with its pass, whatever it gives, and the list with the last, before
        // the instruments are replayed.
        [&owned](std::size_t index) {
            owned[index] = RVImportRecord();
            if (index + 1 == owned.size())
                std::vector<RVImportRecord>().swap(owned);
        },
        true);
    return result;
}

RVTransactionImporter::Result RVTransactionImporter::importTransactions(
    std::size_t count, const std::function<std::optional<RVImportRecord>(std::size_t)> &make)
{
    return importRecords(
        count,
        [&make](std::size_t index, std::optional<RVImportRecord> &holder) -> const RVImportRecord * {
            holder = make(index);
            return holder ? &*holder : nullptr;
        },
        {}, false);
}

RVTransactionImporter::Result RVTransactionImporter::importRecords(
    std::size_t count, const std::function<const RVImportRecord *(std::size_t, std::optional<RVImportRecord> &)> &at,
    const std::function<void(std::size_t)> &done, bool findSecuritiesFirst)
{
    KIT_ASSERT_MAIN_THREAD();
    static const char *const function = "-[RVTransactionImporter importTransactions:]";
    RVPortfolio *target = portfolio();
    kit::ManagedObjectContext *context = target->managedObjectContext();
    KIT_ASSERT(context);
    context->processPendingChanges();
    Result result;
    // Each name's category is looked up once per import.
    QHash<QString, RVIncomeCategory *> categories;
    auto categoryNamed = [&](const QString &name) {
        RVIncomeCategory *&category = categories[name];
        if (!category)
            category = incomeCategoryWithName(name);
        return category;
    };
    kit::UndoManager *undo = context->undoManager();
    // Whether the import made anything (an instrument, a category, a transaction) for a cancellation to
    // take back.
    const int objectsBefore = objectsMade_;
    bool madeAny = false;
    const bool canTakeBack = undo && undo->isUndoRegistrationEnabled();
    // A group open before the import holds the import's: then the caller's to take back.
    const bool enclosed = undo && undo->groupingLevel() > 0;
    {
        std::optional<ProgressScope> progress;
        if (!progress_)
            progress.emplace(target->name());
        QElapsedTimer sinceTold;
        sinceTold.start();
        // How long the records are made before the next word: what is left of the interval after the
        // last word took its share. That word's pass saved what the slice before it made (the
        // document's automatic save, which costs about as much as the making), so that a slice and
        // the save of it fit in about one interval whatever the disk and the records cost.
        // The first slice has no word before it to go by: half the interval, leaving the other half
        // to its save.
        qint64 slice = progressInterval_ / 2;
        const auto goOn = [&](std::size_t made) {
            if (!progress_ || (made > 0 && sinceTold.elapsed() < slice))
                return true;
            QElapsedTimer word;
            word.start();
            // The transactions made since the last word are taken up now, so that what follows them
            // in the pass (the document's automatic save) has only those to do, never tens of
            // thousands at once.
            context->processPendingChanges();
            // Without undo nothing made could be taken back: the import goes on.
            const bool goesOn = progress_(made, count) || !canTakeBack;
            // Halfway to what is left, so that a long word and a short one do not take turns.
            slice = std::max<qint64>((slice + progressInterval_ - word.elapsed()) / 2, progressInterval_ / 5);
            sinceTold.restart();
            return goesOn;
        };
        // The import's one model scope and one undo group ("Transaction Import"): each instrument is
        // replayed once, and the positions built once, when the last transaction is made. Each
        // instrument a record names is replayed from the far past then.
        RVPortfolio::BulkInsertion bulk(target, kit::localized(QStringLiteral("Transaction Import")));
        result.cancelled = !goOn(0);

        // Every instrument exists before the first transaction is made.
        if (findSecuritiesFirst) {
            std::optional<RVImportRecord> holder;
            for (std::size_t index = 0; index < count; ++index)
                if (const RVImportRecord *record = at(index, holder); record && record->instrument.isDictionary())
                    instrumentFromDictionary(record->instrument.toDictionary(), record->currency);
        }

        for (std::size_t index = 0; index < count && !result.cancelled; ++index) {
            if (!goOn(index)) {
                result.cancelled = true;
                break;
            }
            std::optional<RVImportRecord> holder;
            const RVImportRecord *found = at(index, holder);
            // The record's pass ends with it, whatever it gives.
            struct Release
            {
                const std::function<void(std::size_t)> &done;
                std::size_t index;
                ~Release()
                {
                    if (done)
                        done(index);
                }
            } release{done, index};
            if (!found) {
                ++result.skipped;
                continue;
            }
            const RVImportRecord &record = *found;
            // The record as the log shows it.
            auto value = [&] { return kit::Value(record.description()); };
            const kit::Date date = record.date;
            const QString &notes = record.notes;

            RVManagedObject *instrument = nullptr;
            if (record.instrument.isDictionary()) {
                instrument = instrumentFromDictionary(record.instrument.toDictionary(), record.currency);
                if (!instrument) {
                    RVLog("%s: Invalid instrument", function);
                    ++result.skipped;
                    continue;
                }
            } else {
                instrument = record.instrument.toObject<RVManagedObject>();
            }
            if (instrument)
                target->updateLotsForInstrument(instrument, kit::Date::distantPast());

            const std::optional<kit::Decimal> &quantity = record.quantity;
            const std::optional<kit::Decimal> &price = record.price;
            const std::optional<kit::Decimal> &amount = record.amount;
            const std::optional<kit::Decimal> &exchangeRate = record.exchangeRate;
            const std::optional<kit::Decimal> &commission = record.commission;

            const RVTransactionType type = record.type;
            kit::Ref<RVTransaction> made;
            switch (type) {
            case RVTransactionType::Buy:
            case RVTransactionType::ShortSell:
            case RVTransactionType::TransferIn:
            case RVTransactionType::ShortTransferIn:
            case RVTransactionType::Reinvestment: {
                if (!instrument) {
                    RVLog("%s: no instrument for opening transation: %@", function, value());
                    break;
                }
                const kit::Decimal q = quantity.value_or(kit::Decimal());
                const bool negate = type == RVTransactionType::ShortSell || type == RVTransactionType::ShortTransferIn;
                RVIncomeCategory *category = nullptr;
                if (type == RVTransactionType::Reinvestment && !record.incomeCategory.isNull())
                    category = categoryNamed(record.incomeCategory);
                made = RVOpeningTransaction::openingTransactionWithPortfolio(
                    target, instrument, negate ? -q : q, price.value_or(kit::Decimal()), exchangeRate, commission, date,
                    RVTransactionTypes::isTransfer(type), category, notes);
                break;
            }
            case RVTransactionType::Sell:
            case RVTransactionType::ShortCover:
            case RVTransactionType::TransferOut:
            case RVTransactionType::ShortTransferOut: {
                if (!instrument) {
                    RVLog("%s: no instrument for closing transation: %@", function, value());
                    break;
                }
                const kit::Decimal q = quantity.value_or(kit::Decimal());
                const bool negate = type == RVTransactionType::Sell || type == RVTransactionType::TransferOut;
                made = RVClosingTransaction::closingTransactionWithPortfolio(
                    target, instrument, negate ? -q : q, price.value_or(kit::Decimal()), exchangeRate, commission, date,
                    record.accountingMethod.value_or(0), RVTransactionTypes::isTransfer(type), notes);
                break;
            }
            case RVTransactionType::ReturnOfCapital:
            case RVTransactionType::Expense: {
                kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"CostBasisAdjustingTransaction");
                auto *t = dynamic_cast<RVCostBasisAdjustingTransaction *>(object.get());
                const kit::Decimal a = abs(amount.value_or(kit::Decimal()));
                t->setInstrument(instrument);
                t->setAmount(type == RVTransactionType::Expense ? -a : a);
                t->setNotes(notes);
                t->setDate(date);
                t->setPortfolio(target);
                made = t;
                break;
            }
            case RVTransactionType::Income: {
                kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"IncomeTransaction");
                auto *t = dynamic_cast<RVIncomeTransaction *>(object.get());
                t->setInstrument(instrument);
                t->setAmount(amount);
                t->setDate(date);
                t->setNotes(notes);
                t->setIncomeCategory(categoryNamed(record.incomeCategory));
                t->setPortfolio(target);
                made = t;
                break;
            }
            case RVTransactionType::Deposit:
            case RVTransactionType::Withdrawal: {
                kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"CashTransaction");
                auto *t = dynamic_cast<RVCashTransaction *>(object.get());
                t->setAmount(amount);
                t->setNotes(notes);
                t->setDate(date);
                t->setPortfolio(target);
                made = t;
                break;
            }
            case RVTransactionType::Split: {
                const std::optional<kit::Decimal> &numerator = record.numerator;
                const std::optional<kit::Decimal> &denominator = record.denominator;
                if (!numerator || !denominator) {
                    RVLog("%s: split transaction must have both denominator and numerator.", function);
                    break;
                }
                if (!instrument) {
                    RVLog("%s: no instrument for split transaction: %@", function, value());
                    break;
                }
                kit::Ref<RVSplitTransaction> split = RVSplitTransaction::splitTransactionWithPortfolio(
                    target, instrument, *denominator, *numerator, date);
                split->setNotes(notes);
                made = split;
                break;
            }
            }
            if (!made) {
                ++result.skipped;
                continue;
            }
            if (!record.fitid.isNull())
                made->setFitid(record.fitid);
            result.transactions.push_back(made);
        }
        // The last word before the lots are replayed.
        if (!result.cancelled && progress_)
            result.cancelled = !progress_(count, count) && canTakeBack;
        if (result.cancelled) {
            // What was made is taken back below: its replay stops at once.
            bulk.setPause([] { return false; }, 0);
        } else if (progress_) {
            // The replay hears the progress again (the records all made) about every interval, so
            // that the window is drawn and Cancel heard meanwhile; a cancel then takes it all back.
            bulk.setPause([&] { return progress_(count, count) || !canTakeBack; }, progressInterval_);
        }
        if (!bulk.finish())
            result.cancelled = true;
        if (result.cancelled) {
            // Nothing more is replayed than what was made: it is taken back below.
            madeAny = objectsMade_ > objectsBefore || !result.transactions.empty();
            result.transactions.clear();
        }
    }
    if (dialog_)
        dialog_->hide();
    // The import's group is the last one closed: undone, it takes back every transaction, instrument
    // and category the import made.
    if (result.cancelled && madeAny && !enclosed) {
        KIT_ASSERT_MSG(undo->undoActionName() == kit::localized(QStringLiteral("Transaction Import")),
                       "a cancelled import is taken back by undoing its group");
        undo->undoForGood();
    }
    if (result.cancelled) {
        result.skipped = 0;
        result.leftToCaller = madeAny && enclosed;
    }
    return result;
}
