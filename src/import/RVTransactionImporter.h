#pragma once

// RVTransactionImporter — turns import records (RVImportRecord.h) into the transactions of one
// portfolio. Both import panels use it: the CSV panel with records whose "instrument" is a model
// instrument, the OFX panel with records whose "instrument" is a security dictionary.
//
//  - Every transaction is made through the model's factories in one undo group, "Transaction
//    Import", of the portfolio's context, while the shared progress window shows "Importing
//    Transactions into <portfolio>..." (or the caller's progress, with Cancel: see setProgress). The
//    group always closes and the window always hides.
//  - Instruments named by security dictionaries are found or made before the first transaction:
//    by the ISIN of a nine-character CUSIP (US or CA), else by symbol, else by name (a security
//    with neither is made); a new one is of the dictionary's instrumentType, in the record's
//    currency, with the CA ISIN in CAD and the US ISIN otherwise. One security, one instrument for
//    the life of the importer: the first record that names it decides its currency.
//  - Income categories by name, equal but for letter case and diacritics, else made.
//  - A record that cannot be made (no instrument for a trade, a split without its ratio, an unknown
//    type) is skipped with a log line; the others are made.
//  - Afterwards each touched instrument is replayed once from the far past (an edit scope inside
//    the bulk insertion).
//
// Main thread only. The portfolio is kept alive by the importer.

#include "RVImportRecord.h"

#include "model/RVTransactions.h"

#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProgressDialog;
class QWidget;
class RVIncomeCategory;
class RVManagedObject;
class RVPortfolio;

class RVTransactionImporter
{
public:
    explicit RVTransactionImporter(RVPortfolio *portfolio);
    ~RVTransactionImporter();
    RVTransactionImporter(const RVTransactionImporter &) = delete;
    RVTransactionImporter &operator=(const RVTransactionImporter &) = delete;

    struct Result
    {
        // The transactions made, in record order.
        std::vector<kit::Ref<RVTransaction>> transactions;
        // Records that gave no transaction.
        int skipped = 0;
        // The import was cancelled: nothing of it stays (no transaction, instrument or category).
        bool cancelled = false;
        // Cancelled after something was made, inside an undo group open before the import (the event's
        // or the caller's): the caller takes it back by closing that group and undoing it. Without
        // such a group the import undid its own.
        bool leftToCaller = false;
    };

    // Hears how many of the records have been made (about every interval, once before the first and
    // once after the last);
    // answering false cancels the import: the records are made no further and what was made is taken
    // back (the import's undo group is undone). With it the caller shows the progress, and the shared
    // progress window stays hidden. While the lots are replayed after the last record, it hears
    // (count, count) again about every interval; answering false then cancels the import as well.
    // When an undo group was open before the import, the caller takes it back (Result::leftToCaller).
    using Progress = std::function<bool(std::size_t made, std::size_t count)>;
    void setProgress(Progress progress, int intervalMilliseconds = 50)
    {
        progress_ = std::move(progress);
        progressInterval_ = intervalMilliseconds;
    }
    // The progress in an application-modal dialog over `parent` ("Importing Transactions into
    // <portfolio>...", the records made, Cancel) that shows when the import takes more than half a
    // second; the dialog takes the events of the passes it runs, Cancel's among them.
    void showProgressWithCancel(QWidget *parent);

    // Imports every record in order; the caller passes only those to be imported.
    Result importTransactions(const std::vector<RVImportRecord> &records);
    // The same over records handed over: each is let go once its transaction is made, so that none
    // is held while the instruments are replayed.
    Result importTransactions(std::vector<RVImportRecord> &&records);

    // The instrument for a security dictionary, found or made (see above); null without an
    // identifier or when the instrument cannot be made.
    RVManagedObject *instrumentFromDictionary(const kit::Dictionary &security, const QString &currency);
    // The income category of that name (case and diacritics aside), made when there is none.
    RVIncomeCategory *incomeCategoryWithName(const QString &name);

    RVPortfolio *portfolio() const;

    // The same over `count` records made one at a time, in order, as they are imported (a file of a
    // million rows is never held as records): `make(index)` gives record `index`, or nothing for one
    // that cannot be made any more (it is skipped). A security dictionary among them is found or made
    // when its record comes.
    Result importTransactions(std::size_t count,
                              const std::function<std::optional<RVImportRecord>(std::size_t index)> &make);

private:
    // `at(index, holder)` gives the record of that index, made into holder or held elsewhere, or null;
    // `done(index)` runs once its transaction is made or skipped. With findSecuritiesFirst every
    // record is read once before the first transaction, for the securities it names.
    Result importRecords(std::size_t count,
                         const std::function<const RVImportRecord *(std::size_t, std::optional<RVImportRecord> &)> &at,
                         const std::function<void(std::size_t)> &done, bool findSecuritiesFirst);

    kit::Ref<kit::Object> portfolio_;
    kit::Dictionary instrumentsByIdentifier_;
    Progress progress_;
    int progressInterval_ = 50;
    std::unique_ptr<QProgressDialog> dialog_;
    // Instruments and categories made so far.
    int objectsMade_ = 0;
};
