#include "RVApplicationServices.h"

#include "RVPlugInManager.h"

#include <QDir>
#include <QStandardPaths>

RVApplicationServices &RVApplicationServices::sharedInstance()
{
    static RVApplicationServices services;
    return services;
}

RVApplicationServices::RVApplicationServices() : mainOperationQueue_(kMainOperationQueueWidth)
{
    mainOperationQueue_.setName(QStringLiteral("app.ruvello.Ruvello.main"));
}

RVApplicationServices::~RVApplicationServices() = default;

QString RVApplicationServices::applicationSupportFolder() const
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = base + QLatin1Char('/') + QLatin1String(RVApplicationSupportSubpath);
    QDir().mkpath(folder);
    return folder;
}
