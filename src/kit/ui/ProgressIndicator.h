#pragma once

// The platform's spinning, indeterminate progress indicator: twelve spokes
// around the centre, the bright one stepping round twelve times a second while
// it animates.

#include <QBasicTimer>
#include <QWidget>

namespace kit {

class ProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressIndicator(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

    // Whether the spokes show while it does not animate (the default).
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool displayed);

    // The spoke drawn brightest (0 to 11).
    int step() const { return step_; }

    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer timer_;
    int step_ = 0;
    bool displayedWhenStopped_ = true;
};

} // namespace kit
