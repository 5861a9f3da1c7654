#pragma once

// kit::UserDefaults — the user's preferences: a persistent domain kept in one property-list file and,
// behind it, the registered defaults of the program (never stored). A key answers the persistent value
// when there is one, else the registered one, else null.
//
// Every key is observable through key-value observing (`defaults->observe(u"AutomaticBackups", ...)`),
// and through key-value coding a key reads and writes like a property, so bindings to user defaults use
// the same machinery as bindings to model objects. Changes are written to the file at the next pass of
// the event loop (several changes, one write) and at destruction, always through a temporary file and a
// rename. A damaged file is set aside under the name "<file>.damaged" and reading goes on empty, so a
// bad file never stops the program or loses what can be written after it.
//
// The object belongs to the main thread for changes; reads are safe from any thread.

#include "Object.h"
#include "Value.h"

#include <QMutex>

#include <functional>
#include <QString>

namespace kit {

class UserDefaults : public Object
{
    KIT_OBJECT(UserDefaults)

public:
    // Over the given file; an empty path keeps the persistent domain in memory only.
    explicit UserDefaults(const QString &path);
    ~UserDefaults() override;

    // The program's defaults, in the user's configuration folder (".../<application>/<bundle id>.plist").
    static UserDefaults &standard();
    // Where the standard defaults live; for tests before the first use of standard().
    static QString standardPath();

    QString path() const { return path_; }

    // The registration domain: merged into what is registered already.
    void registerDefaults(const Dictionary &defaults);
    Dictionary registeredDefaults() const;

    Value objectForKey(const QString &key) const;
    void setObjectForKey(const Value &value, const QString &key); // null removes the key
    void removeObjectForKey(const QString &key);
    bool hasPersistentValueForKey(const QString &key) const;

    QString stringForKey(const QString &key) const; // strings and numbers as text; else empty
    bool boolForKey(const QString &key) const; // numbers non-zero, "YES"/"true"/"1" texts
    qint64 integerForKey(const QString &key) const; // numbers and numeric texts; else 0
    double doubleForKey(const QString &key) const; // numbers and numeric texts; else 0
    Array arrayForKey(const QString &key) const; // empty when the value is no array
    Dictionary dictionaryForKey(const QString &key) const;
    void setBoolForKey(bool value, const QString &key) { setObjectForKey(Value(value), key); }
    void setIntegerForKey(qint64 value, const QString &key) { setObjectForKey(Value(value), key); }
    void setDoubleForKey(double value, const QString &key) { setObjectForKey(Value(value), key); }

    // The persistent domain as it stands.
    Dictionary persistentDomain() const;

    // Writes pending changes now. False with a message when the file cannot be written (the old file
    // then stays as it was).
    bool synchronize(QString *error = nullptr);
    // Called with the reason when a write fails, once until a write succeeds again (so that the
    // application can tell the user; the file keeps what it had).
    void setWriteFailureHandler(std::function<void(const QString &reason)> handler);
    // Reads the file again, dropping unsaved changes.
    void reload();

    Value valueForUndefinedKey(QStringView key) const override;
    bool setValueForUndefinedKey(const Value &value, QStringView key, QString *error) override;

private:
    void load();
    void scheduleWrite();

    QString path_;
    mutable QMutex mutex_;
    Dictionary persistent_;
    Dictionary registered_;
    bool dirty_ = false;
    bool writeScheduled_ = false;
    std::function<void(const QString &)> writeFailureHandler_;
    bool writeFailureTold_ = false;
};

} // namespace kit
