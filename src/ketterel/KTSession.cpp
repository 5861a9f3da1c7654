/*
 * Runs scripts in one lasting environment and calls their closures when something they registered
 * for happens. The session publishes its event handler to scripts under the name "on"; scripts use
 * it to tie closures to a key path, a collection and its elements, a notification or a message.
 * The handler keeps one map for each of these kinds, and passing a null closure removes an entry.
 * Callbacks take their own reference to the closure before running it, because a handler may
 * replace or remove its own registration. On destruction the event handler goes before the
 * environment, and cycles are collected last.
 */
#include "KTSession.h"

#include "KTClosure.h"
#include "KTCollections.h"
#include "KTCycles.h"
#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTObserving.h"
#include "KTParser.h"
#include "KTValues.h"
#include "foundation/RVError.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"

#include <QFileInfo>

#include <algorithm>
#include <new>

namespace {

// Both values are needed: the old one tells the collection observer which elements to stop
// observing, the new one which to start on.
constexpr kit::ObservingOptions kNewAndOld = kit::ObservingNew | kit::ObservingOld;

// The members of a collection value (an array or a set); nothing for anything else, the platform's
// null among them.
std::vector<kit::Value> membersOf(const kit::Value &collection)
{
    if (collection.isArray())
        return collection.toArray();
    if (collection.isSet()) {
        std::vector<kit::Value> members;
        for (const kit::Value &member : collection.toSet())
            members.push_back(member);
        return members;
    }
    return {};
}

void callWithChange(KTClosure *closure, const kit::Value &change, const QString &what)
{
    // Callers may pass a closure that is null without checking; nothing is run then.
    if (!closure)
        return;
    KTRunHandler(what, [&] { KTApplyClosure(closure, {KTObjectForValue(change)}); });
}

int colonCount(const QString &selector) { return static_cast<int>(selector.count(QLatin1Char(':'))); }

} // namespace

// ---- KTHeldClosure ----

KTHeldClosure::KTHeldClosure(kit::Ref<KTClosure> closure) : closure_(std::move(closure))
{
    // A script closure is told that it outlives the call it was made in. Each escape() is matched
    // by one unescape() in release(); closures of other kinds are just held.
    if (auto *script = KTCast<KTScriptClosure>(closure_.get()))
        script->escape();
}

KTHeldClosure::~KTHeldClosure() { release(); }

// The escape mark travels with the reference, so escape() is not called again. This relies on the
// moved-from reference being empty, which leaves the source nothing to unescape.
KTHeldClosure::KTHeldClosure(KTHeldClosure &&other) noexcept : closure_(std::move(other.closure_)) { }

KTHeldClosure &KTHeldClosure::operator=(KTHeldClosure &&other) noexcept
{
    // On a self-move, release() would drop the very closure that is to be kept.
    if (this != &other) {
        release();
        closure_ = std::move(other.closure_);
    }
    return *this;
}

void KTHeldClosure::release()
{
    // The member is emptied before unescape() runs, so a second release() finds nothing to undo,
    // and the local reference keeps the closure alive until the call is over.
    kit::Ref<KTClosure> closure = std::move(closure_);
    if (auto *script = KTCast<KTScriptClosure>(closure.get()))
        script->unescape();
}

// ---- KTCollectionObserver ----

KTCollectionObserver::KTCollectionObserver(kit::Object *object, const QString &collectionKeyPath,
                                           const QString &elementsKeyPath, bool shouldRetainObjects,
                                           kit::Ref<KTClosure> handler)
    : collectionKeyPath_(collectionKeyPath), elementsKeyPath_(elementsKeyPath), handler_(std::move(handler)),
      object_(object), shouldRetainObjects_(shouldRetainObjects)
{
    // Without an object the observer stays idle, and the handler is not called even once.
    if (!object_)
        return;
    // The callbacks capture this, so the observer must stay at one address while it observes; the
    // event handler keeps it behind a unique_ptr for that.
    collectionObservation_ = object_->observe(collectionKeyPath_, kNewAndOld,
                                              [this](const kit::Change &change) { collectionChanged(change); });
    const kit::Value collection = object_->valueForKeyPath(collectionKeyPath_);
    addObserverToObjects(collection);
    kit::Dictionary initial;
    if (!collection.isNull() && !kit::isMarker(collection))
        initial.insert(kit::Value("new"), collection);
    // The handler runs once during construction, with the present collection as "new". A null or
    // marker value leaves the dictionary empty, but the call is still made.
    callHandler(kit::Value(std::move(initial)));
}

KTCollectionObserver::~KTCollectionObserver()
{
    // The collection goes first, so that no change to it can add element entries while they are
    // being cleared.
    collectionObservation_.invalidate();
    elements_.clear();
}

