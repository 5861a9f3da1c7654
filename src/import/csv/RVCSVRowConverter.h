#pragma once

// Turns the rows of a CSV file into import records: which assigned columns each transaction type
// needs, how numbers are read, how price, amount and commission complete each other, the signs of the
// amounts and a message for every row that fails. Without an instrument matcher the conversion touches
// no model object, so the settings chooser may run it on another thread.

#include "RVCSVImportFile.h"
#include "RVCSVImportSettings.h"

#include "import/RVImportRecord.h"

#include "foundation/RVError.h"
#include "model/RVTransactionType.h"

#include "kit/DateFormatter.h"
#include "kit/Decimal.h"
#include "kit/NumberFormatter.h"
#include "kit/Value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Finds the library instrument that a row's instrument text stands for.
class RVCSVInstrumentIdentifier
{
public:
    virtual ~RVCSVInstrumentIdentifier() = default;
    // The instrument for the field as it stands in the row; false with the row's error, whose description
    // is the row's message (nothing when error is null).
    virtual bool identifyInstrument(const QString &field, kit::Value *instrument, bool *guessed, RVError *error) = 0;
};

// Tells whether a record stands for a transaction the target portfolio holds already.
class RVCSVDuplicateDetector
{
public:
    virtual ~RVCSVDuplicateDetector() = default;
    virtual bool recordExists(const RVImportRecord &record) const = 0;
    // Whether no record can exist (nothing to compare with).
    virtual bool isEmpty() const = 0;
};

class RVCSVRowConverter
{
public:
    explicit RVCSVRowConverter(const RVCSVSettings &settings);

    const RVCSVSettings &settings() const { return settings_; }

    // A number of the file: characters other than digits, "," and "." are stripped from both ends (so
    // a sign, a currency, parentheses or a percent sign are dropped and the number is never
    // negative), the rest is read in the number locale. Nothing for empty or unreadable text.
    std::optional<kit::Decimal> parseNumberInString(const QString &text) const;

    struct Outcome
    {
        std::optional<RVImportRecord> record; // converted
        // Failed: the row's error, RVInvalidDataError unless the identifier gave its own. Neither: the
        // row is dropped without a word.
        RVError error;
    };
    // One row. With an identifier the instrument is looked up; without one no instrument is set.
    Outcome convertRow(const QStringList &row, RVCSVInstrumentIdentifier *identifier) const;

    struct Results
    {
        std::vector<RVImportRecord> records; // in row order, each with its import flag and row
        std::vector<int> rowsOfRecords; // the row index of each record
        std::map<int, QString> errors; // row index → message (the row's error's description)
        bool cancelled = false;
    };
    // Every row; "import" is on unless the detector knows the record already.
    Results convertRows(const RVCSVRows &rows, RVCSVInstrumentIdentifier *identifier,
                        const RVCSVDuplicateDetector *duplicates = nullptr,
                        const std::atomic<bool> *cancelled = nullptr) const;

    // Every row's outcome, compact (a few bytes a row): the rows that give a record, with its import
    // flag, and those that give a message. A record or a message is made again from its row when it is
    // needed (recordOfRow, messageOfRow, with the same identifier's answers), so that the records of a
    // million rows are never held at once.
    struct Outcomes
    {
        std::vector<quint32> rowsOfRecords; // ascending
        std::vector<bool> imports; // each record's import flag
        std::vector<quint32> rowsWithMessages; // ascending
        std::size_t importCount = 0;
        bool cancelled = false;
    };
    // Every row, as convertRows converts them; progress (0 to 1) is told every few thousand rows.
    Outcomes convertRowsCompactly(const RVCSVRows &rows, RVCSVInstrumentIdentifier *identifier,
                                  const RVCSVDuplicateDetector *duplicates = nullptr,
                                  const std::atomic<bool> *cancelled = nullptr,
                                  const std::function<void(double)> &progress = {}) const;
    // The record of the row as convertRows makes it (its row set, to be imported), or nothing.
    std::optional<RVImportRecord> recordOfRow(const RVCSVRows &rows, std::size_t row,
                                              RVCSVInstrumentIdentifier *identifier) const;
    // The row's message as convertRows gives it; a null string when the row converts or is dropped
    // without a word.
    QString messageOfRow(const RVCSVRows &rows, std::size_t row, RVCSVInstrumentIdentifier *identifier) const;

    // The number of rows that convert (no instrument lookups), for choosing among settings.
    std::size_t countConvertibleRows(const RVCSVRows &rows, const std::atomic<bool> *cancelled = nullptr) const;

private:
    struct RowHead;
    struct TradeFigures;

    const QString *field(const QStringList &row, int tag) const;
    bool hasColumn(int tag) const { return settings_.columnForField(tag) >= 0; }
    std::optional<kit::Decimal> extractAmount(const QStringList &row, RVError *error) const;
    std::optional<int> lookUpType(const QString &text) const;
    std::optional<int> lookUpAccountingMethod(const QString &text) const;
    std::optional<kit::Date> parseDate(const QString &text) const;

    // The record of one row, or nothing with the row's error; error may be null when only the count of
    // records matters (no error is made then).
    std::optional<RVImportRecord> convertRow(const QStringList &row, RVCSVInstrumentIdentifier *identifier,
                                             RVError *error) const;
    // The steps of convertRow, in the order its refusals are checked. Each step that fails leaves the
    // row's error, or none when the row is dropped without a word.
    // The type and date that every row needs, and its notes.
    std::optional<RowHead> readHead(const QStringList &row, RVError *error) const;
    bool convertTrade(const QStringList &row, const RowHead &head, RVCSVInstrumentIdentifier *identifier,
                      RVImportRecord &record, RVError *error) const;
    bool readQuantity(const QStringList &row, kit::Decimal *quantity, RVError *error) const;
    bool readTradeFigures(const QStringList &row, TradeFigures *figures, RVError *error) const;
    bool completeTrade(RVTransactionType type, TradeFigures *figures, RVError *error) const;
    bool convertCashRow(const QStringList &row, const RowHead &head, RVCSVInstrumentIdentifier *identifier,
                        RVImportRecord &record, RVError *error) const;
    bool convertSplit(const QStringList &row, RVCSVInstrumentIdentifier *identifier, RVImportRecord &record,
                      RVError *error) const;
    // With an identifier, the row's instrument into the record.
    bool identifyInstrument(const QStringList &row, RVCSVInstrumentIdentifier *identifier, bool needsInstrument,
                            RVImportRecord &record, RVError *error) const;

    RVCSVSettings settings_;
    kit::NumberFormatter numberFormatter_;
    kit::DateFormatter dateFormatter_;
    // Plain numbers ("1234.5" with the locale's decimal separator) are read without the formatter.
    QChar decimalSeparator_;
    QChar groupingSeparator_;
    // Dates repeat from row to row: each text is read once (bounded).
    mutable QHash<QString, std::optional<kit::Date>> dates_;
};
