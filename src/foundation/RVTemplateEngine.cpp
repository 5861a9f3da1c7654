/*
 * Expands templates with a state machine that reads one byte at a time and appends to a single
 * result buffer. Text, file and byte input all meet in stringByExpandingTemplateData, which runs
 * the machine and decodes the finished bytes. Variables go through lookup, delegate and escaper;
 * subtemplates are collected as raw bytes and run through the same machine again with a scope of
 * their own. An ordinary failure ends one run of the machine, while the aborted flag stops all
 * nested runs.
 */
#include "RVTemplateEngine.h"

#include <algorithm>

#include "kit/KeyValueCoding.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

namespace {

enum class State { Text, Escape, BareName, BracedName, Subtemplate, SubtemplateEscape };

// Fixed, unlike the braces and the escape character: a braced name ends at its first colon.
const char kSubtemplateSeparator = ':';
const QString kSelfKey = QStringLiteral("self");
// Longest template file read.
const qint64 kMaximumTemplateFileSize = 64 * 1024 * 1024;

// Name bytes of a bare variable: ASCII letters, digits and "_". Bytes of multi-byte characters end a
// bare name.
bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// One instance is shared by all nesting levels, so the length limit counts the whole result and an
// abort deep inside reaches the outermost call.
struct RVTemplateEngine::Expansion
{
    QByteArray result;
    bool aborted = false; // a limit was reached: the whole expansion fails
};

RVTemplateEngine::RVTemplateEngine() = default;

void RVTemplateEngine::setEscaping(RVTemplateEscaping escaping)
{
    switch (escaping) {
    case RVTemplateEscaping::None:
        // With no escaper, expandVariable inserts the text unchanged.
        escaper_ = nullptr;
        break;
    case RVTemplateEscaping::URLPercentEncoding:
        escaper_ = [](const QString &, const QString &value) { return percentEncodedValue(value); };
        break;
    case RVTemplateEscaping::HTML:
        escaper_ = [](const QString &, const QString &value) { return htmlEscapedValue(value); };
        break;
    }
}

QString RVTemplateEngine::percentEncodedValue(const QString &value)
{
    // The encoded bytes are plain ASCII, so reading them as Latin-1 loses nothing: "a&b" becomes
    // "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString RVTemplateEngine::htmlEscapedValue(const QString &value)
{
    // Most texts have nothing to escape: they are shared as they are. (A null text answers the empty
    // text, never null: a script takes a null text for nil.)
    const auto special = [](QChar c) { return c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\''; };
    if (!value.isNull() && std::none_of(value.begin(), value.end(), special))
        return value;
    QString escaped;
    escaped.reserve(value.size() + value.size() / 8);
    // One pass over the source text, so the "&" of an added reference is not escaped again: "<&"
    // gives "&lt;&amp;".
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'&':
            escaped.append(QLatin1String("&amp;"));
            break;
        case u'<':
            escaped.append(QLatin1String("&lt;"));
            break;
        case u'>':
            escaped.append(QLatin1String("&gt;"));
            break;
        case u'"':
            escaped.append(QLatin1String("&quot;"));
            break;
        case u'\'':
            escaped.append(QLatin1String("&#39;"));
            break;
        default:
            escaped.append(c);
        }
    }
    return escaped;
}

std::optional<QString> RVTemplateEngine::stringByExpandingTemplateWithPath(const QString &path,
                                                                           const kit::Dictionary &dictionary)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kMaximumTemplateFileSize)
        return std::nullopt;
    // Asks for one byte more than the limit, so a file that grew after the size check, or that
    // reports too small a size, is still noticed.
    const QByteArray bytes = file.read(kMaximumTemplateFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaximumTemplateFileSize)
        return std::nullopt;
    return stringByExpandingTemplateData(bytes, dictionary);
}

std::optional<QString> RVTemplateEngine::stringByExpandingTemplate(const QString &templateText,
                                                                   const kit::Dictionary &dictionary)
{
    return stringByExpandingTemplateData(templateText.toUtf8(), dictionary);
}

