/*
 * Keeps a per-thread list of observations that scripts registered and turns each change into a
 * message to the observer. KTAddObserver registers a callback with the observed object and stores
 * the resulting observation; KTRemoveObserver erases the entry, matching on the observer, object
 * and key path. Both, like the count, first prune entries that are no longer valid.
 */
#include "KTObserving.h"

#include "KTBridge.h"
#include "KTValues.h"

#include "foundation/RVLog.h"

#include "kit/KeyValueObserving.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct ScriptObservation
{
    // Plain pointers that serve only as identities for KTRemoveObserver; they are never
    // dereferenced, as the objects may be gone.
    const kit::Object *observer;
    const kit::Object *object;
    QString keyPath;
    kit::Observation observation;
};

// The observations of this thread, oldest first. Entries whose observer or object died are dropped
// whenever the list is touched.
std::vector<std::unique_ptr<ScriptObservation>> &observations()
{
    thread_local std::vector<std::unique_ptr<ScriptObservation>> list;
    return list;
}

void prune()
{
    auto &list = observations();
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const auto &entry) { return !entry->observation.isValid(); }),
        list.end());
}

} // namespace

void KTLogHandlerError(const QString &what, const QString &reason) { RVLog("%@ failed: %@", what, reason); }

void KTAddObserver(kit::Object *observer, kit::Object *object, const QString &keyPath, unsigned options,
                   KTObjectRef context)
{
    if (!observer || !object)
        return;
    prune();
    auto entry = std::make_unique<ScriptObservation>();
    entry->observer = observer;
    entry->object = object;
    entry->keyPath = keyPath;
    // The callback holds weak references, because strong ones would keep the observer and the
    // object alive for as long as the observation lasts.
    const kit::WeakRef<kit::Object> weakObserver(observer);
    const kit::WeakRef<kit::Object> weakObject(object);
    // Masking drops option bits other than these four before they reach observe().
    entry->observation = object->observe(
        keyPath, options & (kit::ObservingNew | kit::ObservingOld | kit::ObservingInitial | kit::ObservingPrior),
        observer, [weakObserver, weakObject, keyPath, context](const kit::Change &change) {
            // Locking gives strong references for the length of the call, so neither object can go
            // away while the handler runs.
            const KTObjectRef target = weakObserver.lock();
            const KTObjectRef changed = weakObject.lock();
            if (!target || !changed)
                return;
            KTRunHandler(QStringLiteral("The observation of %1").arg(keyPath), [&] {
                const KTObjectRef arguments[] = {KTString::stringWithString(keyPath), changed,
                                                 KTObjectForValue(change.toDictionary()),
                                                 context ? context : KTObjectRef(KTNull::null())};
                KTSendMessage(target, QStringLiteral("observeValueForKeyPath:ofObject:change:context:"), arguments,
                              KTLocation{});
            });
        });
    observations().push_back(std::move(entry));
}

void KTRemoveObserver(const kit::Object *observer, const kit::Object *object, const QString &keyPath)
{
    // Pruning first matters for the pointer comparison below: a new object could have the address
    // of a dead one and match its stale entry.
    prune();
    auto &list = observations();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->observer == observer && (*it)->object == object && (*it)->keyPath == keyPath) {
            // A reverse iterator's base() points one element further on, so stepping once before
            // taking it yields the matched entry itself.
            list.erase(std::next(it).base());
            return;
        }
    }
}

std::size_t KTObservationCount()
{
    prune();
    return observations().size();
}