void KTCollectionObserver::collectionChanged(const kit::Change &change)
{
    switch (change.kind) {
    case kit::ChangeKind::Setting:
        // Old members go before new ones come: when [a, b] is set to [b, c], a and b are dropped
        // and b and c added, which leaves b with one entry and not two.
        removeObserverFromObjects(change.oldValue);
        addObserverToObjects(change.newValue);
        break;
    case kit::ChangeKind::Insertion:
        addObserverToObjects(change.newValue);
        break;
    case kit::ChangeKind::Removal:
        removeObserverFromObjects(change.oldValue);
        break;
    case kit::ChangeKind::Replacement:
        removeObserverFromObjects(change.oldValue);
        addObserverToObjects(change.newValue);
        break;
    }
    // Last on purpose: the handler may destroy this observer, so no member may be touched after
    // it, and by now the element entries already match the collection.
    callHandler(change.toDictionary());
}

void KTCollectionObserver::addObserverToObjects(const kit::Value &objects)
{
    for (const kit::Value &member : membersOf(objects)) {
        kit::Object *element = member.toObject();
        if (!element)
            continue;
        // The reference keeps the element alive while it is observed, if that was asked for. The
        // plain pointer is there in both cases, for removeObserverFromObjects() to compare.
        Element entry{element, shouldRetainObjects_ ? kit::Ref<kit::Object>(element) : kit::Ref<kit::Object>(), {}};
        entry.observation = element->observe(elementsKeyPath_, kNewAndOld,
                                             [this](const kit::Change &change) { callHandler(change.toDictionary()); });
        elements_.push_back(std::move(entry));
    }
}

void KTCollectionObserver::removeObserverFromObjects(const kit::Value &objects)
{
    for (const kit::Value &member : membersOf(objects)) {
        const kit::Object *element = member.toObject();
        // Elements are matched by identity, and one entry is erased per member. An object that is
        // in an array twice has two entries, so taking out one occurrence leaves the other
        // observed.
        auto it = std::find_if(elements_.begin(), elements_.end(),
                               [&](const Element &entry) { return entry.object == element; });
        if (it != elements_.end())
            elements_.erase(it); // ends the observation and, when retained, releases the element
    }
}

void KTCollectionObserver::callHandler(const kit::Value &change)
{
    // The handler may end this observer (on update: ... do: nil); it keeps its closure for the call.
    const kit::Ref<KTClosure> closure(handler_.get());
    callWithChange(closure.get(), change,
                   QStringLiteral("The handler of %1.%2").arg(collectionKeyPath_, elementsKeyPath_));
}

// ---- KTNotification ----

KT_CLASS(KTNotification, "NSNotification", kit::Object)
{
    // Each value is registered both as a property and as a method, so scripts can reach it either
    // way.
    cls.property(QStringLiteral("name"), [](const KTNotification &n) { return n.notification().name(); })
        .property(QStringLiteral("object"), [](const KTNotification &n) { return n.notification().objectRef(); })
        .property(QStringLiteral("userInfo"), [](const KTNotification &n) { return n.notification().userInfo(); })
        .method(QStringLiteral("name"), [](const KTNotification &n) { return n.notification().name(); })
        .method(QStringLiteral("object"), [](const KTNotification &n) { return n.notification().objectRef(); })
        .method(QStringLiteral("userInfo"), [](const KTNotification &n) { return n.notification().userInfo(); });
}

// ---- KTEventHandler ----

KT_CLASS(KTEventHandler, "KTEventHandler", kit::Object)
{
    // A null closure is passed on as it is; the methods below take it as the request to end the
    // registration.
    cls.classMethod(QStringLiteral("notificationHandler"), [] { return KTEventHandler::notificationHandler(); })
        .method(QStringLiteral("update:in:do:"),
                [](KTEventHandler &handler, const QString &keyPath, kit::Object *object, KTClosure *closure) {
                    handler.update(keyPath, object, kit::Ref<KTClosure>(closure));
                })
        .method(QStringLiteral("update:relativeTo:in:do:"),
                [](KTEventHandler &handler, const QString &collectionKeyPath, const QString &elementsKeyPath,
                   kit::Object *object, KTClosure *closure) {
                    handler.update(collectionKeyPath, elementsKeyPath, object, kit::Ref<KTClosure>(closure));
                })
        .method(QStringLiteral("notification:do:"),
                [](KTEventHandler &handler, const QString &name, KTClosure *closure) {
                    handler.notification(name, nullptr, kit::Ref<KTClosure>(closure));
                })
        .method(QStringLiteral("notification:fromObject:do:"),
                [](KTEventHandler &handler, const QString &name, kit::Object *object, KTClosure *closure) {
                    handler.notification(name, object, kit::Ref<KTClosure>(closure));
                })
        .method(QStringLiteral("message:do:"),
                [](KTEventHandler &handler, const QString &selector, KTClosure *closure) {
                    handler.message(selector, kit::Ref<KTClosure>(closure));
                });
}

