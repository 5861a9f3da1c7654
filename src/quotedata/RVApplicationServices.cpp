/*
 * Holds one process-wide object with the shared operation queue and works out the per-user data
 * folder, which is created on demand.
 */
#include "RVApplicationServices.h"

#include "RVPlugInManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

RVApplicationServices &RVApplicationServices::sharedInstance()
{
    // Built on the first call; C++ guarantees that simultaneous first calls still construct it
    // once.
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
    // Permissions are set only when this call made the folder; one that already exists keeps the
    // mode it has.
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        // The user's database lives here: for the user's eyes only.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}
