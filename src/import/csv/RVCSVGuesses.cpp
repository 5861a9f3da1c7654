#include "RVCSVGuesses.h"

#include "kit/DateFormatter.h"
#include "kit/Locale.h"
#include "kit/NumberFormatter.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>

namespace {

using DayMonthOrder = RVCSVDayMonthOrder;

DayMonthOrder dayMonthOrderOf(const QString &pattern) { return RVCSVDayMonthOrderOfPattern(pattern); }

// What a field needs for a date pattern to read it, tested before the formatter is asked (which
// costs microseconds a field): every punctuation character the pattern writes literally, and, for a
// pattern of numbers alone, no other character than its digits, blanks and literals; a month adds
// letters (a numeric month also reads "Apr"), a zone signs, colons and letters. Patterns with names
// of days, eras or day periods take any other character.
class PatternFilter
{
public:
    explicit PatternFilter(const QString &pattern)
    {
        bool quoted = false;
        bool words = false;
        bool zone = false;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern.at(i);
            if (c == QLatin1Char('\'')) {
                if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
                    literal(c);
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            if (quoted ||
                !((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) {
                literal(c);
                continue;
            }
            qsizetype run = 1;
            while (i + run < pattern.size() && pattern.at(i + run) == c)
                ++run;
            i += run - 1;
            const char letter = static_cast<char>(c.unicode());
            if (std::strchr("zZXxOvV", letter))
                zone = true;
            else if (std::strchr("EabBGU", letter) || (std::strchr("ceqQ", letter) && run >= 3))
                words = true;
            else if (letter == 'M' || letter == 'L')
                letters_ = true;
        }
        anyCharacter_ = words;
        letters_ = letters_ || zone;
        if (zone) {
            for (const char c : {'+', '-', ':', '/', '_'})
                allowed_[static_cast<unsigned char>(c)] = true;
        }
        for (char c = '0'; c <= '9'; ++c)
            allowed_[static_cast<unsigned char>(c)] = true;
    }

    bool mayRead(const QString &field) const
    {
        for (const QChar c : required_)
            if (!field.contains(c))
                return false;
        if (anyCharacter_)
            return true;
        for (const QChar c : field) {
            if (c.isSpace() || c.isDigit() || (letters_ && c.isLetter()) ||
                (c.unicode() < 128 ? allowed_[c.unicode()] : otherLiterals_.contains(c)))
                continue;
            return false;
        }
        return true;
    }

private:
    void literal(QChar c)
    {
        if (c.isSpace())
            return;
        if (c.unicode() < 128) {
            allowed_[c.unicode()] = true;
            if (!c.isLetterOrNumber() && !required_.contains(c))
                required_.append(c);
        } else if (!otherLiterals_.contains(c)) {
            otherLiterals_.append(c);
        }
    }

    QString required_;
    QString otherLiterals_;
    std::array<bool, 128> allowed_{};
    bool letters_ = false;
    bool anyCharacter_ = false;
};

bool isCancelled(const RVCSVGuessOptions &options)
{
    return options.cancelled && options.cancelled->load(std::memory_order_relaxed);
}

QString userLocale(const RVCSVGuessOptions &options)
{
    return options.userLocale.isEmpty() ? kit::currentLocaleIdentifier() : options.userLocale;
}

// The ways of writing numbers that a file's values are told apart by: the decimal mark, and the mark
// grouping the thousands. Blanks (also no-break and narrow no-break spaces) group alike, and so do
// the straight and the typographic apostrophe.
enum NumberStyle : unsigned {
    DotDecimalCommaGrouping = 1u << 0, // 1,234.56
    CommaDecimalDotGrouping = 1u << 1, // 1.234,56
    CommaDecimalBlankGrouping = 1u << 2, // 1 234,56
    DotDecimalApostropheGrouping = 1u << 3, // 1'234.56
};
constexpr unsigned kAllStyles = 0xF;
constexpr unsigned kDotDecimalStyles = DotDecimalCommaGrouping | DotDecimalApostropheGrouping;
constexpr unsigned kCommaDecimalStyles = CommaDecimalDotGrouping | CommaDecimalBlankGrouping;
constexpr NumberStyle kStyles[] = {DotDecimalCommaGrouping, CommaDecimalDotGrouping, CommaDecimalBlankGrouping,
                                   DotDecimalApostropheGrouping};

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isBlankMark(QChar c) { return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F); }

bool isApostropheMark(QChar c) { return c == QLatin1Char('\'') || c == QChar(0x2019); }

QChar decimalMarkOf(NumberStyle style) { return style & kDotDecimalStyles ? QLatin1Char('.') : QLatin1Char(','); }

bool groupsWith(NumberStyle style, QChar c)
{
    switch (style) {
    case DotDecimalCommaGrouping:
        return c == QLatin1Char(',');
    case CommaDecimalDotGrouping:
        return c == QLatin1Char('.');
    case CommaDecimalBlankGrouping:
        return isBlankMark(c);
    case DotDecimalApostropheGrouping:
        return isApostropheMark(c);
    }
    return false;
}

// Whether the style writes the number (sign, currency and other letters already stripped): digits,
// grouped in threes after a first group of one to three when grouped, then at most one decimal mark
// and digits. `grouped` tells whether the number used the grouping mark.
bool styleWrites(NumberStyle style, QStringView number, bool *grouped)
{
    const QChar decimal = decimalMarkOf(style);
    qsizetype at = 0;
    qsizetype run = 0; // digits since the last grouping mark (or the start)
    bool groups = false;
    bool digits = false;
    for (; at < number.size(); ++at) {
        const QChar c = number.at(at);
        if (isDigit(c)) {
            ++run;
            digits = true;
        } else if (groupsWith(style, c)) {
            if (run == 0 || run > 3 || (groups && run != 3))
                return false;
            groups = true;
            run = 0;
        } else if (c == decimal) {
            break;
        } else {
            return false;
        }
    }
    if (groups && run != 3)
        return false;
    if (at < number.size()) { // after the decimal mark: digits alone
        for (++at; at < number.size(); ++at) {
            if (!isDigit(number.at(at)))
                return false;
            digits = true;
        }
    }
    *grouped = groups;
    return digits;
}

// What the values of one column tell about the style of the file's numbers.
struct ColumnStyles
{
    unsigned agreed = kAllStyles; // the styles writing every value of the column
    unsigned grouped = 0; // the styles that some value used the grouping mark of
    std::size_t values = 0;
};

bool isNumberCharacter(QChar c) { return isDigit(c) || c == QLatin1Char(',') || c == QLatin1Char('.'); }

// The part of a field that the row converter reads as a number: digits and marks, without what
// surrounds them (signs, parentheses, currencies, percent signs).
QStringView numberPartOf(const QString &field)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && !isNumberCharacter(field.at(begin)))
        ++begin;
    while (end > begin && !isNumberCharacter(field.at(end - 1)))
        --end;
    return QStringView(field).mid(begin, end - begin);
}