kit::Ref<KTEventHandler> KTEventHandler::notificationHandler() { return kit::make<KTEventHandler>(); }

KTEventHandler::~KTEventHandler()
{
    // The notification centre holds these registrations itself, so they are removed by hand before
    // the entries with their closures go.
    for (const auto &[name, handler] : notificationHandlers_)
        kit::NotificationCenter::defaultCenter().removeObservation(handler.observer);
    notificationHandlers_.clear();
    changeHandlers_.clear();
    collectionHandlers_.clear();
    messageHandlers_.clear();
}

void KTEventHandler::update(const QString &keyPath, kit::Object *object, kit::Ref<KTClosure> closure)
{
    if (!object)
        return;
    // One closure per object and key path. The object is part of the key by address only, which is
    // why the entry's validity is checked below before it is used again.
    const ValueKey key{object, keyPath};
    auto it = changeHandlers_.find(key);
    // An entry whose object is gone (and whose address may now be another object's) is no entry.
    if (it != changeHandlers_.end() && !it->second.observation.isValid()) {
        changeHandlers_.erase(it);
        it = changeHandlers_.end();
    }
    if (!closure) {
        if (it != changeHandlers_.end())
            changeHandlers_.erase(it);
        return;
    }
    if (it == changeHandlers_.end()) {
        ValueHandler entry;
        entry.object = kit::WeakRef<kit::Object>(object);
        const kit::WeakRef<KTEventHandler> self(this);
        // The callback holds the key and a weak reference, not the closure. It therefore does not
        // keep the handler alive, and a closure replaced later takes effect without observing
        // anew.
        entry.observation = object->observe(keyPath, kNewAndOld, this, [self, key](const kit::Change &change) {
            if (const kit::Ref<KTEventHandler> handler = self.lock())
                handler->valueChanged(key, change);
        });
        it = changeHandlers_.emplace(key, std::move(entry)).first;
    }
    // Reached for new and existing entries alike; the assignment releases the earlier closure
    // before it takes the new one.
    it->second.closure = KTHeldClosure(std::move(closure));
}

void KTEventHandler::update(const QString &collectionKeyPath, const QString &elementsKeyPath, kit::Object *object,
                            kit::Ref<KTClosure> closure)
{
    if (!object)
        return;
    const CollectionKey key{collectionKeyPath, elementsKeyPath, object};
    // The earlier observer ends before a new one starts.
    collectionHandlers_.erase(key);
    if (!closure)
        return;
    // The elements are retained while they are observed. The constructor already calls the closure
    // once, before the observer is stored in the map.
    auto observer =
        std::make_unique<KTCollectionObserver>(object, collectionKeyPath, elementsKeyPath, true, std::move(closure));
    collectionHandlers_[key] = std::move(observer);
}

void KTEventHandler::notification(const QString &name, const kit::Object *object, kit::Ref<KTClosure> closure)
{
    auto it = notificationHandlers_.find(name);
    if (!closure) {
        if (it != notificationHandlers_.end()) {
            // The observation is handed back first, because erasing the entry discards the only
            // value that can remove it here.
            kit::NotificationCenter::defaultCenter().removeObservation(it->second.observer);
            notificationHandlers_.erase(it);
        }
        return;
    }
    if (it == notificationHandlers_.end()) {
        NotificationHandler entry;
        const kit::WeakRef<KTEventHandler> self(this);
        entry.observer = kit::NotificationCenter::defaultCenter().addObserver(
            this, name, object, [self](const kit::Notification &notification) {
                // The strong reference keeps the handler alive through the call, even if the
                // closure drops the last other one.
                if (const kit::Ref<KTEventHandler> handler = self.lock())
                    handler->notificationPosted(notification);
            });
        it = notificationHandlers_.emplace(name, std::move(entry)).first;
    }
    it->second.closure = KTHeldClosure(std::move(closure));
}

void KTEventHandler::message(const QString &selector, kit::Ref<KTClosure> closure)
{
    if (!closure) {
        messageHandlers_.erase(selector);
        return;
    }
    // Nothing is observed for messages; the map itself is what forwardsSelector() and
    // forwardMessage() consult. Storing under a known selector releases the earlier closure.
    messageHandlers_[selector] = KTHeldClosure(std::move(closure));
}

