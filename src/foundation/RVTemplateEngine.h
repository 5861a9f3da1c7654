#pragma once

// The dollar-sign template language of every text the system builds from variables: request URLs
// of data sources, bookmark and news-feed addresses, the HTML print template.
//
//   $name       the variable's description; the name is letters, digits and "_" (ASCII); an undefined
//               bare variable, or "$" before a byte that cannot start a name, makes the whole
//               expansion fail
//   ${any name} the same; an undefined braced variable writes its own name and the expansion goes on
//   $$          one "$"
//   ${name:sub} the subtemplate once per element of an array value (once for any other value, never
//               for an absent one), with the variables of the element merged over the outer ones (a
//               dictionary element's entries, any other element under "self")
//
// Templates are processed as UTF-8 bytes. The escape character and the two braces can be changed.
//
// Values can be escaped for the context the result goes into: percent-encoding each value for a URL,
// HTML escaping for markup, so that a value holding "&", "?", "#", "/" or "<" never changes the URL or
// markup around it. Text of the template itself (including the name an undefined braced variable
// writes) is never escaped.

#include "kit/Value.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class RVTemplateEngine;

// Supplies text for variables that the dictionary does not define.
class RVTemplateEngineDelegate
{
public:
    virtual ~RVTemplateEngineDelegate() = default;
    // The text for an undefined variable, or nothing to leave it undefined.
    virtual std::optional<QString> templateExpanderStringForUndefinedVariable(RVTemplateEngine &engine,
                                                                              const QString &name) = 0;
};

enum class RVTemplateEscaping {
    None, // values as they are
    URLPercentEncoding, // every byte of a value but A-Z a-z 0-9 - . _ ~ as %XX
    HTML, // & < > " ' as character references
};

class RVTemplateEngine
{
public:
    // Turns the text of one value (named by its variable) into the text inserted.
    using ValueEscaper = std::function<QString(const QString &variableName, const QString &value)>;

    // The deepest nesting of subtemplates, and the longest result, before an expansion fails.
    static constexpr int kMaximumSubtemplateDepth = 64;
    static constexpr qsizetype kDefaultMaximumResultLength = 64 * 1024 * 1024;

    RVTemplateEngine();

    // A new engine with the default settings.
    static RVTemplateEngine templateExpander() { return RVTemplateEngine(); }

    // Not owned; the caller keeps it alive while the engine may use it.
    RVTemplateEngineDelegate *delegate() const { return delegate_; }
    void setDelegate(RVTemplateEngineDelegate *delegate) { delegate_ = delegate; }

    // The expanded text, or nothing when the expansion failed, the file could not be read, or the
    // result is not valid UTF-8.
    std::optional<QString> stringByExpandingTemplateWithPath(const QString &path, const kit::Dictionary &dictionary);
    std::optional<QString> stringByExpandingTemplate(const QString &templateText, const kit::Dictionary &dictionary);
    std::optional<QString> stringByExpandingTemplateData(const QByteArray &templateBytes,
                                                         const kit::Dictionary &dictionary);

    char closeParenthesis() const { return closeParenthesis_; }
    void setCloseParenthesis(char c) { closeParenthesis_ = c; }
    char openParenthesis() const { return openParenthesis_; }
    void setOpenParenthesis(char c) { openParenthesis_ = c; }
    char escapeCharacter() const { return escapeCharacter_; }
    void setEscapeCharacter(char c) { escapeCharacter_ = c; }

    // How values are escaped; setting one of the standard escapings replaces any escaper set.
    void setEscaping(RVTemplateEscaping escaping);
    void setValueEscaper(ValueEscaper escaper) { escaper_ = std::move(escaper); }
    const ValueEscaper &valueEscaper() const { return escaper_; }

    qsizetype maximumResultLength() const { return maximumResultLength_; }
    void setMaximumResultLength(qsizetype length) { maximumResultLength_ = length; }

    static QString percentEncodedValue(const QString &value);
    static QString htmlEscapedValue(const QString &value);

private:
    struct Expansion;

    bool expandTemplate(Expansion &expansion, QByteArrayView bytes, const kit::Dictionary &dictionary, int depth);
    bool expandVariable(Expansion &expansion, const QByteArray &name, const kit::Dictionary &dictionary);
    void expandSubtemplate(Expansion &expansion, const QByteArray &name, const QByteArray &subtemplate,
                           const kit::Dictionary &dictionary, int depth);
    void append(Expansion &expansion, QByteArrayView bytes);

    char escapeCharacter_ = '$';
    char openParenthesis_ = '{';
    char closeParenthesis_ = '}';
    RVTemplateEngineDelegate *delegate_ = nullptr;
    ValueEscaper escaper_;
    qsizetype maximumResultLength_ = kDefaultMaximumResultLength;
};

// The text with its dollar-sign variables expanded from the dictionary by a default engine (with the
// given escaping of values); nothing when the expansion failed.
std::optional<QString> stringByExpandingVariablesInDictionary(const QString &templateText,
                                                              const kit::Dictionary &dictionary,
                                                              RVTemplateEscaping escaping = RVTemplateEscaping::None);
