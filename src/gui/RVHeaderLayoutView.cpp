#include "RVHeaderLayoutView.h"

#include <QResizeEvent>

#include <cmath>

RVHeaderLayoutView::RVHeaderLayoutView(QWidget *parent) : kit::View(parent)
{
}

RVHeaderLayoutView::RVHeaderLayoutView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent)
{
}

void RVHeaderLayoutView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    layoutSubviews();
}

void RVHeaderLayoutView::layoutSubviews()
{
    if (!_leftView || !_middleView || !_rightView) {
        qWarning("*** left, middle and right view must be connected");
        return;
    }
    QWidget *content = nullptr;
    for (QObject *child : _middleView->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow()) {
            content = widget;
            break;
        }
    }
    const double width = bounds().width();
    const double lw = kit::frame(_leftView).width();
    const double rw = kit::frame(_rightView).width();
    const double mw = content ? kit::frame(content).width() : 0.0;
    const double total = lw + mw + rw;
    QRectF m = kit::frame(_middleView);

    if (width >= total) {
        if (_leftView->isHidden()) {
            _leftView->show();
            m.translate(lw, 0.0);
            m.setWidth(m.width() - lw);
        }
        // Grown at once from a width that hid the right and middle views: all three fit again.
        if (_rightView->isHidden()) {
            _rightView->show();
            m.setWidth(m.width() - rw);
        }
        _middleView->show();
    } else {
        if (!_leftView->isHidden()) {
            _leftView->hide();
            m.translate(-lw, 0.0);
            m.setWidth(m.width() + lw);
        }
        if (width >= total - lw) {
            if (_rightView->isHidden()) {
                _rightView->show();
                m.setWidth(m.width() - rw);
            }
            _middleView->show();
        } else {
            if (!_rightView->isHidden()) {
                _rightView->hide();
                m.setWidth(m.width() + rw);
            }
            _middleView->setVisible(!(mw > width));
        }
    }
    kit::setFrame(_middleView, m);
    if (content) {
        const QRectF c = kit::frame(content);
        kit::setFrameOrigin(content, QPointF(std::round((m.width() - mw) / 2.0), c.y()));
    }
}