// The style a locale reads and writes numbers in; 0 when it is none of the styles told apart.
unsigned styleOfLocale(const QString &locale)
{
    kit::NumberFormatter formatter(kit::NumberFormatter::Style::Decimal);
    formatter.setLocaleIdentifier(locale);
    const QString decimal = formatter.decimalSeparator();
    const QString grouping = formatter.groupingSeparator();
    unsigned styles = 0;
    for (const NumberStyle style : kStyles) {
        if (decimal == QString(decimalMarkOf(style)) && grouping.size() == 1 && groupsWith(style, grouping.at(0)))
            styles |= style;
    }
    return styles;
}

// Whether the locale writes numbers in one of the styles, or only with their decimal mark when the
// file's numbers show no grouping.
bool localeWrites(const QString &locale, unsigned styles, bool groupingKnown)
{
    if (groupingKnown)
        return (styleOfLocale(locale) & styles) != 0;
    kit::NumberFormatter formatter(kit::NumberFormatter::Style::Decimal);
    formatter.setLocaleIdentifier(locale);
    return formatter.decimalSeparator() == QString(styles & kDotDecimalStyles ? QLatin1Char('.') : QLatin1Char(','));
}

} // namespace

RVCSVRows RVCSVSample(const RVCSVRows &rows, const RVCSVGuessOptions &options)
{
    if (options.sampleSize == 0 || rows.size() <= options.sampleSize)
        return rows;
    return RVCSVRows(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(options.sampleSize));
}

