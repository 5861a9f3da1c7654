/*
 * Converts downloaded bytes into an array of record dictionaries, from delimited text or from
 * JSON. The factory at the end chooses the parser by the option "Format". Both parsers decode the
 * bytes to text and build fresh formatters from the options for each parse, so calls share no
 * formatter state. The CSV parser hands its formatters to the reader by column key, while the
 * JavaScript parser expands one template per field and converts the resulting text itself.
 */
#include "RVDataSourceParser.h"

#include "foundation/RVErrorCodes.h"

#include "foundation/DateExtensions.h"
#include "foundation/RVCSVReader.h"
#include "RVJavaScriptDataParser.h"
#include "foundation/RVLenientFormatters.h"
#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/DateFormatter.h"
#include "kit/KeyValueCoding.h"
#include "kit/NumberFormatter.h"
#include "kit/Bundle.h"

#include <QStringDecoder>

namespace {

// The columns that CSVParser reads with the plain number formatter; "change" is not among them
// because it has a formatter of its own.
const char *const kNumberFields[] = {"price", "ask", "bid", "high", "low", "open", "close", "volume", "openInterest"};

// Falls back to Latin-1 when the bytes are not valid UTF-8. Latin-1 gives each byte a character
// and so cannot fail: a lone byte E9 becomes "é".
std::optional<QString> decodedText(const QByteArray &data)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

// An option that is missing or not a string gives an empty text, which the callers treat as not
// set.
QString optionText(const kit::Dictionary &options, const char *key)
{
    const kit::Value v = options.value(QString::fromLatin1(key));
    return v.isString() ? v.toString() : QString();
}

// The formatters of one parse.
struct Formatters
{
    std::shared_ptr<kit::NumberFormatter> numbers;
    std::shared_ptr<RVChangeNumberFormatter> changes;
    std::shared_ptr<kit::DateFormatter> times;

    explicit Formatters(const kit::Dictionary &options)
    {
        numbers = std::make_shared<kit::NumberFormatter>(kit::NumberFormatter::Style::Decimal);
        changes = std::make_shared<RVChangeNumberFormatter>(kit::NumberFormatter::Style::Decimal);
        // The casts give both pointers the base type, which the braced list needs to have a single
        // element type.
        for (kit::NumberFormatter *f :
             {static_cast<kit::NumberFormatter *>(numbers.get()), static_cast<kit::NumberFormatter *>(changes.get())}) {
            // A fixed locale keeps the reading of a feed independent of the user's settings:
            // "1,234.5" means the same on every machine.
            f->setLocaleIdentifier(QStringLiteral("en_US"));
            f->setGeneratesDecimalNumbers(true);
            f->setUsesGroupingSeparator(true);
            f->setLenient(true);
        }
        if (const QString s = optionText(options, "DecimalSeparator"); !s.isEmpty())
            numbers->setDecimalSeparator(s);
        if (const QString s = optionText(options, "GroupingSeparator"); !s.isEmpty())
            numbers->setGroupingSeparator(s);
        // Without a "TimeFormat" times stays null, and both parsers have to test it before use.
        if (const QString format = optionText(options, "TimeFormat"); !format.isEmpty()) {
            times = std::make_shared<kit::DateFormatter>();
            times->setLocaleIdentifier(QStringLiteral("en_US"));
            times->setDateFormat(format);
            if (const QString zone = optionText(options, "TimeZone"); !zone.isEmpty())
                times->setTimeZoneIdentifier(zone);
            // Offers the start of today as the default date, for texts that carry only a time of
            // day.
            times->setDefaultDate(DateExtensions::dateOfBeginningOfDay(kit::Date::now()));
        }
    }
};

// Leaves the splitting and converting of rows to RVCSVReader, then joins date and time when the
// feed delivers them in separate columns.
class CSVParser : public RVDataSourceParser
{
public:
    explicit CSVParser(const kit::Dictionary &options) : RVDataSourceParser(options)
    {
        const kit::Value fields = options.value(QStringLiteral("Fields"));
        if (fields.isArray()) {
            // fields_ stays unset when the option is no array, and the reader is then given no
            // keys.
            fields_ = fields.toArray();
            bool date = false, time = false;
            for (const kit::Value &f : *fields_) {
                date = date || f == kit::Value("date");
                time = time || f == kit::Value("time");
            }
            // Both columns are required; a feed with "time" alone has it converted by the reader
            // like other columns.
            separateDateAndTime_ = date && time;
        }
    }

