/*
 * Turns HTML into plain text in one forward scan, without building a document tree. A "<" skips to
 * the next ">", a "&" is tried as a character reference, and the rest is copied through the append
 * lambda. White space is not written when it is met but noted in pendingSpace, which the lambda
 * and the tag branch share, so blanks and breaking tags together give one blank.
 */
#include "RVNewsEntryText.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The character a reference names (&amp; &#38; &#x26;), or nothing.
std::optional<QString> decodedReference(QStringView name)
{
    static const std::pair<const char16_t *, const char16_t *> named[] = {
        {u"amp", u"&"},   {u"lt", u"<"},    {u"gt", u">"},     {u"quot", u"\""},  {u"apos", u"'"},
        {u"nbsp", u" "},  {u"ndash", u"–"}, {u"mdash", u"—"},  {u"hellip", u"…"}, {u"rsquo", u"’"},
        {u"lsquo", u"‘"}, {u"rdquo", u"”"}, {u"ldquo", u"“"},  {u"euro", u"€"},   {u"copy", u"©"},
        {u"reg", u"®"},   {u"trade", u"™"}, {u"middot", u"·"}, {u"bull", u"•"},
    };
    if (name.startsWith(u'#')) {
        bool ok = false;
        // "#x26" is read as hexadecimal 26 and "#38" as decimal 38, both "&". A lone "#" leaves no
        // digits, so ok stays false.
        const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                                  : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        const char32_t c = code;
        // A code above 0xFFFF takes two QChars, hence a string as the result and not a single
        // QChar.
        return QString::fromUcs4(&c, 1);
    }
    for (const auto &[key, text] : named)
        if (name == QStringView(key))
            return QString::fromUtf16(text);
    return std::nullopt;
}

} // namespace

QString RVNewsEntryText::plainTextOfContent(const QString &html)
{
    QString out;
    out.reserve(std::min<qsizetype>(html.size(), kMaximumTextLength));
    bool pendingSpace = false;
    auto append = [&](QStringView text) {
        for (const QChar c : text) {
            if (c.isSpace()) {
                // Leading white space is dropped, and a trailing blank is not written because no
                // character follows: " a  b " gives "a b".
                pendingSpace = !out.isEmpty();
                continue;
            }
            if (pendingSpace)
                out.append(u' ');
            pendingSpace = false;
            out.append(c);
        }
    };
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n && out.size() < kMaximumTextLength) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype end = html.indexOf(u'>', i + 1);
            if (end < 0)
                break; // an unfinished tag: the rest is markup
            const QStringView tag = QStringView(html).mid(i + 1, end - i - 1).trimmed();
            QString tagName;
            for (const QChar t : tag) {
                if (!t.isLetterOrNumber())
                    break;
                tagName.append(t.toLower());
            }
            i = end + 1;
            if (tagName == u"script" || tagName == u"style") {
                // Their contents are no text.
                const qsizetype close = html.indexOf(QStringLiteral("</") + tagName, i, Qt::CaseInsensitive);
                // The scan resumes at the closing tag itself, which the next turn skips like any
                // other tag. Without one the rest is dropped.
                i = close < 0 ? n : close;
                continue;
            }
            // Block-level tags and line breaks separate words.
            static const QStringList breaking =
                QStringLiteral("br p div li tr td h1 h2 h3 h4 h5 h6 blockquote ul ol table").split(u' ');
            // A closing tag's name was read as empty, since "/" ends it at once, so the slash is
            // tested instead.
            if (tag.startsWith(u'/') || breaking.contains(tagName))
                pendingSpace = !out.isEmpty();
            continue;
        }
        if (c == u'&') {
            // A reference is short: the ";" is looked for close by only.
            const qsizetype found = QStringView(html).mid(i + 1, 10).indexOf(u';');
            // In "a&amp;b" i is 1 and found is 3, so semicolon is 5 and the name is the three
            // characters from 2.
            const qsizetype semicolon = found < 0 ? -1 : i + 1 + found;
            if (semicolon > i + 1) {
                if (const std::optional<QString> decoded =
                        decodedReference(QStringView(html).mid(i + 1, semicolon - i - 1))) {
                    // Decoded text is not scanned again, so "&lt;b&gt;" comes out as the visible
                    // text "<b>".
                    append(*decoded);
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        append(QStringView(&html.constData()[i], 1));
        ++i;
    }
    // The last append can overshoot: at 19999 characters a blank and a letter make 20001, and the
    // cut leaves the blank at the end.
    out.truncate(kMaximumTextLength);
    if (out.endsWith(u' '))
        out.chop(1); // a blank that stood before a character cut off
    return out;
}
