/*
 * Takes calls from the session bus, checks them and hands them to an RVScriptingInterface built
 * for that one call. A slot first admits the caller by unix user, then bounds the size of its
 * arguments, then asks for the current document, and only after that touches any data. Each step
 * that refuses sends its own error reply, so the slot just returns; reply() does the same for
 * errors that come back from the interface. Values cross the border through valueFromVariant on
 * the way in and variantFromValue on the way out. The state kept between calls is the registration
 * flag and the cache of callers' users.
 */
#include "RVScriptingService.h"

#include "model/RVDocument.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/UserDefaults.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <unistd.h>

namespace {

// The bus daemon's answer: the unix user of the connection that sent the call.
std::optional<uint> busUidOfSender(const QDBusConnection &bus, const QString &sender)
{
    // The interface is null when the connection is not open. No answer here means that admit()
    // refuses the call.
    QDBusConnectionInterface *interface = bus.interface();
    if (!interface)
        return std::nullopt;
    const QDBusReply<uint> reply = interface->serviceUid(sender);
    // The bus answers with an error when the name has no owner, for instance because the caller
    // has already gone.
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

// A value from the bus as the scripting interface takes it: text, integers, booleans, numbers and
// lists of text; anything else (nested containers, structures) is null and fails the key's check.
kit::Value valueFromVariant(const QVariant &variant)
{
    switch (variant.metaType().id()) {
    case QMetaType::QString:
        return kit::Value(variant.toString());
    case QMetaType::Bool:
        return kit::Value(variant.toBool());
    // These types all fit a signed 64-bit integer, so the widening loses nothing: an unsigned
    // 4294967295 stays 4294967295.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return kit::Value(static_cast<long long>(variant.toLongLong()));
    // The upper half of the unsigned range has no signed counterpart. 9223372036854775807 passes,
    // while 9223372036854775808 becomes null instead of wrapping round to a negative number.
    case QMetaType::ULongLong:
        if (variant.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return kit::Value();
        return kit::Value(static_cast<long long>(variant.toLongLong()));
    case QMetaType::Double:
        return kit::Value(variant.toDouble());
    case QMetaType::QStringList: {
        kit::Array list;
        for (const QString &text : variant.toStringList())
            list.push_back(kit::Value(text));
        return kit::Value(list);
    }
    default:
        // A variant within the variant is opened and its content goes through the same switch.
        if (variant.canConvert<QDBusVariant>())
            return valueFromVariant(variant.value<QDBusVariant>().variant());
        return kit::Value();
    }
}

// The reverse of valueFromVariant for answers. What is neither boolean, integer, double nor list
// leaves as text, which is also the form decimals, dates and IDs have for scripts.
QDBusVariant variantFromValue(const kit::Value &value)
{
    if (value.isBool())
        return QDBusVariant(value.toBool());
    if (value.isInteger())
        return QDBusVariant(qlonglong(value.toInt64()));
    if (value.isDouble())
        return QDBusVariant(value.toDouble());
    // Lists go out as lists of text, since the lists scripts get are lists of IDs.
    if (value.isArray()) {
        QStringList list;
        for (const kit::Value &member : value.toArray())
            list.push_back(member.toString());
        return QDBusVariant(list);
    }
    return QDBusVariant(value.toString());
}

} // namespace

QString RVScriptingService::serviceName() { return QStringLiteral("app.ruvello.Ruvello"); }

QString RVScriptingService::objectPath() { return QStringLiteral("/app/ruvello/Ruvello"); }

// The error name is what lets a script tell a refused call from a change that is merely unsaved,
// so the two names have to stay different.
QString RVScriptingService::wrongArgumentsErrorName()
{
    return QStringLiteral("app.ruvello.Ruvello.Error.WrongArguments");
}

QString RVScriptingService::saveFailedErrorName() { return QStringLiteral("app.ruvello.Ruvello.Error.SaveFailed"); }

// Construction does not touch the bus; registerOnBus or followScriptingEnabledDefault does that.
// The allowed user starts as the real user of the process, not the effective one.
RVScriptingService::RVScriptingService(std::function<RVDocument *()> document, QDBusConnection connection,
                                       QObject *parent)
    : QObject(parent), document_(std::move(document)), connection_(std::move(connection)), allowedUid_(::getuid())
{ }

RVScriptingService::~RVScriptingService() { unregisterFromBus(); }

// Safe to repeat: a second call while registered answers true and changes nothing. A failure
// leaves neither object nor name behind, so a later call can start afresh.
bool RVScriptingService::registerOnBus(RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const auto refused = [this, error] {
        RVErrorDetailedSet(error, RVErrorDomain(), RVSessionBusError, __FILE__, __LINE__,
                           kit::Value(connection_.lastError().message()), kit::Value(RVLocalizedDescriptionKey));
        return false;
    };
    if (registered_)
        return true;
    if (!connection_.isConnected())
        return refused();
    // The object goes up before the name, so that whoever sees the name appear finds the object
    // there. ExportAllSlots is needed because the slots are not marked as scriptable.
    if (!connection_.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots))
        return refused();
    // This fails, for example, when another process already owns the name. The error is recorded
    // before the object is taken off, while lastError still speaks of the refused name.
    if (!connection_.registerService(serviceName())) {
        refused();
        connection_.unregisterObject(objectPath());
        return false;
    }
    registered_ = true;
    return true;
}

// Takes things down in the reverse order, the name first. Without a registration it does nothing,
// which lets the destructor call it unconditionally.
void RVScriptingService::unregisterFromBus()
{
    if (!registered_)
        return;
    connection_.unregisterService(serviceName());
    connection_.unregisterObject(objectPath());
    registered_ = false;
}

void RVScriptingService::followScriptingEnabledDefault()
{
    KIT_ASSERT_MAIN_THREAD();
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // The callback reads the default itself and ignores the change it is handed, so it acts on the
    // setting as it is now. Repeated notifications do no harm, because both branches return early
    // when the wanted state is already reached.
    const auto apply = [this] {
        if (kit::UserDefaults::standard().boolForKey(QStringLiteral("ScriptingEnabled"))) {
            RVError error;
            // A failed registration is only logged; the next notification tries again.
            if (!registerOnBus(&error))
                qWarning("The scripting service is not on the session bus: %s",
                         qPrintable(error.localizedDescription()));
        } else {
            unregisterFromBus();
        }
    };
    enabledObservation_ =
        defaults.observe(u"ScriptingEnabled", kit::ObservingInitial, [apply](const kit::Change &) { apply(); });
}

bool RVScriptingService::admit()
{
    // A direct call from within the process has no sender to look up and passes.
    if (!calledFromDBus())
        return true;
    const QString sender = message().service();
    std::optional<uint> uid;
    if (auto known = uidOfSender_.find(sender); known != uidOfSender_.end()) {
        uid = known->second;
    } else {
        // connection() is the connection this call came in on, so the question goes to the bus
        // that knows the sender.
        uid = uidLookup_ ? uidLookup_(connection(), sender) : busUidOfSender(connection(), sender);
        // Unique names such as ":1.42" are remembered; a name without the colon can pass to
        // another owner and is looked up again each time.
        if (uid && sender.startsWith(QLatin1Char(':'))) {
            // Keeps the cache bounded as callers come and go. Emptying it costs no more than a
            // fresh lookup for callers still there.
            if (uidOfSender_.size() >= 1024)
                uidOfSender_.clear();
            uidOfSender_.emplace(sender, *uid);
        }
    }
    // A user who could not be determined is refused just like a different one.
    if (!uid || *uid != allowedUid_) {
        sendErrorReply(QDBusError::AccessDenied,
                       kit::localized("Only the user who runs Ruvello may use its scripting interface."));
        return false;
    }
    return true;
}

// Sizes are counted in UTF-16 units: 1048576 of them pass, one more is refused. A false answer
// means that the error reply has been sent.
bool RVScriptingService::checkText(const QString &text)
{
    if (text.size() <= MaximumTextLength)
        return true;
    if (calledFromDBus())
        sendErrorReply(wrongArgumentsErrorName(), kit::localized("A text of the call is longer than 1 MB."));
    return false;
}

// The length is tested before the items, so an overlong list is refused without walking it. The
// first overlong item ends the walk, which keeps it to one error reply per call.
bool RVScriptingService::checkList(const QStringList &list)
{
    if (list.size() > MaximumListLength) {
        if (calledFromDBus())
            sendErrorReply(wrongArgumentsErrorName(),
                           kit::localized("A list of the call has more than 100 000 items."));
        return false;
    }
    for (const QString &text : list)
        if (!checkText(text))
            return false;
    return true;
}

// A document without a managed object context counts as not open. The result holds nothing but the
// document pointer and is meant to last for the call at hand, so it should not be stored.
std::optional<RVScriptingInterface> RVScriptingService::scripting()
{
    RVDocument *document = document_ ? document_() : nullptr;
    if (!document || !document->managedObjectContext()) {
        if (calledFromDBus())
            sendErrorReply(wrongArgumentsErrorName(), kit::localized("No document is open."));
        return std::nullopt;
    }
    return RVScriptingInterface(document);
}

// Any code other than SaveFailed goes out as wrong arguments.
void RVScriptingService::reply(const RVError &error)
{
    if (calledFromDBus())
        sendErrorReply(error.code() == RVScriptingInterface::SaveFailed ? saveFailedErrorName()
                                                                        : wrongArgumentsErrorName(),
                       error.localizedDescription());
}

QStringList RVScriptingService::Objects(const QString &container, const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    // The conditions stop at the first one that fails, so a refused caller learns nothing about
    // its arguments. Once an error reply is sent, Qt D-Bus ignores the slot's return value, and
    // the empty list is seen by in-process callers alone.
    if (!admit() || !checkText(container) || !checkText(key))
        return {};
    auto interface = scripting();
    if (!interface)
        return {};
    RVError error;
    const std::optional<QStringList> ids = interface->objects(container, key, &error);
    if (!ids) {
        reply(error);
        return {};
    }
    return *ids;
}

// Failures return a variant holding an empty text, not an invalid variant, which D-Bus could not
// carry.
QDBusVariant RVScriptingService::Get(const QString &id, const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkText(id) || !checkText(key))
        return QDBusVariant(QString());
    auto interface = scripting();
    if (!interface)
        return QDBusVariant(QString());
    RVError error;
    const std::optional<kit::Value> value = interface->get(id, key, &error);
    if (!value) {
        reply(error);
        return QDBusVariant(QString());
    }
    return variantFromValue(*value);
}

