#include "app/RVAppDelegate.h"

#include "kit/Date.h"

#include <QApplication>

static int run()
{
    RVAppDelegate::configureApplication();
    auto delegate = kit::make<RVAppDelegate>();
    delegate->quitOnTerminationSignals();
    const int status = delegate->launch(QApplication::arguments().mid(1));
    if (status >= 0)
        return status;
    return QApplication::exec();
}

int main(int argc, char *argv[])
{
    // Local time from the system's zone, read once instead of at every conversion.
    kit::Date::keepSystemTimeZone();
    // The off-screen web pages of printing share the application's graphics context; this must be
    // said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const int status = run();
    RVAppDelegate::finishProcess();
    return status;
}
