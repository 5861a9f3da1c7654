#pragma once

// The portfolio reports: one RVPortfolioReport per template file (".kthtml") of a "Reports" folder,
// with the strings table beside it (the template's base name with the extension "strings"), and
// RVScriptedPortfolioReport, which makes the report's HTML by expanding the template with the
// scripting language in a restricted environment (ketterel/KTReport.h says how):
//
//  - title: the strings table's entry under the template's base name, else under "title", else the
//    base name itself; a strings file that cannot be read or is no dictionary counts as none;
//  - a template that cannot be read, is empty, is larger than kMaximumTemplateSize or is not UTF-8
//    text gives an error page that names it; a parse error gives a page with its line and column;
//    an evaluation error (the step budget of the language among them) a page with the exception's
//    reason;
//  - dates: none at both ends stay null; an open end is now; an open start with an end date shows
//    everything up to that date.
//
// Scripts read `title`, `templatePath` and `strings`, and may send the formatting methods
// format:withDecimals:, formatPrice:, formatAmount:, formatQuantity:, formatExchangeRate: and
// formatDate:, and roundAmount: (RVReportScripting.h opens exactly these), and read
// `generationDate`, the moment the page was begun (templates take it for an open end of the range
// "All"). Numbers show and round as in the windows: halves away from zero, and a quantity with its
// own fraction digits; a table's total is the sum of its rows' rounded amounts (roundAmount:), so
// that it is the total of the figures shown.
//
// Main thread only.

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class RVAbstractPortfolio;

class RVPortfolioReport : public kit::Object
{
    KIT_OBJECT(RVPortfolioReport)

public:
    // The report of the template, its strings table read from stringsPath (empty: none).
    RVPortfolioReport(const QString &templatePath, const QString &stringsPath);

    const QString &title() const { return title_; }
    void setTitle(const QString &title) { title_ = title; }
    const QString &templatePath() const { return templatePath_; }
    // The strings table; null when the report has none.
    const kit::Value &strings() const { return strings_; }

    // The template's file name without its extension.
    QString baseName() const;

    // The strings table of a file: null when it cannot be read or holds no dictionary.
    static kit::Value readStringsTable(const QString &path);

private:
    QString title_;
    QString templatePath_;
    kit::Value strings_;
};

class RVScriptedPortfolioReport : public RVPortfolioReport
{
    KIT_OBJECT(RVScriptedPortfolioReport)

public:
    using RVPortfolioReport::RVPortfolioReport;

    static constexpr qint64 kMaximumTemplateSize = 4 * 1024 * 1024;

    // The page of the report for the portfolio (or folder) and the dates.
    QString generateHTMLReportForPortfolio(RVAbstractPortfolio *portfolio, const std::optional<kit::Date> &fromDate,
                                           const std::optional<kit::Date> &toDate);

    // The number with exactly that many decimals (halves rounded away from zero), grouped as the
    // user's locale groups; the empty text for anything that is no number (nil, NaN, a text).
    QString format(const kit::Value &number, int decimals) const;
    // With the decimals of the "PriceMinimumFractionDigits" and "AmountMinimumFractionDigits"
    // defaults; a quantity with at least the "QuantityMinimumFractionDigits" default and as many more
    // as it has (up to RVMaximumQuantityFractionDigits), as the windows show it; exchange rates with 5.
    QString formatPrice(const kit::Value &number) const;
    QString formatAmount(const kit::Value &number) const;
    QString formatQuantity(const kit::Value &number) const;
    QString formatExchangeRate(const kit::Value &number) const;
    // The date in the short date style, without time; the empty text for anything else.
    QString formatDate(const kit::Value &date) const;
    // The number as an exact decimal rounded to the "AmountMinimumFractionDigits" places, halves
    // away from zero: the amount formatAmount: shows, for adding up a total; 0 for a missing value
    // (nil adds nothing), NaN kept as NaN, nil for anything else that is no number.
    kit::Value roundAmount(const kit::Value &number) const;

    // The table of the Transactions report, made in one call instead of a script loop over every
    // transaction (a tenth of the time at 100 000 rows): the transactions of the portfolio or folder
    // between the dates (either may be nil: open), newest first and of one date the later made first.
    // Answers {"rows": the rows' HTML, one "<tr>…</tr>" line each (date, type, instrument, quantity,
    // price, amount with class "number negative" below zero, notes; texts escaped for HTML),
    // "count": the number of rows, "total": the sum of the rows' amounts each rounded as shown,
    // formatted as an amount}. Nil for anything that is no portfolio.
    kit::Value transactionTable(const kit::Value &portfolio, const kit::Value &fromDate,
                                const kit::Value &toDate) const;

    // The moment the page being made was begun (what templates take for an open end date).
    kit::Date generationDate() const { return generationDate_; }

    // A page that shows one message (HTML-escaped).
    static QString messagePage(const QString &message);

private:
    kit::Date generationDate_ = kit::Date::now();
};

// Every report of the folders, each folder's templates in name order, the whole list sorted by title.
std::vector<kit::Ref<RVScriptedPortfolioReport>> RVPortfolioReportsInFolders(const QStringList &folders);
// The "Reports" folders searched: the application's resources, then the user's Application Support
// folder. (Never the process's current directory: a report found there would run whatever a folder
// one happens to start the program in holds.)
QStringList RVPortfolioReportFolders();
