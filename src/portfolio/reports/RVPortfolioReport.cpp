/*
 * Turns a report template and a portfolio into an HTML page, offers the formatting and table
 * functions that a template can call by name, and finds the templates on disk. Constructing a
 * report reads just its strings table and settles the title; the template itself is read and
 * parsed anew at each generation. Generation then records the time and hands the portfolio, the
 * dates and the report itself to the template expander. A failure before expansion comes back as a
 * small HTML page with the message. Number formatters are shared by all reports.
 */
#include "RVPortfolioReport.h"

#include "ketterel/KTEvaluation.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTReport.h"
#include "ketterel/KTTemplate.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVTransactions.h"
#include "quotedata/RVApplicationServices.h"

#include "gui/RVFormatterController.h"
#include "model/RVQuoteClient.h"
#include "model/RVTradeValues.h"

#include "foundation/RVError.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/BoundedRead.h"
#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <unordered_map>

namespace {

// A strings table larger than this is no strings table.
constexpr qint64 kMaximumStringsSize = 1024 * 1024;

// The clamp works on 64 bits before the value is narrowed, so a stored 5000000000 becomes 20
// instead of wrapping, and a stored -3 becomes 0.
int fractionDigits(const char *key)
{
    return int(std::clamp<qint64>(kit::UserDefaults::standard().integerForKey(QString::fromLatin1(key)), 0, 20));
}

} // namespace

// ---- RVPortfolioReport ----

KIT_CLASS(RVPortfolioReport, kit::Object)
{
    cls.property("title", &RVPortfolioReport::title, &RVPortfolioReport::setTitle)
        .property("templatePath", &RVPortfolioReport::templatePath)
        .property("strings", &RVPortfolioReport::strings);
}

// The title starts as the template's base name, so a report always has a fallback when its strings
// table is absent, unreadable or has no usable entry.
RVPortfolioReport::RVPortfolioReport(const QString &templatePath, const QString &stringsPath)
    : templatePath_(templatePath)
{
    if (!stringsPath.isEmpty())
        strings_ = readStringsTable(stringsPath);
    const QString name = baseName();
    title_ = name;
    if (strings_.isDictionary()) {
        const kit::Dictionary &table = strings_.toDictionary();
        // The entry under the template's own name is tried before "title", and the first non-empty
        // string wins. For Tax.kthtml, a table with Tax = "" and title = "Tax Summary" gives "Tax
        // Summary".
        for (const QString &key : {name, QStringLiteral("title")}) {
            const kit::Value entry = table.value(kit::Value(key));
            if (entry.isString() && !entry.toString().isEmpty()) {
                title_ = entry.toString();
                break;
            }
        }
    }
}

// Only the last suffix is dropped, so "Gains.long.kthtml" gives "Gains.long". The folder search
// names the strings file by the same rule, and the two must stay in step.
QString RVPortfolioReport::baseName() const { return QFileInfo(templatePath_).completeBaseName(); }

// Each failure gives a null value and no error, because a report works without a strings table.
kit::Value RVPortfolioReport::readStringsTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    bool tooLarge = false;
    // The read is bounded, so an oversized file is given up without being loaded whole. Being too
    // large is flagged apart from a failed read, and both are refused here.
    if (!kit::readAtMost(file, kMaximumStringsSize, &bytes, &tooLarge) || tooLarge)
        return {};
    kit::Dictionary table;
    if (kit::readStringsTable(bytes, &table))
        return kit::Value(std::move(table));
    // Also a property list, as long as it is a dictionary.
    kit::Value value;
    // A property list may also hold an array or a single string at its top, which the constructor
    // could not look up by key, hence the dictionary test.
    if (kit::readPropertyList(bytes, &value) && value.isDictionary())
        return value;
    return {};
}

// ---- RVScriptedPortfolioReport ----

KIT_CLASS(RVScriptedPortfolioReport, RVPortfolioReport)
{
    // Calls by name go by these strings and not by the C++ names, so changing one breaks the
    // templates that use it. One colon stands for each argument: "format:withDecimals:" takes two.
    cls.method("format:withDecimals:", &RVScriptedPortfolioReport::format)
        .method("formatPrice:", &RVScriptedPortfolioReport::formatPrice)
        .method("formatAmount:", &RVScriptedPortfolioReport::formatAmount)
        .method("formatQuantity:", &RVScriptedPortfolioReport::formatQuantity)
        .method("formatExchangeRate:", &RVScriptedPortfolioReport::formatExchangeRate)
        .method("formatDate:", &RVScriptedPortfolioReport::formatDate)
        .method("roundAmount:", &RVScriptedPortfolioReport::roundAmount)
        .method("transactionTableOfPortfolio:fromDate:toDate:", &RVScriptedPortfolioReport::transactionTable)
        .property("generationDate", &RVScriptedPortfolioReport::generationDate);
}

