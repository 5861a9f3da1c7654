/*
 * Forwards observation requests to the shared notification centre, where a removal has to name the
 * same key path, receiver and identifier as the registration. The selector form wraps a method
 * call in a closure and derives its identifier from the observer's address and the selector, so
 * the caller has no token to keep.
 */
#include "KVOBlockExtensions.h"

#include "kit/Class.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKVOBlocks, "rv.kvoblocks")

void addObserverForKeyPath(kit::Object *receiver, QStringView keyPath, const kit::Value &identifier, RVKVOBlock block)
{
    addObserverForKeyPath(receiver, keyPath, 0, identifier, std::move(block));
}

void addObserverForKeyPath(kit::Object *receiver, QStringView keyPath, kit::ObservingOptions options,
                           const kit::Value &identifier, RVKVOBlock block)
{
    RVKVOBlockNotificationCenter::sharedInstance().observeKeyPath(keyPath.toString(), receiver, options, identifier,
                                                                  std::move(block));
}

void removeObserverForKeyPath(kit::Object *receiver, QStringView keyPath, const kit::Value &identifier)
{
    RVKVOBlockNotificationCenter::sharedInstance().stopObservingKeyPath(keyPath.toString(), receiver, identifier);
}

kit::Value RVIdentifierForObjectAndSelector(const kit::Object *object, QStringView selector)
{
    // The address is stored as a plain number, so the identifier does not keep the object alive.
    return kit::Value::array(
        {kit::Value(static_cast<unsigned long long>(reinterpret_cast<quintptr>(object))), kit::Value(selector)});
}

bool addObserver(kit::Object *receiver, kit::Object *observer, QStringView keyPath, kit::ObservingOptions options,
                 QStringView selector)
{
    if (!receiver || !observer)
        return false;
    // Looked up once, at registration; the closure reuses the pointer for every change. The count
    // of three matches the values that the closure passes.
    const kit::Method *method = observer->objectClass().method(selector);
    if (!method || method->argumentCount() != 3) {
        qCWarning(lcKVOBlocks) << observer->className() << "does not respond to" << selector.toString();
        return false;
    }
    // An owned copy, because the closure runs after this call, when the characters behind the view
    // may be gone.
    const QString path = keyPath.toString();
    // The observer is held by address only: the observation ends when it is destroyed.
    RVKVOBlockNotificationCenter::sharedInstance().observeKeyPath(
        path, receiver, options, RVIdentifierForObjectAndSelector(observer, selector), observer,
        [observer, method, path, receiver](const kit::Change &change) {
            // A failed call is only logged; nothing here ends the observation, so the next change
            // calls the method again.
            QString error;
            if (!method->invoke(observer, {kit::Value(path), kit::Value(receiver), change.toDictionary()}, nullptr,
                                &error))
                qCWarning(lcKVOBlocks) << method->selector() << "failed:" << error;
        });
    return true;
}

void removeObserver(kit::Object *receiver, kit::Object *observer, QStringView keyPath, QStringView selector)
{
    // Rebuilds the identifier from the address and the selector text, without reading the
    // observer.
    RVKVOBlockNotificationCenter::sharedInstance().stopObservingKeyPath(
        keyPath.toString(), receiver, RVIdentifierForObjectAndSelector(observer, selector));
}
