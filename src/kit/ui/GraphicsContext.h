#pragma once

// A drawing context in the manner of the platform's 2D graphics, over QPainter.
//
// Spaces:
//  - base space: the painter's coordinates when the context is made (for a
//    widget, its own coordinates: origin top-left, y growing downwards);
//  - user space: what drawing calls use. For an unflipped context the origin is
//    at the bottom-left of the drawing area and y grows upwards; for a flipped
//    one it is the base space. The current transformation (CTM) maps user space
//    to base space and can be changed (translate, scale, rotate, concatenate);
//  - device space: the pixels, reached from base space through the painter's
//    deviceTransform() (device-pixel ratio included).
//
// The graphics state (saveGState/restoreGState) holds the CTM, clip, colours,
// alpha, stroke style, shadow, blend mode and antialiasing. The current path is
// kept by the context, as on the platform, and is not part of the saved state:
// points are mapped into base space as they are added, painting or clipping with
// the path ends it, and restoring a state leaves it alone.
//
// With a shadow set, each painting operation casts it: the operation's alpha
// mask, blurred and tinted with the shadow colour, is composited at the offset
// (read y-up in base units) under what was painted. A transparency layer groups
// everything drawn until it ends into one image that is composited at the end
// with the alpha, blend mode, clip and shadow in force when the layer began (so
// a group casts one shadow).
//
// A context may also feed a recorder (see GraphicsRecorder.h) that keeps every
// painting operation with its geometry in base space; a context made with a
// recorder and no painter draws nothing and only records.

#include "BezierPath.h"
#include "Gradient.h"
#include "GraphicsTypes.h"
#include "TextLayout.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace kit {

class GraphicsRecorder;

class GraphicsContext
{
public:
    // Draws through `painter` over an area of `size` in the painter's current
    // coordinates (the view's bounds). The painter's state is saved here and
    // restored when the context goes.
    GraphicsContext(QPainter *painter, const QSizeF &size, bool flipped);
    // Draws and records.
    GraphicsContext(QPainter *painter, GraphicsRecorder *recorder, const QSizeF &size, bool flipped);
    // Records only; `devicePixelRatio` scales base space to device space.
    GraphicsContext(GraphicsRecorder *recorder, const QSizeF &size, bool flipped, double devicePixelRatio = 1.0);
    ~GraphicsContext();

    GraphicsContext(const GraphicsContext &) = delete;
    GraphicsContext &operator=(const GraphicsContext &) = delete;

    bool isFlipped() const { return flipped_; }
    QSizeF size() const { return size_; }
    QPainter *painter() const { return rootPainter_; }
    GraphicsRecorder *recorder() const { return recorder_; }

    // --- graphics state -----------------------------------------------------
    void saveGState();
    // Does nothing with no saved state (or inside a transparency layer, at the
    // state the layer saved).
    void restoreGState();
    int gStateDepth() const { return int(states_.size()) - 1; }

    // --- coordinates --------------------------------------------------------
    // The CTM: user space to base space.
    QTransform ctm() const { return state().ctm; }
    // User space to device space.
    QTransform userToDevice() const;
    void translateCTM(double dx, double dy);
    void scaleCTM(double sx, double sy);
    // Counter-clockwise for positive radians in a y-up space.
    void rotateCTM(double radians);
    void concatCTM(const QTransform &transform);

    QPointF convertPointToDeviceSpace(const QPointF &point) const;
    QPointF convertPointToUserSpace(const QPointF &devicePoint) const;
    QRectF convertRectToDeviceSpace(const QRectF &rect) const;
    QRectF convertRectToUserSpace(const QRectF &deviceRect) const;

    // Device-pixel alignment: the point converted to device space, each
    // coordinate rounded to the nearest whole number (halves away from zero)
    // plus 0.5, and converted back.
    QPointF alignPointToDeviceSpace(const QPointF &point) const;
    // The rectangle in device space with its origin aligned as above and its
    // width and height rounded, converted back: strokes of width 1 along it cover
    // whole pixels.
    QRectF alignRectToDeviceSpace(const QRectF &rect) const;

