#pragma once

// The print values of a summarizing table as it is shown, for the HTML print template:
//
//   title    the text given (the portfolio's name)
//   date     the period of the printout (RVPrintDateLine)
//   headers  one {value, class} per shown column, in the order shown
//   rows     one array of {value, class} cells per listed row
//   totals   only when the table has a summary row: [{values: cells, class: "total3"}]
//
// Classes: "number" and "date" for columns with a number or date formatter, "text" otherwise (image
// columns print as empty text), "unavailable" for a cell whose key path has no value. Texts are
// plain; the print controller escapes them for HTML.

#include "kit/Date.h"
#include "kit/Value.h"

#include <QString>

#include <optional>

class RVSummarizingTableView;

// Medium dates without time: "from - to" with a from date, else the to date alone; no to date is now.
QString RVPrintDateLine(const std::optional<kit::Date> &from, const std::optional<kit::Date> &to);

// The table's model must be a kit::ObjectItemModel (else the values have headers only).
kit::Dictionary RVPrintValuesForTable(RVSummarizingTableView &table, const QString &title, const QString &dateLine);
