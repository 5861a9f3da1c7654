/*
 * Reads a live table view and turns what it displays into nested dictionaries and arrays of
 * value-and-class cells for a print template. The visible columns are collected once, in header
 * order, and headers, rows and totals all loop over that one list, so they stay aligned column by
 * column. Row text comes from the model's objects through key paths and formatters, while totals
 * come from the table's prepared summary cells. The date line is made separately and passed in as
 * finished text.
 */
#include "RVTablePrintValues.h"

#include "portfolio/tabs/RVTableTabController.h"

#include "foundation/DateExtensions.h"
#include "gui/RVTableView.h"

#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/ObjectItemModel.h"

#include <QHeaderView>

#include <exception>

namespace {

kit::Value cell(const QString &value, const char *cls)
{
    return kit::Value::dictionary({{kit::Value("value"), kit::Value(value)}, {kit::Value("class"), kit::Value(cls)}});
}

// The choice goes by dynamic type. A null formatter fails both casts and so ends up as "text".
const char *classOfFormatter(const kit::Formatter *formatter)
{
    if (dynamic_cast<const kit::NumberFormatter *>(formatter))
        return "number";
    if (dynamic_cast<const kit::DateFormatter *>(formatter))
        return "date";
    return "text";
}

} // namespace

QString RVPrintDateLine(const std::optional<kit::Date> &from, const std::optional<kit::Date> &to)
{
    const QString toText = DateExtensions::stringUsingTimeStyle(
        to.value_or(kit::Date::now()), DateExtensions::DateStyle::None, DateExtensions::DateStyle::Medium);
    if (!from)
        return toText;
    // Both dates go through a localized pattern, so a translation can change the separator without
    // touching the code.
    return kit::format(
        kit::localized("%@ - %@"),
        DateExtensions::stringUsingTimeStyle(*from, DateExtensions::DateStyle::None, DateExtensions::DateStyle::Medium),
        toText);
}

kit::Dictionary RVPrintValuesForTable(RVSummarizingTableView &table, const QString &title, const QString &dateLine)
{
    const auto *model = qobject_cast<const kit::ObjectItemModel *>(table.model());
    const auto *images = qobject_cast<const RVTableItemModel *>(table.model());
    const QHeaderView *header = table.horizontalHeader();

    // The columns as shown: in the header's order, hidden ones left out.
    std::vector<int> columns;
    // Without a model the count is 0 and no column is collected, so the headerData call below
    // never meets a null model.
    const int count = table.model() ? table.model()->columnCount() : 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        // Header positions are visual and model columns are logical. If column 2 was dragged to
        // the front, logicalIndex(0) is 2 and the printout starts with column 2.
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && logical < count && !table.isColumnHidden(logical))
            columns.push_back(logical);
    }
    // Null when the model is of another type or describes fewer columns than it counts, so each
    // caller tests the pointer first.
    const auto description = [&](int column) -> const kit::ObjectItemModel::Column * {
        return model && std::size_t(column) < model->columns().size() ? &model->columns()[std::size_t(column)]
                                                                      : nullptr;
    };
    const auto isImageColumn = [&](int column) { return images && images->imageTransformer(column); };

    kit::Array headers;
    for (int column : columns) {
        const kit::ObjectItemModel::Column *c = description(column);
        const char *cls = !c || isImageColumn(column) ? "text" : classOfFormatter(c->formatter.get());
        headers.push_back(cell(table.model()->headerData(column, Qt::Horizontal).toString(), cls));
    }

    kit::Array rows;
    const int rowCount = model ? model->rowCount() : 0;
    // The clamp comes before the cast because a negative count would turn into a huge unsigned
    // reservation.
    rows.reserve(std::size_t(std::max(rowCount, 0)));
    for (int row = 0; row < rowCount; ++row) {
        // The object is fetched once per row, through column 0, and then asked for every column's
        // key path.
        const kit::Value object = model->objectForIndex(model->index(row, 0));
        kit::Array cells;
        cells.reserve(columns.size());
        for (int column : columns) {
            const kit::ObjectItemModel::Column *c = description(column);
            // A column with nothing to read as text still gets an empty cell. Leaving it out would
            // shift the later cells under the wrong headers.
            if (!c || c->keyPath.isEmpty() || isImageColumn(column)) {
                cells.push_back(cell(QString(), "text"));
                continue;
            }
            kit::Value value;
            // A key path that throws costs only its own cell, and the rest of the row still
            // prints.
            try {
                value = kit::valueForKeyPath(object, QStringView(c->keyPath));
            } catch (const std::exception &) {
                cells.push_back(cell(QString(), "unavailable"));
                continue;
            }
            if (value.isNull() || kit::isMarker(value)) {
                cells.push_back(cell(QString(), "unavailable"));
            } else if (!c->formatter) {
                cells.push_back(cell(value.description(), "text"));
            } else {
                const QString text = c->formatter->stringForObjectValue(value).value_or(QString());
                cells.push_back(
                    cell(text, dynamic_cast<const kit::NumberFormatter *>(c->formatter.get()) ? "number" : "date"));
            }
        }
        rows.emplace_back(std::move(cells));
    }

    kit::Dictionary values;
    values.insert(QStringLiteral("title"), kit::Value(title));
    values.insert(QStringLiteral("date"), kit::Value(dateLine));
    values.insert(QStringLiteral("headers"), kit::Value(std::move(headers)));
    values.insert(QStringLiteral("rows"), kit::Value(std::move(rows)));
    if (table.numberOfSummaryRows() > 0) {
        kit::Array totals;
        for (int column : columns) {
            // Only summary row 0 is read. A column without a summary gets a placeholder cell,
            // which keeps the totals under their columns.
            const std::optional<RVSummaryCell> summary = table.preparedCellForSummaryRowAtColumn(column, 0);
            if (!summary) {
                totals.push_back(cell(QString(), "unavailable"));
                continue;
            }
            const kit::ObjectItemModel::Column *c = description(column);
            totals.push_back(cell(summary->text, c && c->formatter ? "number" : "text"));
        }
        kit::Dictionary total;
        total.insert(QStringLiteral("values"), kit::Value(std::move(totals)));
        total.insert(QStringLiteral("class"), kit::Value("total3"));
        // The single total is wrapped in an array, so it has the same list shape as the rows.
        values.insert(QStringLiteral("totals"), kit::Value(kit::Array{kit::Value(std::move(total))}));
    }
    return values;
}