// The message is escaped because it can carry a file name or parser text. A template named "a<b"
// would otherwise disturb the page's markup.
QString RVScriptedPortfolioReport::messagePage(const QString &message)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body><p class=\"error\">%1</p>"
                          "</body></html>\n")
        .arg(RVTemplateEngine::htmlEscapedValue(message));
}

QString RVScriptedPortfolioReport::generateHTMLReportForPortfolio(RVAbstractPortfolio *portfolio,
                                                                  const std::optional<kit::Date> &fromDate,
                                                                  const std::optional<kit::Date> &toDate)
{
    KIT_ASSERT_MAIN_THREAD();
    const QString name = QFileInfo(templatePath()).fileName();
    QFile file(templatePath());
    if (!file.open(QIODevice::ReadOnly))
        return messagePage(
            kit::format(kit::localized("The report template \"%@\" could not be read: %@"), name, file.errorString()));
    QByteArray bytes;
    bool tooLarge = false;
    if (!kit::readAtMost(file, kMaximumTemplateSize, &bytes, &tooLarge))
        return messagePage(
            kit::format(kit::localized("The report template \"%@\" could not be read: %@"), name, file.errorString()));
    if (tooLarge)
        return messagePage(kit::format(kit::localized("The report template \"%@\" is too large."), name));
    // Trimming serves this test alone, so a file of blanks and line breaks counts as empty while
    // any other file is decoded with its white space intact.
    if (bytes.trimmed().isEmpty())
        return messagePage(kit::format(kit::localized("The report template \"%@\" is empty."), name));
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts when its result is assigned to the QString, so hasError may only be
    // asked after this line.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return messagePage(kit::format(kit::localized("The report template \"%@\" is not UTF-8 text."), name));

    RVError error;
    const std::shared_ptr<KTTemplate> parsed = KTParser::sharedParser().parseTemplateInString(text, &error);
    if (!parsed)
        return messagePage(error.localizedDescription());

    // Set before the expansion, so each place in the template that reads generationDate sees the
    // same moment, that of this run.
    generationDate_ = kit::Date::now();
    KTReportInput input;
    input.portfolio = kit::Ref<kit::Object>(portfolio);
    input.fromDate = fromDate;
    input.toDate = toDate;
    // The report passes itself in, which gives the template access to the properties and methods
    // registered above.
    input.report = kit::Ref<kit::Object>(this);
    return KTExpandReportTemplate(*parsed, input);
}

namespace {

// The number with at least `minimum` and at most `maximum` decimals; empty for no number.
QString formatted(const kit::Value &value, int minimum, int maximum)
{
    // A boolean can also count as a number here, so it is turned away explicitly and does not
    // print as a figure.
    if (!value.isNumber() || value.isBool())
        return QStringLiteral(""); // empty, not nil
    const kit::Decimal number = value.toDecimal();
    if (number.isNaN())
        return QStringLiteral(""); // empty, not nil
    // One formatter per number of decimals for the whole program: making one is far dearer than
    // using it, and a report formats thousands of numbers.
    static std::map<std::pair<int, int>, std::unique_ptr<kit::NumberFormatter>> formatters;
    // The minimum is clamped first because it is the lower bound for the maximum: (4, 2) becomes
    // (4, 4) and (-1, 30) becomes (0, 20). Doing this before the lookup lets requests with the
    // same effect share one formatter.
    minimum = std::clamp(minimum, 0, 20);
    maximum = std::clamp(maximum, minimum, 20);
    // The lookup inserts an empty pointer for a new pair, and the reference lets it be filled in
    // place. The map has no lock, so formatting must stay on one thread.
    std::unique_ptr<kit::NumberFormatter> &formatter = formatters[{minimum, maximum}];
    if (!formatter) {
        formatter = std::make_unique<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
        formatter->setUsesGroupingSeparator(true);
        formatter->setGeneratesDecimalNumbers(true);
        formatter->setMinimumFractionDigits(minimum);
        formatter->setMaximumFractionDigits(maximum);
        formatter->setRoundingMode(RVShownNumberRounding);
    }
    return formatter->stringForObjectValue(kit::Value(number)).value_or(QStringLiteral(""));
}

} // namespace

