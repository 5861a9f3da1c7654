/*
 * Filters and splits strings and maps dictionary values, building new results and leaving the
 * arguments unchanged.
 */
#include "StringExtensions.h"

namespace StringExtensions {

QString stringByRemovingCharactersInSet(const QString &s, const QString &characters)
{
    return stringByRemovingCharactersInSet(s, [&](QChar c) { return characters.contains(c); });
}

QString stringByRemovingCharactersInSet(const QString &s, const std::function<bool(QChar)> &inSet)
{
    QString result;
    result.reserve(s.size());
    for (QChar c : s) {
        if (!inSet(c))
            result += c;
    }
    return result;
}

QStringList componentsSeparatedByCharactersInString(const QString &s, const QString &characters)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (characters.contains(s[i])) {
            parts << s.mid(start, i - start);
            start = i + 1;
        }
    }
    // The rest is added even when empty: "a,b," split at "," gives "a", "b" and "", and an empty
    // string gives one empty piece.
    parts << s.mid(start);
    return parts;
}

kit::Dictionary dictionaryTranslatedWithDictionary(const kit::Dictionary &dictionary,
                                                   const kit::Dictionary &translation)
{
    kit::Dictionary result;
    for (const auto &[key, value] : dictionary) {
        // Looked up by value, not by key: {a: x} with the translation {x: y} gives {a: y}.
        const kit::Value *translated = translation.find(value);
        result.insert(key, translated ? *translated : value);
    }
    return result;
}

} // namespace StringExtensions
