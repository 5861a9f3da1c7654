/*
 * Works out the instruments a watch list shows and keeps a smart list's condition and order in
 * step with its stored fields. instruments() starts an empty path and calls the virtual
 * instrumentsVisiting(), which a folder repeats on its members, handing the path on. A smart list
 * holds its condition and order twice, parsed in members and stored as attributes. The setters
 * write from member to attribute with writingStoredFields_ set, which keeps didChangeAttribute()
 * from reading the value back; a fetch or an outside change goes the other way, through the
 * readStored methods.
 */
#include "RVWatchLists.h"

#include "ManagedObjectContextExtensions.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"

#include <algorithm>

KIT_CLASS(RVAbstractWatchList, RVManagedObject) { }

KIT_CLASS(RVWatchList, RVAbstractWatchList) { }

KIT_CLASS(RVWatchListFolder, RVAbstractWatchList)
{
    // Registered here because a folder computes its instruments; a plain list registers nothing,
    // since its "instruments" is the stored value itself.
    cls.property(
        "instruments", +[](const RVWatchListFolder &f) { return f.instruments(); });
}

KIT_CLASS(RVSmartWatchList, RVAbstractWatchList)
{
    cls.property(
        "instruments", +[](const RVSmartWatchList &l) { return l.instruments(); });
}

// ---- RVAbstractWatchList ----

QString RVAbstractWatchList::name() const { return value(u"name").toString(); }

void RVAbstractWatchList::setName(const QString &name) { setValue(u"name", name); }

kit::Set RVAbstractWatchList::instruments() const
{
    std::vector<const RVAbstractWatchList *> visiting;
    return instrumentsVisiting(visiting);
}

kit::Set RVAbstractWatchList::instrumentsVisiting(std::vector<const RVAbstractWatchList *> &) const
{
    // A plain list: its stored members.
    kit::Set members;
    const kit::Value stored = value(u"instruments");
    for (const kit::Value &member : stored.toSet())
        members.insert(member);
    return members;
}

// ---- RVWatchList ----

void RVWatchList::awakeFromInsert()
{
    RVAbstractWatchList::awakeFromInsert();
    // A name set before this point stays; the default fills in for a missing one.
    if (value(u"name").isNull())
        setValue(u"name", kit::Value(kit::localized("New Watchlist")));
}

// ---- RVWatchListFolder ----

void RVWatchListFolder::awakeFromInsert()
{
    RVAbstractWatchList::awakeFromInsert();
    if (value(u"name").isNull())
        setValue(u"name", kit::Value(kit::localized("New Folder")));
}

kit::Set RVWatchListFolder::instrumentsVisiting(std::vector<const RVAbstractWatchList *> &visiting) const
{
    kit::Set all;
    // The path holds the folders being walked at this moment, not those already finished. If A
    // holds B and B holds A, the second visit to A finds it on the path and adds nothing, which
    // ends the recursion.
    if (std::find(visiting.begin(), visiting.end(), this) != visiting.end())
        return all;
    visiting.push_back(this);
    for (kit::ManagedObject *member : objects(u"contents")) {
        const auto *list = dynamic_cast<const RVAbstractWatchList *>(member);
        if (!list)
            continue;
        // Calling instruments() here would start a fresh path and never end on a folder that holds
        // itself. A list reached through two folders is walked twice, and the set merges the
        // duplicates.
        for (const kit::Value &instrument : list->instrumentsVisiting(visiting))
            all.insert(instrument);
    }
    visiting.pop_back();
    return all;
}

// ---- RVSmartWatchList ----

void RVSmartWatchList::setPredicate(const kit::Predicate &predicate)
{
    changeValueForKey(u"predicate", [&] {
        predicate_ = predicate;
        predicateUnreadable_ = false;
    });
    // The stored text follows at once: the change is then one of the list's, saved and undone as any.
    writingStoredFields_ = true;
    setValue(u"predicateData", kit::Value(predicate_.predicateFormat().toUtf8()));
    writingStoredFields_ = false;
}

void RVSmartWatchList::setSortDescriptor(const std::optional<kit::SortDescriptor> &descriptor)
{
    changeValueForKey(u"sortDescriptor", [&] { sortDescriptor_ = descriptor; });
    // Without one, the stored order stays (and comes back at the next reading).
    writingStoredFields_ = true;
    saveSortFields();
    writingStoredFields_ = false;
}