// The same number serves as minimum and maximum, so the decimals are fixed: 2.5 with two decimals
// shows both places, the last one a zero.
QString RVScriptedPortfolioReport::format(const kit::Value &value, int decimals) const
{
    return formatted(value, decimals, decimals);
}

// Null counts as zero so that it can be summed, whereas a value that is no number gives null. With
// two amount digits, 12.346 becomes 12.35.
kit::Value RVScriptedPortfolioReport::roundAmount(const kit::Value &value) const
{
    if (value.isNull())
        return kit::Value(kit::Decimal());
    if (!value.isNumber() || value.isBool())
        return kit::Value();
    const kit::Decimal number = value.toDecimal();
    if (number.isNaN())
        return kit::Value(number); // no figure (a value without a rate): still none, and shown empty
    return kit::Value(number.round(RVAmountFractionDigits(), kit::Decimal::RoundingMode::Plain));
}

QString RVScriptedPortfolioReport::formatPrice(const kit::Value &number) const
{
    // The setting is read at each call, so a change applies to the next number. Although its key
    // speaks of a minimum, it fixes the exact number of decimals here.
    return format(number, fractionDigits("PriceMinimumFractionDigits"));
}

QString RVScriptedPortfolioReport::formatAmount(const kit::Value &number) const
{
    return format(number, fractionDigits("AmountMinimumFractionDigits"));
}

QString RVScriptedPortfolioReport::formatQuantity(const kit::Value &number) const
{
    const int digits = fractionDigits("QuantityMinimumFractionDigits");
    // The setting is the minimum and further decimals appear only when the quantity has them.
    // Taking the larger value keeps the maximum from falling below a minimum set higher than the
    // constant.
    return formatted(number, digits, std::max(digits, RVMaximumQuantityFractionDigits));
}

// Five decimals whatever the user's settings are, so 1.1 is filled up with four zeros.
QString RVScriptedPortfolioReport::formatExchangeRate(const kit::Value &number) const { return format(number, 5); }

QString RVScriptedPortfolioReport::formatDate(const kit::Value &date) const
{
    // Built on the first call and then kept, since a table can ask for many dates.
    static const kit::DateFormatter formatter(kit::DateFormatter::Style::Short, kit::DateFormatter::Style::None);
    if (!date.isDate())
        return QStringLiteral(""); // empty, not nil
    return formatter.stringForObjectValue(date).value_or(QStringLiteral(""));
}

namespace {

// The keys a row reads, each read as key-value coding reads it; a key the transaction does not have
// (a deposit has no instrument, quantity or price) is null. The class's property of each key is
// looked up once per class.
class RowKeys
{
public:
    enum Key { Amount, Name, Quantity, Price, Notes, Count };

    // The last class is remembered, so a run of transactions of one class skips the map lookup and
    // goes straight to its property pointers.
    kit::Value value(const RVTransaction *transaction, Key key)
    {
        const kit::Class *cls = &transaction->objectClass();
        if (cls != class_) {
            auto [found, added] = properties_.try_emplace(cls);
            // A null left in the array means that the class has no such property. It is remembered
            // too, so the search is not repeated for each row.
            if (added)
                for (int k = 0; k < Count; ++k)
                    found->second[std::size_t(k)] = cls->property(kNames[k]);
            class_ = cls;
            // This pointer survives later insertions, because an unordered_map never moves its
            // elements when it grows.
            current_ = &found->second;
        }
        if (const kit::Property *property = (*current_)[std::size_t(key)])
            return property->get(*transaction);
        // Without a registered property the key is asked for by name. The marker for a key that
        // does not apply becomes null, so the row code has one kind of "nothing" to test for.
        const kit::Value value = transaction->valueForKey(kNames[key]);
        return kit::isNotApplicable(value) ? kit::Value() : value;
    }

private:
    // Indexed by Key, so the order must match the enum. A new key goes before Count there and at
    // the same position here.
    static constexpr QStringView kNames[Count] = {u"amount", u"name", u"quantity", u"pricePerShare", u"notes"};
    using Properties = std::array<const kit::Property *, Count>;
    std::unordered_map<const kit::Class *, Properties> properties_;
    const kit::Class *class_ = nullptr;
    const Properties *current_ = nullptr;
};

// Names and notes are free text that goes straight into markup, so they are escaped here; a value
// that is no string leaves the cell empty.
QString escapedText(const kit::Value &value)
{
    return value.isString() ? RVTemplateEngine::htmlEscapedValue(value.toString()) : QString();
}

// The texts of one column's numbers, each formatted once: a table repeats its prices, quantities and
// amounts, and the formatter is most of a row's time.
class NumberColumn
{
public:
    NumberColumn(int minimum, int maximum) : minimum_(minimum), maximum_(maximum) { }