QString RVCSVGuessNumberLocale(const RVCSVRows &rows, const RVCSVGuessOptions &options)
{
    std::vector<ColumnStyles> columns;
    const std::size_t limit = options.sampleSize == 0 ? rows.size() : std::min(rows.size(), options.sampleSize);
    for (std::size_t index = 0; index < limit && !isCancelled(options); ++index) {
        const QStringList &row = rows[index];
        if (columns.size() < static_cast<std::size_t>(row.size()))
            columns.resize(static_cast<std::size_t>(row.size()));
        for (qsizetype column = 0; column < row.size(); ++column) {
            const QStringView number = numberPartOf(row.at(column));
            if (!std::any_of(number.begin(), number.end(), isDigit))
                continue; // no value: empty, a word, a dash
            ColumnStyles &styles = columns[static_cast<std::size_t>(column)];
            ++styles.values;
            unsigned writes = 0;
            if (number.size() <= 64) {
                for (const NumberStyle style : kStyles) {
                    bool grouped = false;
                    if (styleWrites(style, number, &grouped)) {
                        writes |= style;
                        if (grouped)
                            styles.grouped |= style;
                    }
                }
            }
            styles.agreed &= writes; // a date, a code or a text makes it no column of numbers
        }
    }

    // Each column of numbers votes with its values for the decimal mark that all of them agree on,
    // and for the grouping mark too when they use one.
    std::size_t dotVotes = 0;
    std::size_t commaVotes = 0;
    std::array<std::size_t, std::size(kStyles)> groupingVotes{};
    for (const ColumnStyles &column : columns) {
        if (column.values == 0 || column.agreed == 0)
            continue;
        const bool dot = column.agreed & kDotDecimalStyles;
        const bool comma = column.agreed & kCommaDecimalStyles;
        if (dot == comma)
            continue; // "1,234" may group thousands or hold three decimals
        (dot ? dotVotes : commaVotes) += column.values;
        for (std::size_t i = 0; i < std::size(kStyles); ++i) {
            if (column.agreed & column.grouped & kStyles[i])
                groupingVotes[i] += column.values;
        }
    }
    if (dotVotes == commaVotes)
        return options.systemLocale;

    const unsigned family = dotVotes > commaVotes ? kDotDecimalStyles : kCommaDecimalStyles;
    unsigned styles = family;
    std::size_t best = 0;
    for (std::size_t i = 0; i < std::size(kStyles); ++i) {
        if ((family & kStyles[i]) && groupingVotes[i] > best) {
            best = groupingVotes[i];
            styles = kStyles[i];
        }
    }
    const bool groupingKnown = best > 0;
    // The user's own locale when it writes the file's numbers (the C locale states no way of writing
    // them), else the system's, else one that does.
    const QString user = userLocale(options);
    if (!kit::isPosixLocaleIdentifier(user) && localeWrites(user, styles, groupingKnown))
        return user;
    if (localeWrites(options.systemLocale, styles, groupingKnown))
        return options.systemLocale;
    switch (styles) {
    case CommaDecimalBlankGrouping:
        return QStringLiteral("fr_FR");
    case DotDecimalApostropheGrouping:
        return QStringLiteral("de_CH");
    default:
        return styles & kDotDecimalStyles ? QStringLiteral("en_US") : QStringLiteral("de_DE");
    }
}

QString RVCSVNumberStyleSample(const QString &locale)
{
    kit::NumberFormatter formatter(kit::NumberFormatter::Style::Decimal);
    formatter.setLocaleIdentifier(locale);
    return QStringLiteral("1") + formatter.groupingSeparator() + QStringLiteral("234") + formatter.decimalSeparator() +
        QStringLiteral("56");
}

