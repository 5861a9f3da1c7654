/*
 * Sets environment variables for a test and puts the old ones back when the owning object ends.
 * The temporary home stacks such variables over one folder tree, so nested homes must end in
 * reverse order of their making.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace rvtest {

ScopedEnv::ScopedEnv(const char *name, const QByteArray &value) : name_(name)
{
    // Copied before setenv, which may invalidate the pointer. An unset variable leaves old_ empty,
    // while one set to "" is kept as "", so the destructor can tell unset from empty.
    if (const char *old = std::getenv(name))
        old_ = QByteArray(old);
    ::setenv(name, value.constData(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_.constData(), old_->constData(), 1);
    else
        ::unsetenv(name_.constData());
}

ScopedTimeZone::ScopedTimeZone(const QByteArray &zone)
{
    env_.emplace("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // Reset by hand, since members are destroyed only after this body and tzset would still read
    // the pinned zone.
    env_.reset();
    ::tzset();
}

TemporaryHome::TemporaryHome() { populate(); }

TemporaryHome::TemporaryHome(const QString &parent) : dir_(parent + QStringLiteral("/child-home-XXXXXX"))
{
    populate();
    QDir(dir_.path()).mkpath(QStringLiteral("tmp"));
    temporaries_ = std::make_unique<ScopedEnv>("TMPDIR", (dir_.path() + QStringLiteral("/tmp")).toLocal8Bit());
}

void TemporaryHome::populate()
{
    const QString root = dir_.path();
    for (const char *sub : {"data", "config", "cache", "runtime", "Documents"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Owner-only (0700), as Qt warns about a runtime folder with other permissions.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    home_ = std::make_unique<ScopedEnv>("HOME", root.toLocal8Bit());
    data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    cache_ = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
    documents_ = std::make_unique<ScopedEnv>("XDG_DOCUMENTS_DIR", (root + QStringLiteral("/Documents")).toLocal8Bit());
}

// Members go in reverse order of declaration: the variables are restored first, then dir_ removes
// the folder.
TemporaryHome::~TemporaryHome() = default;

QString TemporaryHome::path() const { return dir_.path(); }

QString dataPath(const QString &relative) { return QStringLiteral(RV_TEST_DATA_DIR "/") + relative; }

QString sharedDataPath(const QString &relative)
{
    // cleanPath drops the trailing slash, so an empty relative path gives the folder itself.
    return QDir::cleanPath(QStringLiteral(RV_SHARED_TESTDATA_DIR "/") + relative);
}

bool sharedDataAvailable() { return QFileInfo(sharedDataPath(QStringLiteral("README.md"))).isFile(); }

} // namespace rvtest
