/*
 * Creates the main window on the first start, shows it on each start, and closes it before asking
 * the event loop to end.
 */
#include "RVApplication.h"

#include "DocumentProgressWindow.h"

#include <QApplication>
#include <QMainWindow>

RVApplication::RVApplication(QObject *parent) : QObject(parent)
{
    RVUseProgressWindowForDocuments();
}

RVApplication::~RVApplication()
{
    delete mainWindow_;
}

void RVApplication::start()
{
    // A window destroyed meanwhile leaves the QPointer null, so start builds a new one.
    if (!mainWindow_) {
        mainWindow_ = new QMainWindow;
        mainWindow_->setWindowTitle(QStringLiteral("Ruvello"));
        mainWindow_->resize(1000, 680);
    }
    mainWindow_->show();
}

void RVApplication::quit()
{
    if (mainWindow_)
        mainWindow_->close();
    QCoreApplication::quit();
}
