// Every test of the application starts as a first launch: no database folder, no preferences, no
// caches. CTest runs each test in a process of its own; this keeps a whole-suite run in one process
// the same.

#include "kit/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class FreshState : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString folder = data + QStringLiteral("/Ruvello");
        if (QFileInfo(folder).isDir())
            QDir(folder).removeRecursively();
        else
            QFile::remove(folder);
        // Nor caches: the history and record files are kept by the instruments' object identifiers,
        // which every first launch's database (a copy of one template) gives out again.
        const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        for (const QString &name : QDir(caches).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = caches + QLatin1Char('/') + name;
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        const QString config = QFileInfo(kit::UserDefaults::standardPath()).absolutePath();
        for (const QString &name : QDir(config).entryList({QStringLiteral("*.plist*")}, QDir::Files))
            QFile::remove(config + QLatin1Char('/') + name);
        kit::UserDefaults::standard().reload();
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
    return true;
}();

} // namespace