    QString text(const kit::Value &value)
    {
        // Values that are no numbers have no decimal to serve as a key, so they bypass the cache.
        if (!value.isNumber() || value.isBool())
            return formatted(value, minimum_, maximum_);
        const kit::Decimal number = value.toDecimal();
        // The number alone is the key, which works because the decimals are fixed for each
        // NumberColumn. Columns with different decimals need objects of their own.
        if (const auto found = texts_.find(number); found != texts_.end())
            return found->second;
        QString text = formatted(kit::Value(number), minimum_, maximum_);
        // After 16384 different numbers nothing more is stored. Later ones are still formatted
        // correctly, just without the saving, and memory stays bounded.
        if (texts_.size() < kMaximumEntries)
            texts_.emplace(number, text);
        return text;
    }

private:
    static constexpr std::size_t kMaximumEntries = 1 << 14;
    int minimum_;
    int maximum_;
    std::unordered_map<kit::Decimal, QString> texts_;
};

} // namespace

// Builds the table rows as one string of HTML, in a single pass that also sums the amounts. Doing
// it here spares the template a loop with several calls per transaction.
kit::Value RVScriptedPortfolioReport::transactionTable(const kit::Value &portfolioValue, const kit::Value &fromDate,
                                                       const kit::Value &toDate) const
{
    KIT_ASSERT_MAIN_THREAD();
    // An object of another class gives null instead of a table.
    auto *portfolio = dynamic_cast<RVAbstractPortfolio *>(portfolioValue.toObject());
    if (!portfolio)
        return kit::Value();
    // Anything but a date is passed on as no date, which leaves that end of the period to the
    // portfolio.
    const auto date = [](const kit::Value &value) {
        return value.isDate() ? std::optional<kit::Date>(value.toDate()) : std::nullopt;
    };
    std::vector<RVTransaction *> transactions = portfolio->transactionsBetweenDate(date(fromDate), date(toDate));
    // Charged before the sorting, so a large portfolio counts against the step budget before its
    // first row is written.
    KTEvaluation::work(transactions.size());
    struct Entry
    {
        kit::Date date;
        qint32 id;
        RVTransaction *transaction;
    };
    // Date and id are copied beside the pointer, so the sort compares plain values and does not go
    // back to the transactions.
    std::vector<Entry> entries;
    entries.reserve(transactions.size());
    for (RVTransaction *transaction : transactions)
        entries.push_back({transaction->date(), transaction->id(), transaction});
    // Newest first; of one date the larger id (made later) first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // The operands are swapped to sort downwards. Ids 7 and 9 on one date and id 12 on an
        // earlier date come out as 9, 7, 12.
        if (a.date != b.date)
            return b.date < a.date;
        return b.id < a.id;
    });

    // The settings are read once for the whole table, so all rows and the total use the same
    // decimals.
    const int amountDigits = fractionDigits("AmountMinimumFractionDigits");
    const int priceDigits = fractionDigits("PriceMinimumFractionDigits");
    const int quantityDigits = fractionDigits("QuantityMinimumFractionDigits");
    // The same limits as in formatQuantity, so a quantity reads alike in this table and where a
    // template formats it itself.
    const int quantityMaximum = std::max(quantityDigits, RVMaximumQuantityFractionDigits);
    NumberColumn quantities(quantityDigits, quantityMaximum);
    NumberColumn prices(priceDigits, priceDigits);
    NumberColumn amounts(amountDigits, amountDigits);
    // The rows come by date: the text of the last day serves every date of that day.
    RVQuoteClient::DayBounds day;
    QString dayText;
    RowKeys keys;
    kit::Decimal total;
    QString rows;
    // A rough 200 characters per row, reserved at once to avoid growing the string again and
    // again. A wrong guess costs time or memory but not correctness.
    rows.reserve(qsizetype(entries.size()) * 200);
    // Counts finished rows: each full 64 charge 256 steps, four per row. A table of 100 rows is
    // charged once here, on top of the charge before sorting.
    std::size_t done = 0;
    for (const Entry &entry : entries) {
        const RVTransaction *t = entry.transaction;
        // A transaction that moves no cash (a split) shows no amount, as in the Transactions tab.
        const kit::Value moved = keys.value(t, RowKeys::Amount);
        // Each amount is rounded before it is added. With two amount digits, two amounts of 1.004
        // add up to 2.00, where the unrounded sum would show 2.01.
        const kit::Value amountValue = roundAmount(moved);
        // A missing amount has already become zero and leaves the total alone. An amount that is
        // not a number is added as it is, not replaced by zero.
        const kit::Decimal amount = amountValue.isNumber() ? amountValue.toDecimal() : kit::Decimal();
        total = total + amount;
        rows += QLatin1String("<tr><td class=\"date\">");
        const qint64 time = entry.date.toMSecsSinceEpoch();
        // The day's end is exclusive, so a time equal to nextDayStart makes a new text. A day
        // without bounds is never reused.
        if (!day.bounded || time < day.start || time >= day.nextDayStart) {
            day = RVQuoteClient::DayBounds::ofDate(entry.date);
            dayText = formatDate(kit::Value(entry.date));
        }
        rows += dayText;
        rows += QLatin1String("</td><td class=\"text\">");
        rows += RVTemplateEngine::htmlEscapedValue(t->type());
        rows += QLatin1String("</td><td class=\"text\">");
        rows += escapedText(keys.value(t, RowKeys::Name));
        rows += QLatin1String("</td><td class=\"number\">");
        rows += quantities.text(keys.value(t, RowKeys::Quantity));
        rows += QLatin1String("</td><td class=\"number\">");
        rows += prices.text(keys.value(t, RowKeys::Price));
        // The sign is taken from the rounded amount: with two amount digits, -0.004 becomes zero
        // and is not marked negative.
        rows += !amount.isNaN() && amount < kit::Decimal() ? QLatin1String("</td><td class=\"number negative\">")
                                                           : QLatin1String("</td><td class=\"number\">");
        // The test is on the raw value, since roundAmount has turned null into zero and the two
        // could no longer be told apart.
        if (!moved.isNull())
            rows += amounts.text(amountValue);
        rows += QLatin1String("</td><td class=\"text\">");
        rows += escapedText(keys.value(t, RowKeys::Notes));
        rows += QLatin1String("</td></tr>\n");
        // A row counts as a few loop passes against the step budget (and lets a report made in
        // slices give the window its turn).
        if (++done % 64 == 0)
            KTEvaluation::work(64 * 4);
    }
    kit::Dictionary table;
    // This is finished markup whose texts are already escaped; escaping it again would show the
    // tags as text.
    table.insert(QStringLiteral("rows"), kit::Value(rows));
    table.insert(QStringLiteral("count"), kit::Value(qint64(entries.size())));
    // The total is handed over as text, with the decimals of the amount column, and not as a
    // number to calculate with.
    table.insert(QStringLiteral("total"), kit::Value(formatted(kit::Value(total), amountDigits, amountDigits)));
    return kit::Value(std::move(table));
}