    std::optional<kit::Array> arrayFromData(const QByteArray &data, RVError *) const override
    {
        const std::optional<QString> text = decodedText(data);
        if (!text) {
            RVLog("%s (%d)", __func__, __LINE__);
            RVLog("Could not convert downloaded data to string.");
            return std::nullopt;
        }
        const kit::Dictionary &opts = options();
        Formatters formatters(opts);
        RVCSVReader reader;
        if (fields_)
            reader.setKeys(*fields_);
        // The separator is a single character, so only the first one of the option counts: "||"
        // works as "|".
        if (const QString s = optionText(opts, "FieldSeparator"); !s.isEmpty())
            reader.setSeparator(s.at(0));
        for (const char *field : kNumberFields)
            reader.setFormatter(formatters.numbers, QString::fromLatin1(field));
        reader.setFormatter(formatters.changes, QStringLiteral("change"));
        // With separate columns the time must stay text here, because it can be parsed only after
        // the date has been put in front of it.
        if (formatters.times && !separateDateAndTime_)
            reader.setFormatter(formatters.times, QStringLiteral("time"));
        const QString placeholder = optionText(opts, "NullPlaceHolder");
        reader.setNullPlaceholder(placeholder.isEmpty() ? QStringLiteral("N/A") : placeholder);

        std::optional<kit::Array> records = reader.arrayFromString(*text);
        // No records from the reader becomes an empty array, so the caller does not see it as a
        // failed parse.
        if (!records)
            return kit::Array();
        if (separateDateAndTime_) {
            for (kit::Value &record : *records) {
                kit::Dictionary d = record.toDictionary();
                const QString date = d.value(QStringLiteral("date")).toString();
                const QString time = d.value(QStringLiteral("time")).toString();
                // "3/14/2024" and "16:00" become "3/14/2024 16:00", which "TimeFormat" has to
                // describe as a whole. The two-argument arg fills both places in one pass, so a
                // "%2" inside the date would stay as it is.
                const QString joined = date.isEmpty() ? time : QStringLiteral("%1 %2").arg(date, time);
                std::optional<kit::Date> parsed;
                if (!joined.isEmpty() && formatters.times)
                    parsed = formatters.times->dateFromString(joined);
                // After this step "time" holds a real date or is absent, never the raw text, so
                // users of the record need not parse it. The "date" entry is left as it was.
                if (parsed)
                    d.insert(QStringLiteral("time"), kit::Value(*parsed));
                else
                    d.remove(QStringLiteral("time"));
                // The changes were made on the local d and reach the array only through this
                // assignment.
                record = kit::Value(d);
            }
        }
        return records;
    }

private:
    std::optional<kit::Array> fields_;
    bool separateDateAndTime_ = false;
};

// Builds one record per dictionary found in the result. The option "FieldMapping" maps each record
// field to a template, which is expanded with the element's own entries as variables.
class JavaScriptParser : public RVDataSourceParser
{
public:
    explicit JavaScriptParser(const kit::Dictionary &options) : RVDataSourceParser(options)
    {
        fieldMapping_ = options.value(QStringLiteral("FieldMapping")).toDictionary();
        resultPath_ = optionText(options, "ResultPath");
    }

    // Text that cannot be parsed or a result path that leads nowhere gives nullopt; a result
    // without usable elements gives an empty array.
    std::optional<kit::Array> arrayFromData(const QByteArray &data, RVError *error) const override
    {
        const std::optional<QString> text = decodedText(data);
        if (!text)
            return std::nullopt;
        std::optional<kit::Value> object = RVJavaScriptDataParser().objectFromString(*text, error);
        if (!object)
            return std::nullopt;
        if (!resultPath_.isEmpty()) {
            const kit::Value found = kit::valueForKeyPath(*object, resultPath_);
            if (found.isNull() || kit::isMarker(found)) {
                RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                                   kit::localized("No results found."), RVLocalizedDescriptionKey);
                return std::nullopt;
            }
            object = found;
        }
        // A single object is treated as a list of one, so {...} and [{...}] give the same records.
        const kit::Array elements = object->isArray() ? object->toArray() : kit::Array{*object};

