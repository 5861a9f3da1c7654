#pragma once

// The recording back end of the drawing context: every painting operation with
// its geometry in base space (the view's own coordinates, y growing downwards)
// and the state it was painted with. Tests read it to check placement without
// reading pixels.

#include "Gradient.h"
#include "GraphicsTypes.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QString>

#include <vector>

namespace kit {

struct GraphicsRecord
{
    enum class Kind { Fill, Stroke, Clear, Gradient, Image, Text, BeginLayer, EndLayer };

    Kind kind = Kind::Fill;
    QPainterPath path; // base space: what is filled, stroked or cleared
    QRectF bounds; // base space: of the path, the gradient's area, the image or the text line
    QColor color; // fill, stroke or text colour
    double alpha = 1.0;
    BlendMode blendMode = BlendMode::Normal;
    Shadow shadow; // the shadow cast (none inside a transparency layer)
    StrokeStyle stroke; // for strokes
    FillRule fillRule = FillRule::Winding;
    Gradient gradient; // for gradients, with the axis in base space
    QPointF start, end;
    QString text; // for text: one record per line
    QFont font;
    QPointF baseline; // base space: the left end of the line's baseline
    QSize imageSize; // for images
    int layerDepth = 0; // transparency layers open when painted
};

class GraphicsRecorder
{
public:
    std::vector<GraphicsRecord> records;

    void clear() { records.clear(); }
    std::vector<GraphicsRecord> ofKind(GraphicsRecord::Kind kind) const
    {
        std::vector<GraphicsRecord> result;
        for (const GraphicsRecord &r : records)
            if (r.kind == kind)
                result.push_back(r);
        return result;
    }
};

} // namespace kit
