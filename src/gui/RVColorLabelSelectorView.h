#pragma once

// RVColorLabelSelectorView — the small control that shows a no-label cell and one cell per colour label,
// highlights the labels of the selection, shows the name of the label under the pointer and writes the
// chosen label back through its "selection" binding. Flipped coordinates: cell 0 (the no-label cell)
// at x 1, cell k ≥ 1 (label k − 1) at x 16k + 4, each 14 × 14 at y 1.
//
// Choosing the no-label cell writes nothing (null) to the bound key path, so a label can always be
// cleared; binding, and showing the view, read the bound value at once.

#include "kit/KeyValueObserving.h"
#include "kit/Object.h"
#include "kit/Value.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Binding.h"
#include "kit/ui/View.h"

#include <QColor>
#include <QPointer>
#include <QString>

#include <optional>

class RVColorLabelSelectorView;
class RVLinearGradient;

// The colours and names of the labels; either message is optional.
class RVColorLabelSelectorDelegate
{
public:
    virtual ~RVColorLabelSelectorDelegate() = default;
    virtual bool respondsToColorForLabel() const { return false; }
    virtual bool respondsToNameForLabel() const { return false; }
    virtual QColor colorLabelSelectorViewColorForLabel(const RVColorLabelSelectorView &, int) { return {}; }
    virtual QString colorLabelSelectorViewNameForLabel(const RVColorLabelSelectorView &, int) { return {}; }
};

class RVColorLabelSelectorView : public kit::View, public kit::Bindable
{
    Q_OBJECT
public:
    explicit RVColorLabelSelectorView(const QRectF &frame = QRectF(0, 0, 136, 16), QWidget *parent = nullptr);
    ~RVColorLabelSelectorView() override;

    bool isFlipped() const override { return true; }

    // The labels of the shown selection: numbers, and null for objects without a label. Nothing, or an
    // empty list, selects the no-label cell.
    const std::optional<kit::Array> &selectedLabels() const { return selectedLabels_; }
    void setSelectedLabels(const std::optional<kit::Array> &labels);
    // The first selected label, or null.
    kit::Value objectValue() const;
    // Selects the one given label; null selects the no-label cell.
    void setObjectValue(const kit::Value &value);

    unsigned numberOfLabels() const { return numberOfLabels_; }
    void setNumberOfLabels(unsigned count);

    bool isEnabledSelector() const { return enabled_; }
    void setEnabled(bool enabled);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color) { backgroundColor_ = color; }
    QColor selectionBackgroundColor() const { return selectionBackgroundColor_; }
    void setSelectionBackgroundColor(const QColor &color) { selectionBackgroundColor_ = color; }

    RVColorLabelSelectorDelegate *delegate() const { return delegate_; }
    void setDelegate(RVColorLabelSelectorDelegate *delegate);

    // Sent on a click, with the view as sender; without target along the responder chain.
    void setAction(const QString &action) { action_ = action; }
    const QString &action() const { return action_; }
    void setTarget(kit::Responder *target) { target_ = target; }
    kit::Responder *target() const { return target_; }

    // The "selection" binding (kit::bind): a list of labels or one number becomes the selection,
    // anything else keeps it; a click writes the chosen label (nothing for the no-label cell).
    // Leaving the superview ends it.
    QStringList exposedBindings() const override { return {QStringLiteral("selection")}; }
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

    // The cell under the pointer (−1 for none) and the pressed cell.
    int mouseOverLabel() const { return mouseOverLabel_; }
    int mouseDownOnLabel() const { return mouseDownOnLabel_; }

    // Geometry, in the view's flipped coordinates.
    QRectF rectOfColorLabel(int cell) const;
    QRectF contentRectOfCell(int cell) const;
    QRectF trackingRectOfCell(int cell) const;
    QRectF hitRectOfCell(int cell) const;
    QRectF rectOfLabelText() const;
    // The colour the view draws label i in.
    QColor colorForLabel(int label) const;
    static std::optional<RVLinearGradient> linearGradientForColor(const QColor &color);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void displayMouseOverSelectionForLabel(int cell);
    void displayNewMouseOverSelection();
    int trackingCellAt(const QPointF &point) const;
    bool isCellSelected(int cell) const;
    void drawCross(kit::GraphicsContext &context, const QRectF &rect) const;
    void drawLabelSquare(kit::GraphicsContext &context, const QRectF &rect, const QColor &color) const;
    void takeBoundValue(const kit::Value &value);

    std::optional<kit::Array> selectedLabels_;
    unsigned numberOfLabels_ = 7;
    QColor backgroundColor_ = Qt::white;
    QColor selectionBackgroundColor_ = Qt::white;
    int mouseOverLabel_ = -1;
    int mouseDownOnLabel_ = -1;
    bool newMouseOverDisplayScheduled_ = false;
    bool enabled_ = true;
    RVColorLabelSelectorDelegate *delegate_ = nullptr;
    bool delegateAnswersName_ = false;
    bool delegateAnswersColor_ = false;
    kit::Value chosenLabel_; // what a click writes through the binding
    QString action_;
    kit::Responder *target_ = nullptr;
};
