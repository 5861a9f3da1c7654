#include "RVApplication.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruvello"));
    QApplication::setOrganizationDomain(QStringLiteral("ruvello.app"));
    RVApplication application;
    application.start();
    return QApplication::exec();
}