std::optional<QString> RVTemplateEngine::stringByExpandingTemplateData(const QByteArray &templateBytes,
                                                                       const kit::Dictionary &dictionary)
{
    Expansion expansion;
    expansion.result.reserve(std::min(templateBytes.size(), maximumResultLength_));
    if (!expandTemplate(expansion, QByteArrayView(templateBytes), dictionary, 0) || expansion.aborted)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the result count as an error instead of
    // being held back for a further call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(expansion.result);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void RVTemplateEngine::append(Expansion &expansion, QByteArrayView bytes)
{
    if (expansion.aborted)
        return;
    // Compares with the room left, which avoids overflow in a sum. With a limit of 10 and 8 bytes
    // written, 2 more fit and 3 abort; nothing is written in part.
    if (bytes.size() > maximumResultLength_ - expansion.result.size()) {
        expansion.aborted = true;
        return;
    }
    expansion.result.append(bytes);
}

// Returns false when a bare variable fails, when a name still pending at the end fails, or when a
// limit was hit. In "$host/a" the "/" ends the name, host is expanded, and "/" is then read again
// as text.
bool RVTemplateEngine::expandTemplate(Expansion &expansion, QByteArrayView bytes, const kit::Dictionary &dictionary,
                                      int depth)
{
    State state = State::Text;
    QByteArray name;
    QByteArray subtemplate;
    // True from the start of a name until its expansion, also while a subtemplate is collected. At
    // the end of the input it tells that a name is pending: "$a" and an unclosed "${a" are both
    // expanded there, and an undefined a fails the run.
    bool nameStarted = false;
    int braceDepth = 0;

    for (qsizetype i = 0; i < bytes.size() && !expansion.aborted; ++i) {
        const char c = bytes[i];
        switch (state) {
        case State::Text:
            if (c == escapeCharacter_)
                state = State::Escape;
            else
                append(expansion, QByteArrayView(&c, 1));
            break;
        case State::Escape:
            if (c == escapeCharacter_) {
                append(expansion, QByteArrayView(&c, 1));
                state = State::Text;
            } else if (c == openParenthesis_) {
                name.clear();
                nameStarted = true;
                state = State::BracedName;
            } else {
                // The name starts empty, so in "$-" the "-" ends it at once and expandVariable
                // refuses the empty name.
                name.clear();
                nameStarted = true;
                state = State::BareName;
                --i; // the byte is handled as in a bare name
            }
            break;
        case State::BareName:
            if (isNameByte(c)) {
                name.append(c);
            } else {
                nameStarted = false;
                if (!expandVariable(expansion, name, dictionary))
                    return false;
                state = State::Text;
                --i; // the byte is handled as text
            }
            break;
        case State::BracedName:
            if (c == closeParenthesis_) {
                nameStarted = false;
                // The result can be ignored because an abort is seen by the loop condition. "${}"
                // writes nothing and the expansion goes on.
                expandVariable(expansion, name, dictionary); // an undefined braced name only writes itself
                state = State::Text;
            } else if (c == kSubtemplateSeparator) {
                // Counts the brace that opened the variable. In "${items:<${self}>}" the inner "{"
                // raises the depth to 2, its "}" lowers it to 1, and the last "}" reaches 0,
                // leaving "<${self}>" as the subtemplate.
                braceDepth = 1;
                subtemplate.clear();
                state = State::Subtemplate;
            } else {
                name.append(c);
            }
            break;
        case State::Subtemplate:
            if (c == closeParenthesis_) {
                if (--braceDepth == 0) {
                    nameStarted = false;
                    expandSubtemplate(expansion, name, subtemplate, dictionary, depth);
                    name.clear();
                    subtemplate.clear();
                    state = State::Text;
                } else {
                    subtemplate.append(c);
                }
            } else if (c == escapeCharacter_) {
                // The escape character is kept because the subtemplate is parsed again later. The
                // byte after it is copied without being taken as a close brace, so "$}" does not
                // end the subtemplate.
                subtemplate.append(c);
                state = State::SubtemplateEscape;
            } else {
                if (c == openParenthesis_)
                    ++braceDepth;
                subtemplate.append(c);
            }
            break;
        case State::SubtemplateEscape:
            if (c == openParenthesis_)
                ++braceDepth;
            subtemplate.append(c);
            state = State::Subtemplate;
            break;
        }
    }
    if (expansion.aborted)
        return false;
    // A name started and not yet expanded decides the outcome; a lone escape character is dropped.
    if (nameStarted)
        return expandVariable(expansion, name, dictionary);
    return true;
}

// Looks in the dictionary first, then among the "@" keys, then asks the delegate. False does not
// mean that nothing was written: an undefined variable writes its name, and the caller decides
// whether that ends the run.
bool RVTemplateEngine::expandVariable(Expansion &expansion, const QByteArray &name, const kit::Dictionary &dictionary)
{
    if (name.isEmpty())
        return false;
    const QString key = QString::fromUtf8(name);
    std::optional<QString> text;
    if (const kit::Value *value = dictionary.find(kit::Value(key))) {
        text = value->description();
    } else if (key.startsWith(QLatin1Char('@'))) {
        // Keys of the dictionary itself ("@count"), as key-value coding answers them.
        const kit::Value value = kit::valueForKey(kit::Value(dictionary), QStringView(key));
        // A null or marker answer counts as undefined, so the delegate is still asked.
        if (!value.isNull() && !kit::isMarker(value))
            text = value.description();
    }
    if (!text && delegate_)
        text = delegate_->templateExpanderStringForUndefinedVariable(*this, key);
    if (!text) {
        append(expansion, QByteArrayView(name));
        return false;
    }
    append(expansion, QByteArrayView((escaper_ ? escaper_(key, *text) : *text).toUtf8()));
    // The variable was found here, so only a reached length limit gives false.
    return !expansion.aborted;
}

void RVTemplateEngine::expandSubtemplate(Expansion &expansion, const QByteArray &name, const QByteArray &subtemplate,
                                         const kit::Dictionary &dictionary, int depth)
{
    // Only the dictionary is consulted: the delegate and the "@" keys play no part in a
    // subtemplate's name.
    const kit::Value *value = dictionary.find(kit::Value(QString::fromUtf8(name)));
    if (!value)
        return;
    // The outermost template has depth 0, so 64 nested levels run and a 65th aborts the whole
    // expansion.
    if (depth + 1 > kMaximumSubtemplateDepth) {
        expansion.aborted = true;
        return;
    }
    const auto expandWith = [&](const kit::Value &element) {
        // Each element starts again from the outer variables, so entries of one dictionary element
        // do not show up in the next. For items holding "a" and "b", "${items:<${self}>}" gives
        // "<a><b>".
        kit::Dictionary scope = dictionary;
        if (element.isDictionary()) {
            for (const auto &[key, entry] : element.toDictionary())
                scope.insert(key, entry);
        } else {
            scope.insert(kit::Value(kSelfKey), element);
        }
        // A failure ends only this one expansion; what it wrote stays.
        expandTemplate(expansion, QByteArrayView(subtemplate), scope, depth + 1);
    };
    if (value->isArray()) {
        const kit::Array elements = value->toArray(); // the scope may not outlive the value it came from
        for (const kit::Value &element : elements) {
            // An abort ends the remaining elements too; an ordinary failure in one element does
            // not.
            if (expansion.aborted)
                return;
            expandWith(element);
        }
    } else {
        const kit::Value element = *value;
        expandWith(element);
    }
}

std::optional<QString> stringByExpandingVariablesInDictionary(const QString &templateText,
                                                              const kit::Dictionary &dictionary,
                                                              RVTemplateEscaping escaping)
{
    // A new engine has no delegate, so a bare variable missing from the dictionary makes the call
    // answer nothing.
    RVTemplateEngine engine;
    engine.setEscaping(escaping);
    return engine.stringByExpandingTemplate(templateText, dictionary);
}
