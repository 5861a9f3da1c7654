/*
 * Keeps preferences in two layers, the values stored in a property list file and registered
 * fallbacks that live in memory only. Reads go through objectForKey, which prefers the stored
 * layer, and the typed getters convert what it finds. Changes go through setObjectForKey, which
 * announces them, marks the store dirty and queues a write; synchronize() then saves a snapshot.
 * The mutex guards the dictionaries but is released while observers, the file writer and the
 * failure handler run.
 */
#include "UserDefaults.h"

#include "Bundle.h"
#include "Class.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace kit {

KIT_CLASS(UserDefaults, Object)
{
    // Every key is a preference announced by setObjectForKey itself.
    cls.manualChangeNotification();
}

UserDefaults::UserDefaults(const QString &path) : path_(path) { load(); }

// Saves changes whose write has not succeeded yet. A queued write holds its own reference, so the
// object cannot get here while one is waiting.
UserDefaults::~UserDefaults()
{
    if (dirty_)
        synchronize();
}

QString UserDefaults::standardPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QString identifier = Bundle::main().bundleIdentifier();
    if (identifier.isEmpty())
        identifier = QCoreApplication::applicationName();
    return folder + QLatin1Char('/') + identifier + QStringLiteral(".plist");
}

UserDefaults &UserDefaults::standard()
{
    // Lives for the whole run; written at the last pass and when the application ends.
    static UserDefaults *instance = [] {
        auto *defaults = new UserDefaults(standardPath());
        // This reference is never given back, so callers' references coming and going cannot
        // destroy the shared instance.
        defaults->retain();
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [defaults] { defaults->synchronize(); });
        return defaults;
    }();
    return *instance;
}

void UserDefaults::load()
{
    QMutexLocker lock(&mutex_);
    persistent_ = Dictionary();
    if (path_.isEmpty() || !QFileInfo::exists(path_))
        return;
    Value value;
    QString error;
    if (readPropertyListFile(path_, &value, &error) && value.isDictionary()) {
        persistent_ = value.toDictionary();
        return;
    }
    // Keep the damaged file for the user and start from an empty domain.
    qWarning("User defaults file %s cannot be read (%s); it is kept as .damaged", qPrintable(path_),
             qPrintable(error.isEmpty() ? QStringLiteral("not a dictionary") : error));
    const QString aside = path_ + QStringLiteral(".damaged");
    // QFile::rename does not overwrite, so an older damaged copy must go first or the file would
    // stay in place.
    QFile::remove(aside);
    QFile::rename(path_, aside);
}

// Replaces the stored values by those of the file and drops unsaved changes. With dirty_ cleared,
// a write already queued does nothing. Observers are not told.
void UserDefaults::reload()
{
    load();
    QMutexLocker lock(&mutex_);
    dirty_ = false;
}

// Merges into what is registered, a later value replacing an earlier one for the same key. dirty_
// stays untouched, as these values are not written to the file.
void UserDefaults::registerDefaults(const Dictionary &defaults)
{
    QMutexLocker lock(&mutex_);
    for (const auto &[key, value] : defaults)
        registered_.insert(key, value);
}

Dictionary UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&mutex_);
    return registered_;
}

Dictionary UserDefaults::persistentDomain() const
{
    QMutexLocker lock(&mutex_);
    return persistent_;
}

Value UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    if (persistent_.contains(key))
        return persistent_.value(key);
    return registered_.value(key);
}

bool UserDefaults::hasPersistentValueForKey(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    return persistent_.contains(key);
}

// A null value removes the key, after which reads fall back to the registered one. An empty key is
// ignored.
void UserDefaults::setObjectForKey(const Value &value, const QString &key)
{
    if (key.isEmpty())
        return;
    {
        QMutexLocker lock(&mutex_);
        // Only the stored layer is compared. A value equal to the registered default is still
        // stored, and so survives a later change of that default.
        const bool unchanged = value.isNull() ? !persistent_.contains(key)
                                              : (persistent_.contains(key) && persistent_.value(key) == value);
        if (unchanged)
            return;
    }
    willChangeValueForKey(key);
    {
        QMutexLocker lock(&mutex_);
        if (value.isNull())
            persistent_.remove(key);
        else
            persistent_.insert(key, value);
        dirty_ = true;
    }
    didChangeValueForKey(key);
    scheduleWrite();
}

