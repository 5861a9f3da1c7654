/*
 * Shows import records as a Qt table without holding them: the records, their number and their
 * order are read through the callbacks of source_, the number formats come from presentation_.
 * Both reading and editing go through recordIndexAt(), which turns a table row into a record
 * index. The check box of the import column is the only thing that can be edited. Changes made to
 * the records elsewhere reach the views through reload().
 */
#include "RVImportRecordsModel.h"

#include "RVImportRecord.h"

#include "kit/Assert.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/Object.h"

#include <QDateTime>
#include <QLocale>

using namespace RVImportRecordKeys;

RVImportRecordsModel::RVImportRecordsModel(Source source, Presentation presentation, QObject *parent)
    : QAbstractTableModel(parent), source_(std::move(source)), presentation_(std::move(presentation))
{
    // These four callbacks are called without a further check. source_.order and
    // presentation_.formatMoney may be empty and are tested where they are used.
    KIT_ASSERT(source_.count && source_.record && source_.setImport && presentation_.formatNumber);
}

void RVImportRecordsModel::reload()
{
    // Nothing happens between the two calls because the model stores no rows; the reset makes
    // views ask for the count and cells again, and invalidates their persistent indexes.
    beginResetModel();
    endResetModel();
}

// With three records and the order 2, 0, 1, table row 0 is record 2. With an order of only two
// entries the rows map straight through, and row 0 is record 0.
std::optional<std::size_t> RVImportRecordsModel::recordIndexAt(int row) const
{
    const std::size_t count = source_.count();
    if (row < 0 || static_cast<std::size_t>(row) >= count)
        return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(row);
    // An order that does not cover the records (made for others) is not used.
    if (const std::vector<std::size_t> *order = source_.order ? source_.order() : nullptr;
        order && order->size() == count && (*order)[at] < count)
        return (*order)[at];
    return at;
}

const RVImportRecord *RVImportRecordsModel::recordAt(int row) const
{
    const std::optional<std::size_t> index = recordIndexAt(row);
    return index ? source_.record(*index) : nullptr;
}

int RVImportRecordsModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children; answering the count here would make the model look like a
    // tree.
    if (parent.isValid())
        return 0;
    return static_cast<int>(source_.count());
}

int RVImportRecordsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RVImportRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    switch (section) {
    case ImportColumn:
        return kit::localized("Import");
    case DateColumn:
        return kit::localized("Date");
    case TypeColumn:
        return kit::localized("Type");
    case InstrumentColumn:
        return kit::localized(presentation_.instrumentTitle);
    case QuantityColumn:
        return kit::localized("Quantity");
    case PriceColumn:
        return kit::localized("Price");
    case CommissionColumn:
        return kit::localized("Commission");
    case AmountColumn:
        return kit::localized("Amount");
    case NotesColumn:
        return kit::localized(presentation_.notesTitle);
    default:
        return {};
    }
}

Qt::ItemFlags RVImportRecordsModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Without this flag Qt's item delegate draws the box but does not toggle it.
    if (index.column() == ImportColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant RVImportRecordsModel::data(const QModelIndex &index, int role) const
{
    // An index may outlive its record when the source shrinks, so a missing record gives an empty
    // cell.
    const RVImportRecord *found = index.isValid() ? recordAt(index.row()) : nullptr;
    if (!found)
        return {};
    const RVImportRecord &record = *found;
    // Returns for every role, so the import column shows a check box and no text.
    if (index.column() == ImportColumn)
        return role == Qt::CheckStateRole ? QVariant(record.import ? Qt::Checked : Qt::Unchecked) : QVariant();
    // Relies on the numeric columns standing together in the enum; a column put between quantity
    // and amount would be right-aligned too.
    if (role == Qt::TextAlignmentRole && index.column() >= QuantityColumn && index.column() <= AmountColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    const bool guess = record.instrumentIsGuess;
    if (role == Qt::ToolTipRole && index.column() == InstrumentColumn && guess)
        return kit::localized("Guessed from a partial match: confirm it with Instruments…");
    if (role != Qt::DisplayRole)
        return {};
    // An unset value gives an empty cell, which keeps it apart from a real 0.
    const auto number = [this](const std::optional<kit::Decimal> &value) {
        return value ? QVariant(presentation_.formatNumber(*value)) : QVariant();
    };
    const auto money = [this](const std::optional<kit::Decimal> &value) {
        if (!value)
            return QVariant();
        const auto &format = presentation_.formatMoney ? presentation_.formatMoney : presentation_.formatNumber;
        return QVariant(format(*value));
    };
    switch (index.column()) {
    case DateColumn: {
        const QDateTime when = record.date.toQDateTime();
        // Midnight is taken as a date without a time: even with showsTimeOfDay set, 00:00 shows
        // the date alone, while 14:30 shows date and time.
        return !presentation_.showsTimeOfDay || when.time() == QTime(0, 0)
            ? QLocale().toString(when.date(), QLocale::ShortFormat)
            : QLocale().toString(when, QLocale::ShortFormat);
    }
    case TypeColumn:
        return record.typeString;
    case InstrumentColumn: {
        const kit::Value &instrument = record.instrument;
        // An object is a matched instrument, whose name is read by key; otherwise the value is
        // read as a security dictionary.
        if (instrument.isObject()) {
            const QString name = instrument.toObject()->valueForKey(u"name").toString();
            return guess ? kit::format(kit::localized("%@ (guess)"), name) : name;
        }
        // A security the statement describes.
        const kit::Dictionary &security = instrument.toDictionary();
        // The first text that is not empty wins: with an empty symbol the name is shown, and
        // without either the identifier.
        for (QLatin1String key : {SymbolKey, NameKey, InstrumentIdentifierKey})
            if (const QString text = security.value(key).toString(); !text.isEmpty())
                return text;
        return {};
    }
    case QuantityColumn:
        return number(record.quantity);
    case PriceColumn:
        return number(record.price);
    case CommissionColumn:
        return money(record.commission);
    case AmountColumn:
        return money(record.amount);
    case NotesColumn:
        return record.notes;
    default:
        return {};
    }
}

bool RVImportRecordsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Resolved before the callback runs, so the change goes to the record the row showed at the
    // time of the click.
    const std::optional<std::size_t> record = index.isValid() ? recordIndexAt(index.row()) : std::nullopt;
    if (!record || index.column() != ImportColumn || role != Qt::CheckStateRole)
        return false;
    // Qt::PartiallyChecked counts as unchecked, as only Qt::Checked compares equal.
    source_.setImport(*record, value.toInt() == Qt::Checked);
    // The panel may have reset the model meanwhile and hold fewer records.
    if (index.row() < rowCount())
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    // The flag has been handed to the source by now, so the edit counts as done even when the row
    // is gone and no signal was sent.
    return true;
}