std::optional<RVCSVDateGuess> RVCSVGuessDateColumnAndFormat(const RVCSVRows &rows, int columnCount,
                                                            const RVCSVGuessOptions &options)
{
    using Style = kit::DateFormatter::Style;
    QStringList formats;
    QSet<QString> seen;
    auto add = [&](const QString &format) {
        if (!format.isEmpty() && !seen.contains(format)) {
            seen.insert(format);
            formats.append(format);
        }
    };
    for (const QString &locale : {options.systemLocale, userLocale(options), QStringLiteral("en_US")}) {
        for (const Style dateStyle : {Style::Full, Style::Long, Style::Medium, Style::Short}) {
            for (const Style timeStyle : {Style::Full, Style::Long, Style::Medium, Style::Short, Style::None}) {
                kit::DateFormatter styles(dateStyle, timeStyle);
                styles.setLocaleIdentifier(locale);
                add(styles.dateFormat());
            }
        }
    }
    // Both orders of day and month with each separator, four- and two-digit years; times with
    // fractions of a second; ISO 8601 with its "T".
    for (const char *date :
         {"MM-dd-yyyy", "dd-MM-yyyy", "MM.dd.yyyy", "dd.MM.yyyy", "yyyy-MM-dd", "yyyy MM dd", "yyyyMMdd", "MM/dd/yyyy",
          "dd/MM/yyyy", "yyyy/MM/dd", "MM/dd/yy", "dd/MM/yy", "MM-dd-yy", "dd-MM-yy", "MM.dd.yy", "dd.MM.yy"}) {
        for (const char *time : {"HH:mm", "HH:mm:ss", "HHmm", "HHmmss", "HH:mm:ss.SSS", "HH:mm:ss.SSSSSS"}) {
            add(QStringLiteral("%1 %2").arg(QLatin1String(date), QLatin1String(time)));
            add(QStringLiteral("%1 %2z").arg(QLatin1String(date), QLatin1String(time)));
        }
        add(QLatin1String(date));
    }
    for (const char *time : {"HH:mm", "HH:mm:ss", "HH:mm:ss.SSS", "HH:mm:ss.SSSSSS"}) {
        add(QStringLiteral("yyyy-MM-dd'T'%1").arg(QLatin1String(time)));
        add(QStringLiteral("yyyy-MM-dd'T'%1XXX").arg(QLatin1String(time)));
    }

    // Only fields with a digit can be dates of these patterns.
    const RVCSVRows sample = RVCSVSample(rows, options);
    // Each distinct text once, with the number of rows that hold it.
    struct Candidates
    {
        std::vector<std::pair<QString, std::size_t>> fields;
        std::size_t total = 0;
    };
    std::vector<Candidates> candidatesByColumn(static_cast<std::size_t>(std::max(columnCount, 0)));
    {
        std::vector<QHash<QString, std::size_t>> indexes(candidatesByColumn.size());
        for (const QStringList &row : sample) {
            for (int column = 0; column < columnCount && column < row.size(); ++column) {
                const QString &field = row.at(column);
                if (field.size() > 64 || !std::any_of(field.begin(), field.end(), isDigit))
                    continue;
                Candidates &candidates = candidatesByColumn[static_cast<std::size_t>(column)];
                QHash<QString, std::size_t> &index = indexes[static_cast<std::size_t>(column)];
                const auto known = index.constFind(field);
                if (known == index.cend()) {
                    index.insert(field, candidates.fields.size());
                    candidates.fields.emplace_back(field, 1);
                } else {
                    ++candidates.fields[*known].second;
                }
                ++candidates.total;
            }
        }
    }

    const kit::Date now = options.now.value_or(kit::Date::now());
    const kit::Date epoch = kit::Date::fromTimeIntervalSince1970(0);
    kit::DateFormatter formatter;
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // The rows of the column whose field the formatter's pattern reads as a date in range; less than
    // `needed` as soon as the fields left cannot bring the count there.
    auto countDates = [&](const PatternFilter &filter, const Candidates &candidates, std::size_t needed) {
        std::size_t count = 0;
        std::size_t left = candidates.total;
        for (const auto &[field, rows] : candidates.fields) {
            if (count + left < needed)
                break;
            left -= rows;
            if (!filter.mayRead(field))
                continue;
            const std::optional<kit::Date> date = formatter.dateFromString(field);
            if (date && *date > epoch && *date < now)
                count += rows;
        }
        return count;
    };
    RVCSVDateGuess best;
    for (const QString &format : formats) {
        if (isCancelled(options))
            return std::nullopt;
        formatter.setDateFormat(format);
        const PatternFilter filter(format);
        for (int column = 0; column < columnCount; ++column) {
            const Candidates &candidates = candidatesByColumn[static_cast<std::size_t>(column)];
            if (candidates.total <= best.count)
                continue;
            const std::size_t count = countDates(filter, candidates, best.count + 1);
            if (count > best.count) {
                best.count = count;
                best.column = column;
                best.format = format;
            }
        }
    }
    if (best.count == 0)
        return std::nullopt;

    // A pattern of the other order of day and month that reads as many fields (no day above 12)
    // leaves the order open: the user's locale decides it.
    const DayMonthOrder order = dayMonthOrderOf(best.format);
    if (order != DayMonthOrder::None) {
        const Candidates &candidates = candidatesByColumn[static_cast<std::size_t>(best.column)];
        for (const QString &format : formats) {
            if (isCancelled(options))
                return std::nullopt;
            const DayMonthOrder other = dayMonthOrderOf(format);
            if (other == DayMonthOrder::None || other == order)
                continue;
            formatter.setDateFormat(format);
            if (countDates(PatternFilter(format), candidates, best.count) < best.count)
                continue;
            best.ambiguousOrder = true;
            kit::DateFormatter user(kit::DateFormatter::Style::Short, kit::DateFormatter::Style::None);
            user.setLocaleIdentifier(userLocale(options));
            if (dayMonthOrderOf(user.dateFormat()) == other)
                best.format = format;
            break;
        }
    }
    best.locale = QStringLiteral("en_US");
    return best;
}