void UserDefaults::removeObjectForKey(const QString &key) { setObjectForKey(Value(), key); }

void UserDefaults::setWriteFailureHandler(std::function<void(const QString &)> handler)
{
    QMutexLocker lock(&mutex_);
    writeFailureHandler_ = std::move(handler);
    writeFailureTold_ = false;
}

// Gathers the changes made before the next event loop pass into one write. Without an application
// there is no loop to wait for, so the write happens at once.
void UserDefaults::scheduleWrite()
{
    if (path_.isEmpty() || writeScheduled_)
        return;
    auto *app = QCoreApplication::instance();
    if (!app) {
        synchronize();
        return;
    }
    writeScheduled_ = true;
    // Keeps the object alive until the queued block has run on the application's thread.
    Ref<UserDefaults> self(this);
    QMetaObject::invokeMethod(
        app,
        [self] {
            self->writeScheduled_ = false;
            self->synchronize();
        },
        Qt::QueuedConnection);
}

bool UserDefaults::synchronize(QString *error)
{
    Dictionary snapshot;
    {
        QMutexLocker lock(&mutex_);
        if (!dirty_ || path_.isEmpty())
            return true;
        // The copy lets the slow file write run without the lock, so readers are not held up by
        // the disk.
        snapshot = persistent_;
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString message;
    if (!writePropertyListFile(Value(snapshot), PropertyListFormat::Xml, path_, &message)) {
        qWarning("User defaults cannot be written to %s: %s", qPrintable(path_), qPrintable(message));
        if (error)
            *error = message;
        std::function<void(const QString &)> handler;
        {
            QMutexLocker lock(&mutex_);
            // The handler hears of the first failure only; a successful write or a newly set
            // handler arms it again. Without a handler nothing counts as told.
            if (!writeFailureTold_)
                handler = writeFailureHandler_;
            writeFailureTold_ = writeFailureTold_ || bool(handler);
        }
        if (handler)
            handler(message);
        return false;
    }
    QMutexLocker lock(&mutex_);
    writeFailureTold_ = false;
    // If a value changed during the write, the file is already behind, so dirty_ stays set and a
    // later call writes again.
    if (persistent_ == snapshot)
        dirty_ = false;
    return true;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    if (value.isString())
        return value.toString();
    if (value.isNumber())
        return value.description();
    return QString();
}

// Text counts as true for "YES" and "true" in any case and for a whole number other than 0: "2" is
// true, "no" and "0" are false.
bool UserDefaults::boolForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        return text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text.toLongLong() != 0;
    }
    return value.toBool();
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    // Parsing as a double accepts fractions and cuts them off, so "3.7" gives 3; text that is no
    // number gives 0.
    if (value.isString())
        return static_cast<qint64>(value.toString().trimmed().toDouble());
    return value.toInt64();
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    if (value.isString())
        return value.toString().trimmed().toDouble();
    return value.toDouble();
}

Array UserDefaults::arrayForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    return value.isArray() ? value.toArray() : Array();
}

Dictionary UserDefaults::dictionaryForKey(const QString &key) const
{
    const Value value = objectForKey(key);
    return value.isDictionary() ? value.toDictionary() : Dictionary();
}

// Key-value access to a name the class does not define ends up at the preferences, so a preference
// can be read and set like a property.
Value UserDefaults::valueForUndefinedKey(QStringView key) const { return objectForKey(key.toString()); }

bool UserDefaults::setValueForUndefinedKey(const Value &value, QStringView key, QString *)
{
    setObjectForKey(value, key.toString());
    return true;
}

} // namespace kit