        Formatters formatters(options());
        kit::Array records;
        for (const kit::Value &element : elements) {
            if (!element.isDictionary())
                continue;
            const kit::Dictionary variables = element.toDictionary();
            kit::Dictionary record;
            for (const auto &[fieldKey, templateValue] : fieldMapping_) {
                if (!fieldKey.isString() || !templateValue.isString())
                    continue;
                const QString field = fieldKey.toString();
                const std::optional<QString> expanded =
                    stringByExpandingVariablesInDictionary(templateValue.toString(), variables);
                // A field that expands to nothing or cannot be converted is left out, and the rest
                // of the record is kept.
                if (!expanded || expanded->isEmpty())
                    continue;
                if (std::optional<kit::Value> value = fieldValue(field, *expanded, formatters))
                    record.insert(field, std::move(*value));
            }
            // Added even when no field could be filled, so there is one record for each dictionary
            // element, in the same order.
            records.push_back(kit::Value(std::move(record)));
        }
        return records;
    }

private:
    static std::optional<kit::Value> number(const kit::Formatter &formatter, const QString &text)
    {
        kit::Value value;
        // Success of the formatter is not enough: the value must also be a number. The reason for
        // a failure is dropped, as the caller merely omits the field.
        if (!formatter.getObjectValue(&value, text, nullptr) || !value.isNumber())
            return std::nullopt;
        return value;
    }

    static std::optional<kit::Value> fieldValue(const QString &field, const QString &text, Formatters &formatters)
    {
        if (field == u"change")
            return number(*formatters.changes, text);
        // "2.5M" is read as 2.5 times 1000000, giving 2500000, and "1.2B" gives 1200000000. The
        // size test keeps a lone "M" or "B" out, as no digits would remain; a volume without a
        // suffix goes on to the plain number fields below.
        if (field == u"volume" && text.size() > 1 &&
            (text.endsWith(QLatin1Char('B')) || text.endsWith(QLatin1Char('M')))) {
            const std::optional<kit::Value> base = number(*formatters.numbers, text.left(text.size() - 1));
            if (!base)
                return std::nullopt;
            // The factor is a decimal made from text, so the multiplication stays in decimal
            // arithmetic.
            const kit::Decimal factor(text.endsWith(QLatin1Char('B')) ? "1000000000" : "1000000");
            return kit::Value(base->toDecimal() * factor);
        }
        for (const char *numeric : {"price", "ask", "bid", "high", "low", "open", "close", "volume"})
            if (field == QLatin1String(numeric))
                return number(*formatters.numbers, text);
        if (field == u"time") {
            if (!formatters.times)
                return std::nullopt;
            // Taken anew for each value, so a time read after midnight gets the new day.
            formatters.times->setDefaultDate(DateExtensions::dateOfBeginningOfDay(kit::Date::now()));
            const std::optional<kit::Date> date = formatters.times->dateFromString(text);
            return date ? std::optional<kit::Value>(kit::Value(*date)) : std::nullopt;
        }
        // Other fields keep their expanded text unconverted.
        return kit::Value(text);
    }

    kit::Dictionary fieldMapping_;
    QString resultPath_;
};

} // namespace

RVDataSourceParser::~RVDataSourceParser() = default;

std::shared_ptr<const RVDataSourceParser> RVDataSourceParser::dataSourceParserWithOptions(
    const kit::Dictionary &options)
{
    // A missing "Format" means CSV. An unrecognised one gives a null pointer, which the caller
    // must check before parsing.
    const kit::Value format = options.value(QStringLiteral("Format"));
    if (format.isNull() || format == kit::Value("text/csv"))
        return std::make_shared<CSVParser>(options);
    if (format == kit::Value("text/json"))
        return std::make_shared<JavaScriptParser>(options);
    return nullptr;
}