    // --- colours, alpha, blending --------------------------------------------
    void setFillColor(const QColor &color);
    void setStrokeColor(const QColor &color);
    QColor fillColor() const { return state().fillColor; }
    QColor strokeColor() const { return state().strokeColor; }
    void setAlpha(double alpha);
    double alpha() const { return state().alpha; }
    void setBlendMode(BlendMode mode);
    BlendMode blendMode() const { return state().blendMode; }
    void setShouldAntialias(bool antialias);
    bool shouldAntialias() const { return state().antialias; }
    void setImageSmoothing(bool smooth);

    // --- stroke style -------------------------------------------------------
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setMiterLimit(double limit);
    void setLineDash(double phase, const QVector<double> &lengths);
    void setStrokeStyle(const StrokeStyle &style);
    const StrokeStyle &strokeStyle() const { return state().stroke; }

    // --- shadow -------------------------------------------------------------
    // With the default colour (black at one third).
    void setShadow(const QSizeF &offset, double blur);
    // An invalid or transparent colour switches the shadow off.
    void setShadow(const QSizeF &offset, double blur, const QColor &color);
    void setShadow(const Shadow &shadow);
    void clearShadow();
    const Shadow &shadow() const { return state().shadow; }

    // --- current path (user coordinates) -------------------------------------
    void beginPath();
    void moveToPoint(const QPointF &point);
    void addLineToPoint(const QPointF &point);
    void addCurveToPoint(const QPointF &control1, const QPointF &control2, const QPointF &end);
    void addQuadCurveToPoint(const QPointF &control, const QPointF &end);
    void closePath();
    void addRect(const QRectF &rect);
    void addEllipseInRect(const QRectF &rect);
    // Radians; see appendArc in BezierPath.h.
    void addArc(const QPointF &center, double radius, double startAngle, double endAngle, bool clockwise);
    // The tangent arc from the current point; nothing without a current point.
    void addArcToPoint(const QPointF &p1, const QPointF &p2, double radius);
    void addPath(const QPainterPath &userPath);
    bool isPathEmpty() const { return path_.elementCount() == 0; }
    QPointF currentPoint() const;
    QRectF pathBoundingBox() const;
    // The current path in user space.
    QPainterPath path() const;

    // --- painting with the current path ---------------------------------------
    void fillPath();
    void eoFillPath();
    void strokePath();
    void drawPath(PathDrawingMode mode);
    // Clip to the current path (intersecting the clip) and end the path.
    void clip();
    void eoClip();

    // --- painting without touching the current path ---------------------------
    void fillPath(const QPainterPath &userPath, FillRule rule = FillRule::Winding);
    void strokePath(const QPainterPath &userPath, const StrokeStyle &style);
    void clipToPath(const QPainterPath &userPath, FillRule rule = FillRule::Winding);
    void fillRect(const QRectF &rect);
    void strokeRect(const QRectF &rect);
    void strokeRectWithWidth(const QRectF &rect, double width);
    // Paints the rectangle transparent (ignores alpha, blend mode and shadow).
    void clearRect(const QRectF &rect);
    void fillEllipseInRect(const QRectF &rect);
    void strokeEllipseInRect(const QRectF &rect);
    // Pairs of points: a line from each even-numbered point to the next one.
    void strokeLineSegments(const QVector<QPointF> &points);
    void clipToRect(const QRectF &rect);
    // The bounding box of the clip in user space (the whole area when unclipped).
    QRectF clipBoundingBox() const;

    // --- gradients -------------------------------------------------------------
    // Fills the clip with the gradient along start→end, painting nothing beyond
    // the perpendiculars through start and end unless extended there.
    void drawLinearGradient(const Gradient &gradient, const QPointF &start, const QPointF &end,
                            bool extendBefore = false, bool extendAfter = false);
    // The gradient clipped to the rectangle (path) at an angle in degrees, the
    // axis spanning the rectangle (the path's bounding box): Gradient::axisForAngle.
    void drawLinearGradient(const Gradient &gradient, const QRectF &rect, double degrees);
    void drawLinearGradient(const Gradient &gradient, const QPainterPath &userPath, double degrees,
                            FillRule rule = FillRule::Winding);

