#pragma once

// The process-wide registry of closure observations. An observation is named by the observed
// object, a key path and an identifier chosen by the caller (any value: a number, a string, an
// object, an array...); making one under a name already in use ends the earlier one first, and the
// same three values end it again. Observations end by themselves when the observed object is
// destroyed, and when an identifier that is an object is destroyed; the registry keeps neither
// alive. Ending an observation that does not exist (or no longer exists) does nothing.
//
// The registry belongs to the thread that changes the observed objects (the main thread); only its
// creation is serialized.

#include "kit/KeyValueObserving.h"
#include "kit/Value.h"

#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// A closure observation's callback, given the change (Change::toDictionary gives the platform's
// change dictionary).
using RVKVOBlock = std::function<void(const kit::Change &change)>;

class RVKVOBlockNotificationCenter
{
public:
    static RVKVOBlockNotificationCenter &sharedInstance();

    RVKVOBlockNotificationCenter(const RVKVOBlockNotificationCenter &) = delete;
    RVKVOBlockNotificationCenter &operator=(const RVKVOBlockNotificationCenter &) = delete;

    void observeKeyPath(const QString &keyPath, kit::Object *object, kit::ObservingOptions options,
                        const kit::Value &identifier, RVKVOBlock block);
    // The same, also ending when `observer` is destroyed (the selector form's observer).
    void observeKeyPath(const QString &keyPath, kit::Object *object, kit::ObservingOptions options,
                        const kit::Value &identifier, const kit::Object *observer, RVKVOBlock block);
    void stopObservingKeyPath(const QString &keyPath, kit::Object *object, const kit::Value &identifier);

    // What the registry holds (for tests and diagnostics).
    std::size_t observedObjectCount() const { return helpersByObject_.size(); }
    std::size_t observationCount(const kit::Object *object) const;
    bool isObserving(const kit::Object *object, const QString &keyPath, const kit::Value &identifier) const;

private:
    RVKVOBlockNotificationCenter() = default;

    // One observation record. An object identifier is held as its address with a watch of its end,
    // never as a reference.
    struct Helper
    {
        QString keyPath;
        kit::Value identifier; // when the identifier is not an object
        const kit::Object *identifierObject = nullptr; // when it is
        kit::Observation observation;
        kit::DeathWatch identifierWatch;
        kit::DeathWatch observerWatch;

        bool matches(const QString &path, const kit::Value &id) const;
    };
    struct ObjectEntry
    {
        std::vector<std::unique_ptr<Helper>> helpers;
        kit::DeathWatch objectWatch;
    };

    void removeHelper(const kit::Object *object, const Helper *helper);

    std::unordered_map<const kit::Object *, ObjectEntry> helpersByObject_;
};
