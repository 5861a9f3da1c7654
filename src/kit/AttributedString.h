#pragma once

// Attributed strings: text with attributes in runs that together cover the whole text, and the
// attributes of a run (font, colour, paragraph style).
//
// The font and the colour belong to the drawing layer: the members that take or give a QFont or a
// QColor are defined with the text layout (kit/ui/TextLayout.cpp), and only code that links the UI kit
// calls them. Here they are one shared style value that runs copy and compare without looking into it,
// so that formatters below the interface can hand styled text on without linking Qt Gui.

#include <QString>
#include <QVector>

#include <memory>

class QColor;
class QFont;

namespace kit {

// The platform's numbers.
enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode {
    WordWrapping = 0,
    CharWrapping = 1,
    Clipping = 2,
    TruncatingHead = 3,
    TruncatingTail = 4,
    TruncatingMiddle = 5,
};

struct ParagraphStyle
{
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
    bool operator==(const ParagraphStyle &) const = default;
};

// The font and colour of a run, as the drawing layer keeps them. No style stands for the default text
// font (see ui/Fonts.h) in black.
class TextStyle
{
public:
    virtual ~TextStyle() = default;
    // Whether the other style (null: the default font in black) draws the same font and colour.
    virtual bool drawsLike(const TextStyle *other) const = 0;
};

// The attributes of a run of text. A fresh set has the default text font, black, and the default
// paragraph style.
struct TextAttributes
{
    TextAttributes() = default;
    explicit TextAttributes(const QFont &font);
    explicit TextAttributes(const QFont &font, const QColor &color);
    explicit TextAttributes(const QFont &font, const QColor &color, const ParagraphStyle &paragraph);

    QFont font() const;
    QColor color() const;
    void setFont(const QFont &font);
    void setColor(const QColor &color);

    ParagraphStyle paragraph;

    bool operator==(const TextAttributes &other) const;

private:
    std::shared_ptr<const TextStyle> style_;
};

class AttributedString
{
public:
    struct Run
    {
        int start = 0;
        int length = 0;
        TextAttributes attributes;
    };

    AttributedString() = default;
    AttributedString(const QString &text, const TextAttributes &attributes);

    const QString &string() const { return text_; }
    int length() const { return int(text_.size()); }
    bool isEmpty() const { return text_.isEmpty(); }
    const QVector<Run> &runs() const { return runs_; }
    // The attributes of the character at `index` (the last run's past the end,
    // defaults for an empty string).
    TextAttributes attributesAt(int index) const;

    void append(const QString &text, const TextAttributes &attributes);
    void append(const AttributedString &other);
    // Gives the range new attributes (clipped to the text).
    void setAttributes(const TextAttributes &attributes, int start, int length);
    // Sets the font of every run, keeping the other attributes (drawing layer).
    void setFont(const QFont &font);

private:
    void merge();

    QString text_;
    QVector<Run> runs_;
};

} // namespace kit
