#pragma once

// Watch lists of the source list.
//
// RVAbstractWatchList ("WatchListOrFolder") — a named list in an optional folder.
// RVWatchList ("WatchList") — stores its instruments.
// RVWatchListFolder ("WatchListFolder") — shows the instruments of everything it holds, each once.
// RVSmartWatchList ("SmartWatchList") — computes its instruments from every instrument of its
//   context at each call: those its predicate accepts (all without one), and, with a positive limit
//   below their number, the first `limit` of them in the order of its sort descriptor. The predicate
//   is stored as its format text in "predicateData" (empty data for no predicate); the sort
//   descriptor's key and direction in "sortKey" and "sortAscending" whenever one is set. Setting
//   either writes them at once, so that the change is saved, undone and redone as any other; both are
//   rebuilt when the list is read from the store or when undo, redo or a script changes the stored
//   fields.

#include "RVManagedObject.h"

#include "kit/Predicate.h"
#include "kit/SortDescriptor.h"

#include <optional>

class RVAbstractWatchList : public RVManagedObject
{
    KIT_OBJECT(RVAbstractWatchList)
public:
    QString name() const;
    void setName(const QString &name);
    kit::ManagedObject *folder() const { return object(u"folder"); }

    // The instruments the list shows, each once.
    virtual kit::Set instruments() const;

protected:
    friend class RVWatchListFolder;
    // With the folders already walked (a damaged store may hold a folder inside itself).
    virtual kit::Set instrumentsVisiting(std::vector<const RVAbstractWatchList *> &visiting) const;
};

class RVWatchList : public RVAbstractWatchList
{
    KIT_OBJECT(RVWatchList)
public:
    // A new list is named "New Watchlist" until the user names it.
    void awakeFromInsert() override;
};

class RVWatchListFolder : public RVAbstractWatchList
{
    KIT_OBJECT(RVWatchListFolder)
public:
    // A new folder is named "New Folder" until the user names it.
    void awakeFromInsert() override;

protected:
    kit::Set instrumentsVisiting(std::vector<const RVAbstractWatchList *> &visiting) const override;
};

class RVSmartWatchList : public RVAbstractWatchList
{
    KIT_OBJECT(RVSmartWatchList)
public:
    const kit::Predicate &predicate() const { return predicate_; }
    void setPredicate(const kit::Predicate &predicate);
    const std::optional<kit::SortDescriptor> &sortDescriptor() const { return sortDescriptor_; }
    void setSortDescriptor(const std::optional<kit::SortDescriptor> &descriptor);
    // The stored limit; absent when none is stored.
    std::optional<long long> limit() const;
    void setLimit(const std::optional<long long> &limit);

    void willSave() override;
    void awakeFromFetch() override;
    void didChangeAttribute(const kit::AttributeDescription *attribute) override;

protected:
    kit::Set instrumentsVisiting(std::vector<const RVAbstractWatchList *> &visiting) const override;

private:
    void saveSortFields();
    void readStoredPredicate();
    void readStoredSortDescriptor();

    kit::Predicate predicate_;
    // The stored condition could not be read: the list shows nothing and the text is kept.
    bool predicateUnreadable_ = false;
    std::optional<kit::SortDescriptor> sortDescriptor_;
    // Set while the list writes its own stored fields (no reading them back).
    bool writingStoredFields_ = false;
};
