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

// Pins the process time zone (TZ) and re-reads it, for tests of calendar work.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray &zone);
    ~ScopedTimeZone();

private:
    ScopedEnv env_;
};

// A fresh HOME with its own XDG data, config, cache and runtime folders.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    QString path() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<ScopedEnv> home_, data_, config_, cache_, runtime_, documents_;
};

// Path of a fixture in tests/data.
QString dataPath(const QString &relative);
// Path of a file in the shared test data collection (files written by other programs).
QString sharedDataPath(const QString &relative);

} // namespace rvtest
