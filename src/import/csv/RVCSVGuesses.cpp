#include "RVCSVGuesses.h"

#include "kit/DateFormatter.h"
#include "kit/Locale.h"
#include "kit/NumberFormatter.h"

#include <QSet>

#include <array>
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

QString decimalSeparatorOfLocale(const QString &locale)
{
    kit::NumberFormatter formatter(kit::NumberFormatter::Style::Decimal);
    formatter.setLocaleIdentifier(locale);
    return formatter.decimalSeparator();
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The decimal separator a number shows: u'.', u',' or null when it shows none.
QChar decimalSeparatorShownBy(const QString &field)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    auto strippable = [](QChar c) { return !isDigit(c) && c != QLatin1Char(',') && c != QLatin1Char('.'); };
    while (begin < end && strippable(field.at(begin)))
        ++begin;
    while (end > begin && strippable(field.at(end - 1)))
        --end;
    if (end - begin > 64)
        return QChar();
    int dots = 0;
    int commas = 0;
    int digits = 0;
    qsizetype last = -1;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = field.at(i);
        if (isDigit(c)) {
            ++digits;
        } else if (c == QLatin1Char('.')) {
            ++dots;
            last = i;
        } else if (c == QLatin1Char(',')) {
            ++commas;
            last = i;
        } else if (c != QLatin1Char(' ') && c != QChar(0x00A0) && c != QChar(0x202F) && c != QLatin1Char('\'')) {
            return QChar(); // no number
        }
    }
    if (digits == 0 || last < 0)
        return QChar();
    if (dots > 0 && commas > 0)
        return field.at(last);
    const QChar separator = field.at(last);
    if (dots + commas > 1) // the repeated one groups, so the other one is the decimal separator
        return separator == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.');
    const qsizetype digitsAfter = end - last - 1;
    const qsizetype digitsBefore = last - begin;
    if (digitsAfter == 3 && digitsBefore > 0)
        return QChar(); // "1,234" may group thousands or hold three decimals
    if (digitsAfter == 0)
        return QChar();
    return separator;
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
    std::size_t dots = 0;
    std::size_t commas = 0;
    const std::size_t limit = options.sampleSize == 0 ? rows.size() : std::min(rows.size(), options.sampleSize);
    for (std::size_t index = 0; index < limit && !isCancelled(options); ++index) {
        for (const QString &field : rows[index]) {
            const QChar separator = decimalSeparatorShownBy(field);
            if (separator == QLatin1Char('.'))
                ++dots;
            else if (separator == QLatin1Char(','))
                ++commas;
        }
    }
    if (dots == commas)
        return options.systemLocale;
    const QString winner = commas > dots ? QStringLiteral(",") : QStringLiteral(".");
    const QString user = userLocale(options);
    if (decimalSeparatorOfLocale(user) == winner)
        return user;
    if (decimalSeparatorOfLocale(options.systemLocale) == winner)
        return options.systemLocale;
    return winner == QLatin1String(",") ? QStringLiteral("de_DE") : QStringLiteral("en_US");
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
