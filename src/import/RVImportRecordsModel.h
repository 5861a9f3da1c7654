#pragma once

// RVImportRecordsModel — the records of an import panel (CSV or OFX) as a table: an import box, then
// date, type, instrument, quantity, price, commission, amount and notes. Both panels show their records
// through it; what differs between them is said by the Presentation (column titles, whether a time of
// day is shown, how numbers are written).
//
// The instrument column shows a model instrument's name (marked and explained when the match is only a
// guess) or, for a security the statement describes, its ticker, else its name, else its identifier.
// Ticking a box is handed to the panel, which keeps the flags.
//
// Main thread only. The model reads the panel's records through the Source each time it is asked, so
// it shows nothing once the panel is gone; a panel may make a record when it is asked for.

#include "RVImportRecord.h"

#include "kit/Decimal.h"
#include "kit/Value.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class RVImportRecordsModel : public QAbstractTableModel
{
public:
    enum Column {
        ImportColumn,
        DateColumn,
        TypeColumn,
        InstrumentColumn,
        QuantityColumn,
        PriceColumn,
        CommissionColumn,
        AmountColumn,
        NotesColumn,
        ColumnCount
    };

    struct Source
    {
        // The number of the panel's records; 0 once the panel is gone.
        std::function<std::size_t()> count;
        // One of them (the pointer holds until the next call), or null.
        std::function<const RVImportRecord *(std::size_t record)> record;
        // Sets the import flag of a record.
        std::function<void(std::size_t record, bool import)> setImport;
        // The record shown in each row (a permutation of the records); without it, or while it does
        // not cover the records, row i shows record i.
        std::function<const std::vector<std::size_t> *()> order;
    };

    struct Presentation
    {
        // Untranslated titles of the instrument and notes columns.
        QString instrumentTitle = QStringLiteral("Instrument");
        QString notesTitle = QStringLiteral("Notes");
        // Whether a date with a time of day other than midnight shows the time.
        bool showsTimeOfDay = true;
        // The text of a quantity, price, commission or amount.
        std::function<QString(const kit::Decimal &)> formatNumber = [](const kit::Decimal &n) { return n.toString(); };
        // The text of a commission or amount; the number's text where unset.
        std::function<QString(const kit::Decimal &)> formatMoney;
    };

    RVImportRecordsModel(Source source, Presentation presentation, QObject *parent);

    // The records changed: every row is asked again.
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    std::optional<std::size_t> recordIndexAt(int row) const;
    const RVImportRecord *recordAt(int row) const;

    Source source_;
    Presentation presentation_;
};