void RVSmartWatchList::didChangeAttribute(const kit::AttributeDescription *attribute)
{
    RVAbstractWatchList::didChangeAttribute(attribute);
    if (writingStoredFields_)
        return;
    // Undo, redo, or a script writing the stored fields themselves: what the list shows follows them.
    const QString &key = attribute->name();
    if (key == u"predicateData")
        changeValueForKey(u"predicate", [&] { readStoredPredicate(); });
    else if (key == u"sortKey" || key == u"sortAscending")
        changeValueForKey(u"sortDescriptor", [&] { readStoredSortDescriptor(); });
}

std::optional<long long> RVSmartWatchList::limit() const
{
    const kit::Value stored = value(u"limit");
    if (!stored.isNumber())
        return std::nullopt;
    return stored.toInt64();
}

void RVSmartWatchList::setLimit(const std::optional<long long> &limit)
{
    // An absent limit is stored as a null value, which limit() reads back as absent because it is
    // not a number.
    setValue(u"limit", limit ? kit::Value(*limit) : kit::Value());
}

kit::Set RVSmartWatchList::instrumentsVisiting(std::vector<const RVAbstractWatchList *> &) const
{
    kit::Set result;
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return result;
    RVError error;
    // The null predicate fetches the instruments unfiltered; the list's own predicate is then
    // applied in memory. A failed fetch shows an empty list.
    const std::optional<RVManagedObjectList> fetched =
        fetchEntityWithName(context, QStringLiteral("Instrument"), kit::Predicate(), &error);
    if (!fetched)
        return result;
    kit::Array kept;
    kept.reserve(fetched->size());
    for (const kit::Ref<kit::ManagedObject> &instrument : *fetched) {
        kit::Value v(instrument);
        if (predicate_.evaluateWithObject(v))
            kept.push_back(std::move(v));
    }
    const std::optional<long long> max = limit();
    // With 8 accepted and a limit of 5, the 8 are sorted and the first 5 kept. A limit of 0 or
    // below, or one not under the count, cuts nothing. Sorting is needed just for the cut, as the
    // resulting set carries no sort order; without a descriptor the cut follows the fetched order.
    if (max && *max > 0 && static_cast<std::size_t>(*max) < kept.size()) {
        if (sortDescriptor_)
            kit::SortDescriptor::sortArray(kept, {*sortDescriptor_});
        kept.resize(static_cast<std::size_t>(*max));
    }
    for (kit::Value &instrument : kept)
        result.insert(std::move(instrument));
    return result;
}

void RVSmartWatchList::willSave()
{
    RVAbstractWatchList::willSave();
    if (isDeleted())
        return;
    // predicate_ is then the constant false one, and writing its format would destroy the text
    // that was kept.
    if (predicateUnreadable_)
        return saveSortFields(); // the stored condition stays as it was read
    const QByteArray data = predicate_.predicateFormat().toUtf8();
    const kit::Value stored = value(u"predicateData");
    if (stored.isNull() || stored.toData() != data)
        setPrimitiveValue(u"predicateData", data);
    saveSortFields();
}

void RVSmartWatchList::saveSortFields()
{
    if (sortDescriptor_) {
        setPrimitiveValue(u"sortKey", sortDescriptor_->key());
        setPrimitiveValue(u"sortAscending", sortDescriptor_->ascending());
    }
}

void RVSmartWatchList::awakeFromFetch()
{
    RVAbstractWatchList::awakeFromFetch();
    // Filled without change notifications, unlike the same readings in didChangeAttribute().
    readStoredPredicate();
    readStoredSortDescriptor();
}

void RVSmartWatchList::readStoredPredicate()
{
    // Reset first, so that empty or blank text leaves no predicate, and an earlier unreadable mark
    // does not outlive the text it belonged to.
    predicate_ = kit::Predicate();
    predicateUnreadable_ = false;
    const QString format = QString::fromUtf8(value(u"predicateData").toData());
    if (!format.trimmed().isEmpty()) {
        QString problem;
        predicate_ = kit::Predicate::predicateWithFormat(QStringView(format), {}, &problem);
        if (predicate_.isNull()) {
            // A condition that cannot be read back shows nothing rather than everything.
            RVLog("smart list %@: condition unreadable: %@", name(), problem);
            predicate_ = kit::Predicate::predicateWithValue(false);
            predicateUnreadable_ = true;
        }
    }
}

void RVSmartWatchList::readStoredSortDescriptor()
{
    sortDescriptor_.reset();
    const QString key = value(u"sortKey").toString();
    // An empty key means no descriptor, whatever direction is stored.
    if (!key.isEmpty())
        sortDescriptor_ = kit::SortDescriptor(key, value(u"sortAscending").toBool());
}