QVariantList RVScriptingService::GetEach(const QStringList &ids, const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkList(ids) || !checkText(key))
        return {};
    auto interface = scripting();
    if (!interface)
        return {};
    QVariantList values;
    values.reserve(ids.size());
    for (const QString &id : ids) {
        RVError error;
        const std::optional<kit::Value> value = interface->get(id, key, &error);
        // The first ID that fails ends the call with a single error, and the values gathered so
        // far are dropped.
        if (!value) {
            reply(error);
            return {};
        }
        // The elements of a QVariantList already travel as variants. Leaving the QDBusVariant on
        // would give the caller a variant inside a variant.
        values.push_back(variantFromValue(*value).variant());
    }
    return values;
}

void RVScriptingService::Set(const QString &id, const QString &key, const QDBusVariant &value)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkText(id) || !checkText(key))
        return;
    const QVariant variant = value.variant();
    if (variant.metaType().id() == QMetaType::QString && !checkText(variant.toString()))
        return;
    if (variant.metaType().id() == QMetaType::QStringList && !checkList(variant.toStringList()))
        return;
    auto interface = scripting();
    if (!interface)
        return;
    // Success is an empty reply, sent after the interface has saved the change.
    RVError error;
    if (!interface->set(id, key, valueFromVariant(variant), &error))
        reply(error);
}

