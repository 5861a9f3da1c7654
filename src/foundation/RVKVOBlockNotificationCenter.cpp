/*
 * Keeps closure observations in a map from the observed object's address to a list of records,
 * each owning its observation handle and the watches that can end it. An explicit stop, a repeated
 * registration and the death of an identifier or observer all end in the same removal routine,
 * which works on a single record. The death of the observed object drops its whole entry at once.
 * Since the keys are bare addresses, an entry must not outlive its object, or a new object at the
 * same address would inherit it.
 */
#include "RVKVOBlockNotificationCenter.h"

#include <algorithm>

RVKVOBlockNotificationCenter &RVKVOBlockNotificationCenter::sharedInstance()
{
    // Created on first use and never deleted, so no static destructor ends the registry at exit
    // while a watch could still call into it.
    static RVKVOBlockNotificationCenter *instance = new RVKVOBlockNotificationCenter();
    return *instance;
}

bool RVKVOBlockNotificationCenter::Helper::matches(const QString &path, const kit::Value &id) const
{
    if (keyPath != path)
        return false;
    // An object identifier matches by address alone, any other by value equality. The two kinds
    // never match each other.
    if (identifierObject)
        return id.isObject() && id.toObject() == identifierObject;
    return !id.isObject() && identifier == id;
}

void RVKVOBlockNotificationCenter::observeKeyPath(const QString &keyPath, kit::Object *object,
                                                  kit::ObservingOptions options, const kit::Value &identifier,
                                                  RVKVOBlock block)
{
    observeKeyPath(keyPath, object, options, identifier, nullptr, std::move(block));
}

void RVKVOBlockNotificationCenter::observeKeyPath(const QString &keyPath, kit::Object *object,
                                                  kit::ObservingOptions options, const kit::Value &identifier,
                                                  const kit::Object *observer, RVKVOBlock block)
{
    if (!object)
        return;
    // An earlier observation under the same name ends first.
    stopObservingKeyPath(keyPath, object, identifier);

    // The record lives on the heap because the watches below capture its address, which must stay
    // the same when the vector grows and moves its pointers.
    auto helper = std::make_unique<Helper>();
    helper->keyPath = keyPath;
    if (identifier.isObject()) {
        helper->identifierObject = identifier.toObject();
        helper->identifierWatch =
            kit::DeathWatch(helper->identifierObject, [this, object, h = helper.get()] { removeHelper(object, h); });
    } else {
        helper->identifier = identifier;
    }
    if (observer)
        helper->observerWatch =
            kit::DeathWatch(observer, [this, object, h = helper.get()] { removeHelper(object, h); });
    helper->observation = object->observe(keyPath, options, std::move(block));

    // The first observation of an object creates the entry and its single death watch; later ones
    // find the entry and only add a record.
    auto [it, inserted] = helpersByObject_.try_emplace(object);
    if (inserted) {
        it->second.objectWatch = kit::DeathWatch(object, [this, object] {
            // The entry's handles end with it; the observations have already ended with the object.
            helpersByObject_.erase(object);
        });
    }
    it->second.helpers.push_back(std::move(helper));
}

void RVKVOBlockNotificationCenter::stopObservingKeyPath(const QString &keyPath, kit::Object *object,
                                                        const kit::Value &identifier)
{
    auto it = helpersByObject_.find(object);
    if (it == helpersByObject_.end())
        return;
    auto &helpers = it->second.helpers;
    // At most one record can match, since observeKeyPath ends an earlier one of the same name
    // before it adds another.
    auto h = std::find_if(helpers.begin(), helpers.end(),
                          [&](const std::unique_ptr<Helper> &helper) { return helper->matches(keyPath, identifier); });
    if (h == helpers.end())
        return;
    removeHelper(object, h->get());
}

void RVKVOBlockNotificationCenter::removeHelper(const kit::Object *object, const Helper *helper)
{
    auto it = helpersByObject_.find(object);
    if (it == helpersByObject_.end())
        return;
    auto &helpers = it->second.helpers;
    // The pointer is only compared, not dereferenced, so a call for a record that is already gone
    // does not read freed memory.
    auto h = std::find_if(helpers.begin(), helpers.end(),
                          [&](const std::unique_ptr<Helper> &candidate) { return candidate.get() == helper; });
    if (h == helpers.end())
        return;
    // Taken out of the list before it ends, so that a callback running now finds the list whole.
    std::unique_ptr<Helper> removed = std::move(*h);
    helpers.erase(h);
    // Erasing the entry also ends its objectWatch; the next observation of the object sets up a
    // new one. From here on neither the iterator nor the helpers reference may be used.
    if (helpers.empty())
        helpersByObject_.erase(it); // the registry no longer refers to the object
    removed.reset();
}

std::size_t RVKVOBlockNotificationCenter::observationCount(const kit::Object *object) const
{
    // A lookup with find, unlike operator[], adds no empty entry for an unknown object, which
    // would distort observedObjectCount.
    auto it = helpersByObject_.find(object);
    return it == helpersByObject_.end() ? 0 : it->second.helpers.size();
}

bool RVKVOBlockNotificationCenter::isObserving(const kit::Object *object, const QString &keyPath,
                                               const kit::Value &identifier) const
{
    auto it = helpersByObject_.find(object);
    if (it == helpersByObject_.end())
        return false;
    // Uses the same match as stopObservingKeyPath, so the answer is true just when a stop with
    // these values would find a record.
    return std::any_of(it->second.helpers.begin(), it->second.helpers.end(),
                       [&](const std::unique_ptr<Helper> &h) { return h->matches(keyPath, identifier); });
}
