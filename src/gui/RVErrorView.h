#pragma once

// RVErrorView — a yellow rounded box with a warning triangle and a wrapped message; it keeps the
// height its message needs at its width (message height + 15). Without a message it draws nothing
// and keeps its frame.

#include "kit/ui/View.h"

#include <QFont>
#include <QString>

#include <optional>

class RVErrorView : public kit::View
{
    Q_OBJECT
public:
    explicit RVErrorView(const QRectF &frame = QRectF(0, 0, 200, 40), QWidget *parent = nullptr);
    ~RVErrorView() override;

    const std::optional<QString> &message() const { return message_; }
    void setMessage(const std::optional<QString> &message);
    const QFont &font() const { return font_; }
    void sizeToFit();
    // Takes the frame, then keeps the height the message needs at the new width.
    void setFrame(const QRectF &frame);

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::optional<QString> message_;
    QFont font_;
    bool fitting_ = false;
};
