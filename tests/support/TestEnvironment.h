#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace rvtest {

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

// Pins the process time zone (TZ) and re-reads it, for tests of calendar work; the zone before is
// put back and re-read after.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray &zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<ScopedEnv> env_;
};

// A fresh HOME with its own XDG data, config, cache and runtime folders.
class TemporaryHome
{
public:
    TemporaryHome();
    // Made inside `parent`, so that removing `parent` removes it too, with the process's temporary
    // folder (TMPDIR) inside it.
    explicit TemporaryHome(const QString &parent);
    ~TemporaryHome();
    QString path() const;

private:
    void populate();

    QTemporaryDir dir_;
    std::unique_ptr<ScopedEnv> home_, data_, config_, cache_, runtime_, documents_, temporaries_;
};

// Path of a fixture in tests/data.
QString dataPath(const QString &relative);
// Path of a file in the shared test data collection (files written by other programs).
QString sharedDataPath(const QString &relative);
// Whether the shared collection is there: a test that reads it skips, saying so, where it is not.
bool sharedDataAvailable();

} // namespace rvtest

// Skips the running test, with a message naming the folder looked at, when the shared collection is
// not there (a checkout without it beside, or a build configured with another RV_SHARED_TESTDATA_DIR).
#define RVTEST_SKIP_WITHOUT_SHARED_DATA()                                                                              \
    if (rvtest::sharedDataAvailable()) {                                                                               \
    } else                                                                                                             \
        GTEST_SKIP() << "the shared test data is not at " << rvtest::sharedDataPath(QString()).toStdString()           \
                     << " (configure with -DRV_SHARED_TESTDATA_DIR=<folder>)"