// ---- Finding the reports ----

std::vector<kit::Ref<RVScriptedPortfolioReport>> RVPortfolioReportsInFolders(const QStringList &folders)
{
    std::vector<kit::Ref<RVScriptedPortfolioReport>> reports;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // An empty path has to be tested by itself, because QDir takes it as the current
        // directory, which exists.
        if (folder.isEmpty() || !dir.exists())
            continue;
        const QStringList names =
            dir.entryList({QStringLiteral("*.kthtml")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
        for (const QString &name : names) {
            const QString path = dir.absoluteFilePath(name);
            // The strings file sits beside the template under the same base name: Gains.kthtml
            // goes with Gains.strings. When there is none, the empty path tells the constructor to
            // skip reading.
            const QString strings =
                dir.absoluteFilePath(QFileInfo(name).completeBaseName() + QStringLiteral(".strings"));
            reports.push_back(
                kit::make<RVScriptedPortfolioReport>(path, QFileInfo(strings).isFile() ? strings : QString()));
        }
    }
    // Titles are compared by the rules of the user's locale. The sort is stable, so reports with
    // equal titles keep the order of the folders and, within one folder, of the file names.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto &a, const auto &b) { return a->title().localeAwareCompare(b->title()) < 0; });
    return reports;
}

QStringList RVPortfolioReportFolders()
{
    // The application's own reports come first, so they precede the user's when titles are equal.
    // Either folder may be absent, as the search passes over it.
    return {
        QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports")),
        QDir(RVApplicationServices::sharedInstance().applicationSupportFolder()).filePath(QStringLiteral("Reports"))};
}