void KTEventHandler::valueChanged(const ValueKey &key, const kit::Change &change)
{
    auto it = changeHandlers_.find(key);
    if (it == changeHandlers_.end())
        return;
    // The closure may call update for the same key and so replace or erase this entry; the extra
    // reference keeps it alive until it returns.
    const kit::Ref<KTClosure> closure(it->second.closure.get());
    callWithChange(closure.get(), change.toDictionary(), QStringLiteral("The handler of %1").arg(key.second));
}

void KTEventHandler::notificationPosted(const kit::Notification &notification)
{
    auto it = notificationHandlers_.find(notification.name());
    if (it == notificationHandlers_.end())
        return;
    const kit::Ref<KTClosure> closure(it->second.closure.get());
    if (!closure)
        return;
    // The script receives the notification as an object of its own class, and that object is made
    // only once a closure is known to exist.
    const KTObjectRef argument(new KTNotification(notification));
    KTRunHandler(QStringLiteral("The handler of %1").arg(notification.name()),
                 [&] { KTApplyClosure(closure.get(), {argument}); });
}

bool KTEventHandler::forwardsSelector(const QString &selector) const
{
    return messageHandlers_.find(selector) != messageHandlers_.end();
}

KTObjectRef KTEventHandler::forwardMessage(const QString &selector, std::span<const KTObjectRef> arguments)
{
    auto it = messageHandlers_.find(selector);
    if (it == messageHandlers_.end())
        KTEvaluationError(KTEvaluation::currentLocation(), "KTEventHandler does not respond to %s", selector);
    const kit::Ref<KTClosure> closure(it->second.get());
    // The closure answers value, value:, ... value:value:value:value:; a message with more arguments
    // is not handed on.
    const int count = colonCount(selector);
    if (count > 4)
        return KTObjectRef(KTNull::null());
    std::vector<KTObjectRef> values(arguments.begin(), arguments.end());
    // The selector decides how many values are passed: for "move:to:" one argument is filled up to
    // two and a third is cut off, while "ping" passes none. Empty references become KTNull below,
    // so the closure gets an object in each place.
    values.resize(static_cast<std::size_t>(count));
    for (KTObjectRef &value : values) {
        if (!value)
            value = KTObjectRef(KTNull::null());
    }
    return closure->valueWithArguments(std::span<const KTObjectRef>(values));
}

std::size_t KTEventHandler::changeHandlerCount() const
{
    // An entry whose object is gone stays in the map until its key is used again, so only valid
    // observations count. Three entries, one of them stale, and two collection observers give 4.
    return static_cast<std::size_t>(
               std::count_if(changeHandlers_.begin(), changeHandlers_.end(),
                             [](const auto &entry) { return entry.second.observation.isValid(); })) +
        collectionHandlers_.size();
}

// ---- KTSession ----

KTSession::KTSession() : environment_(KTEnvironment::environment()), eventHandler_(kit::make<KTEventHandler>())
{
    // The environment does not own the handler; eventHandler_ keeps it alive. That lets the
    // destructor end the handler while the environment still exists.
    environment_->setUnretainedValue(eventHandler_.get(), QStringLiteral("on"));
}

KTSession::~KTSession()
{
    // The handler first: its registrations end and the closures it held let their scopes go.
    eventHandler_.reset();
    environment_.reset();
    // What the session's scripts made that holds itself goes with it (short of memory for that, at a
    // later collection).
    try {
        // Runs after both members are released, since only then can what they held be left over as
        // cycles. The exception is caught because one that leaves a destructor ends the program.
        KTCollectCycles();
    } catch (const std::bad_alloc &) { }
}

KTObjectRef KTSession::evaluateScript(const QString &name) { return evaluateScript(name, kit::Bundle::main()); }

KTObjectRef KTSession::evaluateScript(const QString &name, const kit::Bundle &bundle)
{
    return evaluateContentsOfFileAtPath(bundle.pathForResource(name, QStringLiteral("ketterel")));
}

KTObjectRef KTSession::evaluateContentsOfFileAtPath(const QString &path)
{
    RVError error;
    const auto tree = KTParser::sharedParser().parseExpressionInFile(path, &error);
    if (!tree) {
        // A parse failure is logged under the file's name without its folder, and the caller gets
        // an empty reference. Exceptions raised while the script runs are not caught here.
        RVLog("%@: %@", QFileInfo(path).fileName(), error.localizedDescription());
        return {};
    }
    return evaluateExpression(*tree);
}

KTObjectRef KTSession::evaluateExpression(const KTExpression &expression)
{
    // Every script runs in the session's own environment, so what one leaves there is found by the
    // next.
    return KTEvaluate(expression, *environment_);
}
