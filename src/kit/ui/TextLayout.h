#pragma once

// The layout of attributed text at a width, in the manner of the platform's text system: line-fragment
// padding 0, lines as high as their font's default line height (ascent + descent + leading),
// paragraphs separated by newlines, wrapped at word boundaries (or anywhere when a word is wider than
// the line), aligned per paragraph. The attributed strings themselves are the core kit's
// (kit/AttributedString.h); their font and colour members are defined here.

#include "kit/AttributedString.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace kit {

// Text laid out at a width (0, negative or infinite: unbounded, lines break only
// at newlines). Coordinates are those of the text's box: origin at its top-left
// corner, y growing downwards.
class TextLayout
{
public:
    struct Line
    {
        QString text;
        QRectF rect; // the line's box: full line height, the used width at its aligned place
        double baseline = 0.0; // y of the baseline
        QFont font; // of the line's first character
        QColor color;
    };

    TextLayout(const AttributedString &text, double width);
    TextLayout(const QString &text, const TextAttributes &attributes, double width);
    ~TextLayout();
    TextLayout(TextLayout &&) noexcept;
    TextLayout &operator=(TextLayout &&) noexcept;

    // The size of the used rectangle: the width of the longest line and the total
    // height of the lines. An empty text has size 0 × 0.
    QSizeF size() const { return size_; }
    // The width lines are aligned in: the given width, or the used width when
    // unbounded.
    double containerWidth() const { return containerWidth_; }
    const std::vector<Line> &lines() const { return lines_; }

    // Draws every line with its top-left corner at `topLeft` in the painter's
    // coordinates; lines whose top lies at or below `maxHeight` are left out.
    void draw(QPainter &painter, const QPointF &topLeft, double maxHeight = -1) const;

private:
    void build(const AttributedString &text, double width);

    std::vector<std::unique_ptr<QTextLayout>> paragraphs_;
    std::vector<double> paragraphTops_;
    std::vector<Line> lines_;
    QSizeF size_{0.0, 0.0};
    double containerWidth_ = 0.0;
};

// The layout of the text at the width, shared with the earlier calls on this thread
// for the same text, attributes and width: charts lay out the same labels again at
// every redraw. A bounded number of recent layouts is kept.
std::shared_ptr<const TextLayout> sharedTextLayout(const AttributedString &text, double width);

// The height of one line in the font (what the layout gives every line of it),
// and the distance from a line's top to its baseline.
double defaultLineHeight(const QFont &font);
double baselineOffset(const QFont &font);

// The size of the text laid out unbounded, or at a width.
QSizeF textSize(const QString &text, const TextAttributes &attributes);
QSizeF textSize(const QString &text, double width, const TextAttributes &attributes);
QSizeF textSize(const AttributedString &text, double width);

} // namespace kit
