/*
 * Fits three connected views into the header by comparing its width with the side views' widths
 * plus the width of the middle view's content. Each side view's hidden state also records whether
 * its width is currently lent to the middle view, so the middle frame changes only when that state
 * flips and repeated layouts do not add up.
 */
#include "RVHeaderLayoutView.h"

#include <QResizeEvent>

#include <cmath>

RVHeaderLayoutView::RVHeaderLayoutView(QWidget *parent) : kit::View(parent) { }

RVHeaderLayoutView::RVHeaderLayoutView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

void RVHeaderLayoutView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    layoutSubviews();
}

void RVHeaderLayoutView::layoutSubviews()
{
    if (!leftView_ || !middleView_ || !rightView_) {
        qWarning("*** left, middle and right view must be connected");
        return;
    }
    // children() also holds plain objects such as layouts, so the first non-window widget is
    // sought.
    QWidget *content = nullptr;
    for (QObject *child : middleView_->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow()) {
            content = widget;
            break;
        }
    }
    const double width = bounds().width();
    const double lw = kit::frame(leftView_).width();
    const double rw = kit::frame(rightView_).width();
    const double mw = content ? kit::frame(content).width() : 0.0;
    const double total = lw + mw + rw;
    QRectF m = kit::frame(middleView_);

    // With sides of 100 and 80 and content of 200, all three show from 380; from 280 only the left
    // is hidden, below that the right too, and below 200 also the middle.
    if (width >= total) {
        if (leftView_->isHidden()) {
            leftView_->show();
            m.translate(lw, 0.0);
            m.setWidth(m.width() - lw);
        }
        // Grown at once from a width that hid the right and middle views: all three fit again.
        if (rightView_->isHidden()) {
            rightView_->show();
            m.setWidth(m.width() - rw);
        }
        middleView_->show();
    } else {
        if (!leftView_->isHidden()) {
            leftView_->hide();
            m.translate(-lw, 0.0);
            m.setWidth(m.width() + lw);
        }
        if (width >= total - lw) {
            if (rightView_->isHidden()) {
                rightView_->show();
                m.setWidth(m.width() - rw);
            }
            middleView_->show();
        } else {
            if (!rightView_->isHidden()) {
                rightView_->hide();
                m.setWidth(m.width() + rw);
            }
            middleView_->setVisible(!(mw > width));
        }
    }
    kit::setFrame(middleView_, m);
    if (content) {
        const QRectF c = kit::frame(content);
        // Centres within the new middle width: 300 around content of 200 gives x = 50; y is kept.
        kit::setFrameOrigin(content, QPointF(std::round((m.width() - mw) / 2.0), c.y()));
    }
}
