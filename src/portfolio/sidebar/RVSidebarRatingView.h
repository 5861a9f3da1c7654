#pragma once

// The rating control of the sidebar: five stars, 65 by 14 points, showing a whole rating from 0 to 5.
// A click on a star sets the rating to that star's number (a click on the first star of a rating of
// 1 clears it); Left and Right change it by one. It takes the "value" binding.

#include "kit/ui/Binding.h"
#include "kit/ui/View.h"

class RVSidebarRatingView : public kit::View, public kit::Bindable
{
    Q_OBJECT

public:
    static constexpr int kMaximum = 5;

    explicit RVSidebarRatingView(QWidget *parent = nullptr);
    ~RVSidebarRatingView() override;

    int rating() const { return rating_; }
    // Held between 0 and 5.
    void setRating(int rating);
    // What the user does: sets the rating and writes it through the binding.
    void chooseRating(int rating) { userSetRating(rating); }

    QStringList exposedBindings() const override;
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

    QSize sizeHint() const override { return QSize(65, 14); }

Q_SIGNALS:
    // Around a value the user gave being written through the binding.
    void willWriteValue();
    void didWriteValue();

protected:
    void drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void userSetRating(int rating);

    int rating_ = 0;
};
