#pragma once

// A side-by-side split view of two panes with a 1-point divider. The first pane can be dragged
// between 100 and 250 points wide and keeps its width when the split view is resized (the second
// pane takes the change). With an autosave name the panes' frames are kept in the user defaults
// after every resize and restored when the name is set. The view is its own delegate. Its smallest
// size is the first pane as wide as it is, the divider and what the second pane needs at the least,
// asked again when a pane's needs change or the divider moves.

#include "kit/ui/SplitView.h"

#include <QString>
#include <QStringList>

class RVSplitView : public kit::SplitView, public kit::SplitViewDelegate
{
    Q_OBJECT

public:
    explicit RVSplitView(QWidget *parent = nullptr);
    RVSplitView(const QRectF &frame, QWidget *parent);

    // What an interface file's loader calls once the panes are in: the second pane takes the
    // width the first one and the divider leave.
    void awakeFromNib();

    double dividerThickness() const override { return 1.0; }

    QSize minimumSizeHint() const override;

    // The user-defaults key of the pane frames; empty: not saved. Setting a new name restores the
    // frames saved under it when there are as many as panes (each kept within the split view).
    const QString &autosaveName() const { return autosaveName_; }
    void setAutosaveName(const QString &name);

    // Gives the pane at the index the coordinate as its width (its height when stacked), constrained
    // as a drag of divider 0 would be, then fits the panes in; announced before and after.
    void resizeViewAtOffset(int offset, double coordinate);

    // The pane frames saved under a name: one "{{x, y}, {w, h}}" text per pane.
    static QStringList savedPaneFrames(const QString &autosaveName);
    // The platform's rectangle texts.
    static QString stringFromRect(const QRectF &rect);
    // Nothing for a text that is not four numbers in that form.
    static std::optional<QRectF> rectFromString(const QString &text);

    // Delegate answers.
    std::optional<double> splitViewConstrainMinCoordinate(kit::SplitView *, double proposed, int divider) override;
    std::optional<double> splitViewConstrainMaxCoordinate(kit::SplitView *, double proposed, int divider) override;
    bool splitViewResizeSubviewsWithOldSize(kit::SplitView *, const QSizeF &oldSize) override;
    void splitViewDidResizeSubviews(kit::SplitView *) override;

protected:
    bool event(QEvent *event) override;
    void drawDividerInRect(kit::GraphicsContext &context, const QRectF &rect) override;

private:
    QString autosaveName_;
};
