#include "RVInstrumentTableModel.h"

#include "RVFundCategoriesController.h"
#include "RVInstrumentPasteboard.h"

#include "RVFormatterController.h"

#include "model/RVCurrency.h"
#include "model/RVInstrument.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/ImageObject.h"

#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <set>

RVInstrumentTableModel::RVInstrumentTableModel(QObject *parent) : kit::ObjectItemModel(parent) {}

QString RVInstrumentTableModel::keyPathForKey(const QString &key)
{
    if (key == u"error")
        return QStringLiteral("status");
    if (key == u"sector")
        return QStringLiteral("sectorName");
    if (key == u"industry")
        return QStringLiteral("industryName");
    if (key == u"morningStarRating")
        return QStringLiteral("rating");
    return key;
}

std::optional<QString> RVInstrumentTableModel::choiceTextForKey(const QString &key, const kit::Value &value)
{
    if (key == u"marketCap") {
        if (!value.isNumber())
            return QString();
        const QStringList &titles = RVStock::marketCapStrings();
        const long long index = value.toInt64();
        return index >= 0 && index < titles.size() ? titles.at(static_cast<qsizetype>(index)) : QString();
    }
    if (key == u"currency") {
        if (!value.isString())
            return QString();
        RVCurrency *currency = RVCurrencyManager::sharedInstance().currencyWithCode(value.toString());
        return currency ? currency->displayName() : value.toString();
    }
    if (key == u"morningStarCategory") {
        if (!value.isNumber())
            return QString();
        return RVFundCategoriesController::sharedInstance().nameAtIndex(value.toInt64()).value_or(QString());
    }
    if (key == u"refundable" || key == u"cashEquivalent") {
        if (value.isNull() || !value.isNumber())
            return QString();
        return value.toBool() ? kit::localized("Yes") : kit::localized("No");
    }
    if (key == u"morningStarRating") {
        const long long stars = value.isNumber() ? std::clamp<long long>(value.toInt64(), 0, 5) : 0;
        return QString(static_cast<qsizetype>(stars), QChar(0x2605)) + QString(static_cast<qsizetype>(5 - stars), QChar(0x2606));
    }
    return std::nullopt;
}

void RVInstrumentTableModel::setColumnKeys(const QStringList &keys)
{
    keys_ = keys;
    std::vector<Column> columns;
    columns.reserve(static_cast<std::size_t>(keys.size()));
    for (const QString &key : keys) {
        Column column;
        column.keyPath = keyPathForKey(key);
        column.title = key == u"error" ? QStringLiteral(" ") : kit::localizedString(QStringLiteral("attributeKeysToNames"), key, key);
        if (key != u"error" && !choiceTextForKey(key, kit::Value()).has_value()) {
            column.formatter = RVFormatterController::sharedInstance().formatterForKey(key);
            if (column.formatter && dynamic_cast<const kit::NumberFormatter *>(column.formatter.get()))
                column.alignment = Qt::AlignRight | Qt::AlignVCenter;
        }
        columns.push_back(std::move(column));
    }
    setColumns(std::move(columns));
}

QVariant RVInstrumentTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= keys_.size())
        return kit::ObjectItemModel::data(index, role);
    const QString &key = keys_.at(index.column());
    if (key == u"error") {
        if (role == Qt::DecorationRole) {
            kit::ObjectItemModel::data(index, Qt::DisplayRole); // follows the status from now on
            const kit::Value status = kit::valueForKeyPath(objectForIndex(index), u"status");
            if (status.isNumber() && status.toInt64() == 1)
                if (kit::Ref<kit::ImageObject> image = kit::ImageObject::imageNamed(QStringLiteral("error_triangle")))
                    return QPixmap::fromImage(image->image());
            return QVariant();
        }
        if (role == Qt::ToolTipRole) {
            const kit::Value error = kit::valueForKeyPath(objectForIndex(index), u"error");
            return error.isString() ? QVariant(error.toString()) : QVariant();
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QVariant();
        return kit::ObjectItemModel::data(index, role);
    }
    if (role == Qt::DisplayRole) {
        const QVariant base = kit::ObjectItemModel::data(index, role); // follows the cell
        const kit::Value value = kit::valueForKeyPath(objectForIndex(index), keyPathForKey(key));
        if (kit::isMarker(value))
            return QVariant();
        if (std::optional<QString> text = choiceTextForKey(key, value))
            return *text;
        return base;
    }
    return kit::ObjectItemModel::data(index, role);
}

Qt::ItemFlags RVInstrumentTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = kit::ObjectItemModel::flags(index);
    if (index.isValid())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList RVInstrumentTableModel::mimeTypes() const
{
    return {RVInstrumentDataType};
}

QMimeData *RVInstrumentTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (!writer_)
        return nullptr;
    std::set<int> rows;
    for (const QModelIndex &index : indexes)
        if (index.isValid())
            rows.insert(index.row());
    return writer_(std::vector<int>(rows.begin(), rows.end()));
}
