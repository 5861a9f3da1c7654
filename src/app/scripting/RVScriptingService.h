#pragma once

// RVScriptingService — the scripting interface on the session bus: service "app.ruvello.Ruvello",
// object "/app/ruvello/Ruvello", interface "app.ruvello.Ruvello.Scripting". Every call runs on the main
// thread through RVScriptingInterface over the main document; wrong arguments answer the error
// "app.ruvello.Ruvello.Error.WrongArguments" with the message for the script.
//
// Only the user who runs the application may call it: the bus names the caller's unix user, and a
// call from any other user is refused with AccessDenied before anything is read or done. The service
// is on the bus while the "ScriptingEnabled" default is on; turning it off takes the name off the bus
// at once.
//
// The names of the scripting dictionary answer besides the short ones (RVScriptingInterface::
// keyForDictionaryName); Help ▸ Ruvello Help ▸ Scripting documents every class, property and method.
//
// Inputs are bounded: a text over 1 MB or a list over 100 000 items is refused.
//
// Main thread only.

#include "RVScriptingInterface.h"

#include "kit/KeyValueObserving.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class RVDocument;

class RVScriptingService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.ruvello.Ruvello.Scripting")

public:
    static QString serviceName();
    static QString objectPath();
    static QString wrongArgumentsErrorName();
    // The error of a change that is kept in the open document but could not be saved yet.
    static QString saveFailedErrorName();
    static constexpr qsizetype MaximumTextLength = 1024 * 1024;
    static constexpr qsizetype MaximumListLength = 100000;

    // The unix user of a bus name (the sender of a call), or nothing when the bus cannot tell.
    using UidLookup = std::function<std::optional<uint>(const QDBusConnection &connection, const QString &sender)>;

    // The document is asked for at each call (the main document may change).
    RVScriptingService(std::function<RVDocument *()> document, QDBusConnection connection, QObject *parent = nullptr);
    ~RVScriptingService() override;

    // Replaces the bus's own answer (tests); an empty lookup restores it.
    void setUidLookup(UidLookup lookup)
    {
        uidLookup_ = std::move(lookup);
        uidOfSender_.clear();
    }
    void setAllowedUid(uint uid) { allowedUid_ = uid; }

    // Puts the name and object on the bus; false with the bus's message (RVSessionBusError) when it
    // cannot.
    bool registerOnBus(RVError *error = nullptr);
    void unregisterFromBus();
    bool isRegistered() const { return registered_; }

    // Follows "ScriptingEnabled" of the standard defaults: registered while it is on.
    void followScriptingEnabledDefault();

public Q_SLOTS:
    QStringList Objects(const QString &container, const QString &key);
    QDBusVariant Get(const QString &id, const QString &key);
    // One property of each of many objects in one call ("name of every instrument"), in the order
    // of the IDs; any ID that names nothing fails the whole call, as a single Get would.
    QVariantList GetEach(const QStringList &ids, const QString &key);
    void Set(const QString &id, const QString &key, const QDBusVariant &value);
    QString Make(const QString &className, const QVariantMap &properties);
    QStringList Delete(const QStringList &ids);
    void UpdateQuotes();
    // The argument names are the scripting dictionary's: "instrument", "date", "watchlist".
    void Reveal(const QString &instrument);
    QString Price(const QString &instrument, const QString &date);
    void Add(const QStringList &instruments, const QString &watchlist);
    void Remove(const QStringList &instruments, const QString &watchlist);

private:
    // Whether the call may go on; refuses it (AccessDenied) when not.
    bool admit();
    bool checkText(const QString &text);
    bool checkList(const QStringList &list);
    std::optional<RVScriptingInterface> scripting();
    void reply(const RVError &error);
    void changeWatchList(const QStringList &instruments, const QString &watchList, bool adding);

    std::function<RVDocument *()> document_;
    QDBusConnection connection_;
    UidLookup uidLookup_;
    uint allowedUid_;
    bool registered_ = false;
    kit::Observation enabledObservation_;
    // The user of each caller the bus named (a unique bus name is never given to another connection).
    std::map<QString, uint> uidOfSender_;
};