QString RVScriptingService::Make(const QString &className, const QVariantMap &properties)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkText(className))
        return {};
    if (properties.size() > MaximumListLength) {
        // Called for its error reply: the key list is as long as the map, so with 100001
        // properties it is certain to refuse.
        checkList(QStringList(properties.keys()));
        return {};
    }
    // The properties are checked and converted before the interface is asked for, so a refused one
    // leaves nothing half made.
    kit::Dictionary values;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (!checkText(it.key()))
            return {};
        QVariant variant = it.value();
        // Map values can arrive still wrapped; the type tests below have to see the content.
        if (variant.canConvert<QDBusVariant>() && variant.metaType() == QMetaType::fromType<QDBusVariant>())
            variant = variant.value<QDBusVariant>().variant();
        if (variant.metaType().id() == QMetaType::QString && !checkText(variant.toString()))
            return {};
        if (variant.metaType().id() == QMetaType::QStringList && !checkList(variant.toStringList()))
            return {};
        values.insert(it.key(), valueFromVariant(variant));
    }
    auto interface = scripting();
    if (!interface)
        return {};
    RVError error;
    const std::optional<QString> id = interface->make(className, values, &error);
    if (!id) {
        reply(error);
        return {};
    }
    return *id;
}

QStringList RVScriptingService::Delete(const QStringList &ids)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkList(ids))
        return {};
    auto interface = scripting();
    if (!interface)
        return {};
    RVError error;
    const QStringList messages = interface->deleteObjects(ids, &error);
    // A refused object is no failure of the call, its message is part of the normal answer. The
    // error is set for a failed save alone.
    if (!error.isNull()) {
        reply(error);
        return {};
    }
    return messages;
}

void RVScriptingService::UpdateQuotes()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit())
        return;
    // Once the caller is admitted, the one error left is that no document is open, and scripting()
    // sends it.
    if (auto interface = scripting())
        interface->updateQuotes();
}

void RVScriptingService::Reveal(const QString &instrument)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkText(instrument))
        return;
    auto interface = scripting();
    if (!interface)
        return;
    RVError error;
    if (!interface->reveal(instrument, &error))
        reply(error);
}

QString RVScriptingService::Price(const QString &instrument, const QString &date)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkText(instrument) || !checkText(date))
        return {};
    auto interface = scripting();
    if (!interface)
        return {};
    RVError error;
    const std::optional<QString> price = interface->price(instrument, date, &error);
    // No value means an error, whereas an empty text is a proper answer: the instrument has no
    // price at that date.
    if (!price) {
        reply(error);
        return {};
    }
    return *price;
}

void RVScriptingService::Add(const QStringList &instruments, const QString &watchlist)
{
    changeWatchList(instruments, watchlist, true);
}

void RVScriptingService::Remove(const QStringList &instruments, const QString &watchlist)
{
    changeWatchList(instruments, watchlist, false);
}

// The common path of Add and Remove, which leave the thread assertion and the checks to it.
void RVScriptingService::changeWatchList(const QStringList &instruments, const QString &watchList, bool adding)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!admit() || !checkList(instruments) || !checkText(watchList))
        return;
    auto interface = scripting();
    if (!interface)
        return;
    RVError error;
    if (!(adding ? interface->add(instruments, watchList, &error) : interface->remove(instruments, watchList, &error)))
        reply(error);
}