    // --- transparency layers ---------------------------------------------------
    void beginTransparencyLayer();
    void endTransparencyLayer();
    int transparencyLayerDepth() const { return int(layers_.size()); }

    // --- images ----------------------------------------------------------------
    // The image upright in the rectangle (top row at the rectangle's top in both
    // flipped and unflipped contexts).
    void drawImage(const QRectF &rect, const QImage &image);

    // --- text ------------------------------------------------------------------
    // The platform's rule: the text's box (the size of TextLayout's size) has its
    // lower-left corner at the point in an unflipped context, its upper-left
    // corner in a flipped one; lines are not wrapped.
    void drawText(const QString &text, const QPointF &point, const TextAttributes &attributes);
    void drawText(const AttributedString &text, const QPointF &point);
    // Laid out at the rectangle's width from its top edge down, wrapped and
    // aligned by the paragraph style, clipped to the rectangle.
    void drawText(const QString &text, const QRectF &rect, const TextAttributes &attributes);
    void drawText(const AttributedString &text, const QRectF &rect);

private:
    struct GState
    {
        QTransform ctm;
        std::vector<QPainterPath> clips; // base space
        std::optional<QRectF> clipBounds; // base space, when clipped
        quint64 clipId = 0;
        QColor fillColor = Qt::black;
        QColor strokeColor = Qt::black;
        double alpha = 1.0;
        BlendMode blendMode = BlendMode::Normal;
        bool antialias = true;
        bool smoothImages = true;
        StrokeStyle stroke;
        Shadow shadow;
    };

    struct Target
    {
        QPainter *painter = nullptr;
        std::unique_ptr<QPainter> ownedPainter;
        std::unique_ptr<QImage> image;
        QTransform baseToDevice; // base space to this target's pixels
        QTransform deviceToWorld; // target pixels to the painter's world coordinates
        QRect deviceRect; // this target's pixels
        QPoint origin; // a layer's place in its parent's pixels
        quint64 appliedClipId = ~quint64(0);
        Target();
        ~Target();
        Target(Target &&) noexcept;
        Target &operator=(Target &&) noexcept;
    };

    struct Layer
    {
        int stateDepth = 0; // the state saved by beginTransparencyLayer
        qint64 recordIndex = -1;
    };

    void init(QPainter *painter, GraphicsRecorder *recorder, const QSizeF &size, bool flipped, double dpr);
    GState &state() { return states_.back(); }
    const GState &state() const { return states_.back(); }
    Target &target() { return targets_.back(); }
    QTransform baseToDevice() const;

    void addClipPath(const QPainterPath &basePath);
    void applyClip(Target &target, const GState &g);
    void prepare(Target &target, const GState &g, const QTransform &userTransform);

    // Paints through `draw` (given a painter whose world transform maps user
    // space, or the space `local` maps to user space, into the target), casting
    // the shadow when one is set. `baseBounds` bounds what is painted, in base
    // space; an empty box paints nothing.
    template <typename Draw>
    void render(const QRectF &baseBounds, const QTransform &local, Draw &&draw);
    void compositeImage(Target &target, const GState &g, const QImage &image, const QPointF &devicePosition,
                        bool withShadow);
    QRect shadowLimit(const Target &target, const GState &g) const;

    // A linear gradient over the clip, or over `shape` (user space) within it.
    void paintLinearGradient(const Gradient &gradient, const QPointF &start, const QPointF &end, bool extendBefore,
                             bool extendAfter, const QPainterPath *shape);
    void fillBasePath(const QPainterPath &basePath, FillRule rule);
    void strokeBasePath(const QPainterPath &basePath, const StrokeStyle &style);
    void drawLaidOutText(const TextLayout &layout, const QPointF &topLeftUser, const QRectF *clipUser);
    QTransform textTransform(const QPointF &topLeftUser) const;

    QPainter *rootPainter_ = nullptr;
    GraphicsRecorder *recorder_ = nullptr;
    QSizeF size_;
    bool flipped_ = false;
    QTransform rootBaseToDevice_;
    std::vector<GState> states_;
    std::vector<Target> targets_;
    std::vector<Layer> layers_;
    QPainterPath path_; // base space
    quint64 nextClipId_ = 1;
};

} // namespace kit
