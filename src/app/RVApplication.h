#pragma once

#include <QObject>
#include <QPointer>

#include <QMainWindow>

// The running application: owns the main window for the whole run.
class RVApplication : public QObject
{
    Q_OBJECT
public:
    explicit RVApplication(QObject *parent = nullptr);
    ~RVApplication() override;

    // Opens the main window.
    void start();
    // Closes every window and leaves the event loop.
    void quit();

    QMainWindow *mainWindow() const { return mainWindow_; }

private:
    QPointer<QMainWindow> mainWindow_;
};
