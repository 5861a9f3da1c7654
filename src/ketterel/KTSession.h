#pragma once

// Long-lived scripting sessions for scripts that react to events. A session keeps one environment
// across the scripts it evaluates and binds in it, under the name "on", an event handler through
// which scripts register closures:
//
//     on update: 'name' in: instrument do: \change => NSLog(change objectForKey: 'new');
//     on update: 'transactions' relativeTo: 'amount' in: portfolio do: \change => ...;
//     on notification: 'RVQuoteFeedDidUpdateNotification' do: \n => ...;
//     on message: 'refresh:' do: \x => ...;      // then: on refresh: 5;
//
// Passing nil instead of a closure ends the registration. A handler closure that fails (an error,
// a thrown value) has its failure logged; the failure ends that closure's run and never reaches the
// code that made the change or posted the notification. Closures run on the thread that makes the
// change or posts; sessions belong to the main thread.

#include "KTBridge.h"
#include "KTExpression.h"
#include "KTObject.h"

#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"

#include <QString>

#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

class KTClosure;
class KTEnvironment;

namespace kit {
class Bundle;
}

// Observation contexts and the options they are made with (new and old).
inline constexpr char KTValueChanged[] = "KTValueChanged";
inline constexpr char KTCollectionChanged[] = "KTCollectionChanged";
inline constexpr char KTCollectionElementChanged[] = "KTCollectionElementChanged";

// Keeps a closure, and the scope it was made in, alive while a handler holds it: a closure made
// inside a call keeps working after the call's evaluation ended.
class KTHeldClosure
{
public:
    KTHeldClosure() = default;
    explicit KTHeldClosure(kit::Ref<KTClosure> closure);
    ~KTHeldClosure();
    KTHeldClosure(KTHeldClosure &&other) noexcept;
    KTHeldClosure &operator=(KTHeldClosure &&other) noexcept;
    KTHeldClosure(const KTHeldClosure &) = delete;
    KTHeldClosure &operator=(const KTHeldClosure &) = delete;

    KTClosure *get() const { return closure_.get(); }

private:
    void release();
    kit::Ref<KTClosure> closure_;
};

// Watches a to-many key path of an object and one key path of each of its elements, following
// elements as they enter and leave, and calls its closure: once at once with a dictionary holding the
// current collection under "new", then with the change dictionary of every change of the collection
// or of an element's property. Elements are kept alive while observed when asked to retain them;
// the object is kept alive by the observer.
class KTCollectionObserver
{
public:
    KTCollectionObserver(kit::Object *object, const QString &collectionKeyPath, const QString &elementsKeyPath,
                         bool shouldRetainObjects, kit::Ref<KTClosure> handler);
    ~KTCollectionObserver();
    KTCollectionObserver(const KTCollectionObserver &) = delete;
    KTCollectionObserver &operator=(const KTCollectionObserver &) = delete;

    // The element observations now made (one per time an element entered).
    std::size_t observedElementCount() const { return elements_.size(); }

private:
    struct Element
    {
        const kit::Object *object;
        kit::Ref<kit::Object> retained; // when the observer retains its elements
        kit::Observation observation;
    };

    void collectionChanged(const kit::Change &change);
    void addObserverToObjects(const kit::Value &objects);
    void removeObserverFromObjects(const kit::Value &objects);
    void callHandler(const kit::Value &change);

    QString collectionKeyPath_;
    QString elementsKeyPath_;
    KTHeldClosure handler_;
    kit::Ref<kit::Object> object_;
    bool shouldRetainObjects_;
    kit::Observation collectionObservation_;
    std::vector<Element> elements_;
};

// A notification as scripts see it (NSNotification): name, object and userInfo.
class KTNotification final : public kit::Object
{
    KIT_OBJECT(KTNotification)
public:
    explicit KTNotification(const kit::Notification &notification) : notification_(notification) { }
    const kit::Notification &notification() const { return notification_; }

private:
    kit::Notification notification_;
};

// The handler bound as "on" in a session.
class KTEventHandler final : public kit::Object, public KTMessageForwarding
{
    KIT_OBJECT(KTEventHandler)
public:
    static kit::Ref<KTEventHandler> notificationHandler();
    KTEventHandler() = default;
    ~KTEventHandler() override;

    // Calls the closure with the change dictionary of each change of the key path of the object;
    // nil ends it. A later closure for the same object and key path replaces the earlier one.
    void update(const QString &keyPath, kit::Object *object, kit::Ref<KTClosure> closure);
    // A collection observer (elements retained) for the collection and element key paths of the
    // object; nil ends it, a later closure replaces it.
    void update(const QString &collectionKeyPath, const QString &elementsKeyPath, kit::Object *object,
                kit::Ref<KTClosure> closure);
    // Calls the closure with each notification of the name from the default center (from any sender,
    // or from `object`); nil ends it. The first registration of a name decides the sender.
    void notification(const QString &name, const kit::Object *object, kit::Ref<KTClosure> closure);
    // Calls the closure for messages of the selector sent to the handler; nil ends it.
    void message(const QString &selector, kit::Ref<KTClosure> closure);

    bool forwardsSelector(const QString &selector) const override;
    KTObjectRef forwardMessage(const QString &selector, std::span<const KTObjectRef> arguments) override;

    // Registrations now made (for tests).
    std::size_t changeHandlerCount() const;
    std::size_t notificationHandlerCount() const { return notificationHandlers_.size(); }

private:
    struct ValueHandler
    {
        kit::WeakRef<kit::Object> object;
        KTHeldClosure closure;
        kit::Observation observation;
    };
    struct NotificationHandler
    {
        KTHeldClosure closure;
        kit::NotificationCenter::ObserverId observer = 0;
    };
    using ValueKey = std::pair<const kit::Object *, QString>;
    using CollectionKey = std::tuple<QString, QString, const kit::Object *>;

    void valueChanged(const ValueKey &key, const kit::Change &change);
    void notificationPosted(const kit::Notification &notification);

    std::map<QString, NotificationHandler> notificationHandlers_;
    std::map<QString, KTHeldClosure> messageHandlers_;
    std::map<ValueKey, ValueHandler> changeHandlers_;
    std::map<CollectionKey, std::unique_ptr<KTCollectionObserver>> collectionHandlers_;
};

class KTSession
{
public:
    KTSession();
    ~KTSession();
    KTSession(const KTSession &) = delete;
    KTSession &operator=(const KTSession &) = delete;

    // The resource of that name and type "ketterel" of the bundle (the main bundle by default).
    KTObjectRef evaluateScript(const QString &name);
    KTObjectRef evaluateScript(const QString &name, const kit::Bundle &bundle);
    // Parses the file; when that fails, logs "<file name>: <error>" and yields nil. Otherwise yields
    // what evaluating it gives (evaluation errors are raised).
    KTObjectRef evaluateContentsOfFileAtPath(const QString &path);
    KTObjectRef evaluateExpression(const KTExpression &expression);

    KTEnvironment &environment() const { return *environment_; }
    KTEventHandler &eventHandler() const { return *eventHandler_; }

private:
    kit::Ref<KTEnvironment> environment_;
    kit::Ref<KTEventHandler> eventHandler_;
};