RVCSVDayMonthOrder RVCSVDayMonthOrderOfPattern(const QString &pattern)
{
    qsizetype day = -1;
    qsizetype month = -1;
    qsizetype year = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char('d') && day < 0)
            day = i;
        else if (c == QLatin1Char('M') && month < 0)
            month = i;
        else if ((c == QLatin1Char('y') || c == QLatin1Char('u')) && year < 0)
            year = i;
    }
    // Month names cannot be taken for days; a year in front has one order of its own.
    if (day < 0 || month < 0 || pattern.mid(month, 3) == QLatin1String("MMM") ||
        (year >= 0 && year < day && year < month))
        return RVCSVDayMonthOrder::None;
    return day < month ? RVCSVDayMonthOrder::DayFirst : RVCSVDayMonthOrder::MonthFirst;
}

int RVCSVGuessTypeColumn(const RVCSVRows &rows, int columnCount, const kit::Dictionary &mapping,
                         const RVCSVGuessOptions &options)
{
    std::vector<std::size_t> counts(static_cast<std::size_t>(std::max(columnCount, 0)), 0);
    const std::size_t limit = options.sampleSize == 0 ? rows.size() : std::min(rows.size(), options.sampleSize);
    for (std::size_t index = 0; index < limit && !isCancelled(options); ++index) {
        const QStringList &row = rows[index];
        for (int column = 0; column < columnCount && column < row.size(); ++column) {
            if (mapping.contains(kit::Value(row.at(column).toUpper())))
                ++counts[static_cast<std::size_t>(column)];
        }
    }
    int best = -1;
    std::size_t bestCount = 0;
    for (int column = 0; column < columnCount; ++column) {
        if (counts[static_cast<std::size_t>(column)] > bestCount) {
            bestCount = counts[static_cast<std::size_t>(column)];
            best = column;
        }
    }
    return best;
}

RVCSVSettingsChoice RVCSVChooseSettings(const RVCSVRows &rows, int columnCount, const kit::Array &candidates,
                                        const RVCSVGuessOptions &options)
{
    RVCSVSettingsChoice choice;
    const RVCSVRows sample = RVCSVSample(rows, options);
    std::size_t bestCount = 0;
    int bestFields = -1;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (isCancelled(options)) {
            choice.cancelled = true;
            return choice;
        }
        if (!candidates[index].isDictionary())
            continue;
        const RVCSVSettings settings = RVCSVSettings::fromDictionary(candidates[index].toDictionary(), columnCount);
        const std::size_t count = RVCSVRowConverter(settings).countConvertibleRows(sample, options.cancelled);
        const int fields = settings.assignedFieldCount();
        if (count > 0 && (count > bestCount || (count == bestCount && fields > bestFields))) {
            bestCount = count;
            bestFields = fields;
            choice.settings = settings;
            choice.candidate = static_cast<int>(index);
        }
    }
    if (choice.candidate >= 0)
        return choice;

    RVCSVSettings guessed;
    guessed.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
    guessed.accountingMethodsMapping = RVCSVDefaultAccountingMethodsMapping();
    guessed.numberFormatLocale = RVCSVGuessNumberLocale(sample, options);
    if (const std::optional<RVCSVDateGuess> date = RVCSVGuessDateColumnAndFormat(sample, columnCount, options)) {
        guessed.dateFormat = date->format;
        guessed.dateFormatLocale = date->locale;
        guessed.assignFieldToColumn(RVCSVField::Date, date->column);
        choice.dateGuess = date;
    }
    const int typeColumn = RVCSVGuessTypeColumn(sample, columnCount, *guessed.transactionTypesMapping, options);
    if (typeColumn >= 0)
        guessed.assignFieldToColumn(RVCSVField::Type, typeColumn);
    choice.settings = std::move(guessed);
    choice.cancelled = isCancelled(options);
    return choice;
}
