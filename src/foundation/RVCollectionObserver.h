#pragma once

// Watches a to-many key path of a client object and a list of key paths of every member of that
// collection, following members as they enter and leave, and tells the client through one call
// whenever any of it changes. The client keeps the observer (and so ends it by dropping it); the
// observer does not keep the client, and stops when the client is destroyed. Members are not kept
// either: a member that is destroyed simply stops being observed.
//
//     positionsGainObserver_ = std::make_unique<RVCollectionObserver>(
//         this, u"positions", QStringList{"gain"}, &RVAbstractPortfolio::positionsGainUpdated);
//
// A collection announced as set again keeps the observations of the members that stay in it.

#include "kit/KeyValueObserving.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class RVCollectionObserver
{
public:
    RVCollectionObserver(kit::Object *client, QStringView collectionKeyPath, const QStringList &elementKeyPaths,
                         std::function<void()> selector);
    RVCollectionObserver(kit::Object *client, QStringView collectionKeyPath, const QString &elementKeyPath,
                         std::function<void()> selector)
        : RVCollectionObserver(client, collectionKeyPath, QStringList{elementKeyPath}, std::move(selector))
    { }
    template <typename T>
    RVCollectionObserver(T *client, QStringView collectionKeyPath, const QStringList &elementKeyPaths,
                         void (T::*selector)())
        : RVCollectionObserver(static_cast<kit::Object *>(client), collectionKeyPath, elementKeyPaths,
                               [client, selector] { (client->*selector)(); })
    { }
    template <typename T>
    RVCollectionObserver(T *client, QStringView collectionKeyPath, const QString &elementKeyPath, void (T::*selector)())
        : RVCollectionObserver(client, collectionKeyPath, QStringList{elementKeyPath}, selector)
    { }
    ~RVCollectionObserver();

    RVCollectionObserver(const RVCollectionObserver &) = delete;
    RVCollectionObserver &operator=(const RVCollectionObserver &) = delete;

    const QString &collectionKeyPath() const noexcept { return collectionKeyPath_; }
    const QStringList &elementKeyPaths() const noexcept { return elementKeyPaths_; }
    // How many observation entries there are (one per time a member was added), and how many of
    // them are for `member`.
    std::size_t observedObjectCount() const;
    std::size_t observationCount(const kit::Object *member) const;

private:
    struct ObservedMember
    {
        const kit::Object *object;
        kit::WeakRef<kit::Object> ref;
        std::vector<kit::Observation> observations;
    };

    void collectionChanged(const kit::Change &change);
    void addObserverToObjects(const kit::Value &objects);
    void removeObserverFromObjects(const kit::Value &objects);
    void replaceObservedObjects(const kit::Value &oldObjects, const kit::Value &newObjects);
    void pruneDestroyedMembers();
    void notifyClient();
    void stop();

    QString collectionKeyPath_;
    QStringList elementKeyPaths_;
    kit::Object *client_;
    std::shared_ptr<const std::function<void()>> selector_;
    kit::Observation collectionObservation_;
    kit::DeathWatch clientWatch_;
    std::vector<ObservedMember> observedObjects_;
};
