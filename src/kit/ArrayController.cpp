#include "ArrayController.h"

#include "kit/Class.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObject.h"
#include "kit/UndoManager.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kit {

namespace {

Array indexesToArray(const IndexSet &indexes)
{
    Array out;
    indexes.forEach([&out](std::size_t i) { out.push_back(Value(static_cast<unsigned long long>(i))); });
    return out;
}

IndexSet indexesFromValue(const Value &value)
{
    IndexSet set;
    const Array &items = value.isSet() ? value.toSet().values() : value.toArray();
    for (const Value &v : items)
        if (v.isNumber() && v.toInt64() >= 0)
            set.add(static_cast<std::size_t>(v.toInt64()));
    if (value.isNumber() && value.toInt64() >= 0)
        set.add(static_cast<std::size_t>(value.toInt64()));
    return set;
}

Array arrayOf(const Value &value)
{
    if (value.isSet())
        return value.toSet().values();
    if (value.isArray())
        return value.toArray();
    return Array();
}

// The content the key path reads: a managed object's to-many relationship straight from its members
// (reading the key makes a set of them, each hashed, only for the array to be copied out of it).
Array contentOf(const Object *object, const QString &keyPath)
{
    if (const auto *managed = dynamic_cast<const ManagedObject *>(object))
        if (std::optional<Array> members = managed->relationshipMembersForKey(keyPath))
            return std::move(*members);
    return arrayOf(object->valueForKeyPath(keyPath));
}

// The index of the first arranged object equal to each of the objects, for those arranged. A few
// objects are looked for one by one; many (a selection of every row) in one pass over the arranged
// objects, not one pass each.
IndexSet firstIndexesOf(const Array &arranged, const Array &objects)
{
    IndexSet indexes;
    if (objects.size() <= 4) {
        for (const Value &object : objects) {
            const auto it = std::find(arranged.begin(), arranged.end(), object);
            if (it != arranged.end())
                indexes.add(static_cast<std::size_t>(it - arranged.begin()));
        }
        return indexes;
    }
    std::unordered_map<Value, bool, ValueHash> wanted; // → found
    wanted.reserve(objects.size());
    for (const Value &object : objects)
        wanted.emplace(object, false);
    std::size_t left = wanted.size();
    for (std::size_t i = 0; i < arranged.size() && left > 0; ++i) {
        const auto it = wanted.find(arranged[i]);
        if (it == wanted.end() || it->second)
            continue;
        it->second = true;
        --left;
        indexes.add(i);
    }
    return indexes;
}

const QStringList kSelectionKeys{QStringLiteral("selectionIndexes"), QStringLiteral("selectionIndex"),
                                 QStringLiteral("selectedObjects"), QStringLiteral("selection"),
                                 QStringLiteral("canRemove")};

} // namespace

// ---- SelectionProxy ----

KIT_CLASS(SelectionProxy, kit::Object) { }

SelectionProxy::~SelectionProxy() = default;

Value SelectionProxy::valueForUndefinedKey(QStringView key) const
{
    if (!controller_)
        return notApplicableMarker();
    const QString k = key.toString();
    watch(k);
    const Array selected = controller_->selectedObjects();
    if (selected.empty())
        return noSelectionMarker();
    Value first = kit::valueForKey(selected.front(), key);
    for (std::size_t i = 1; i < selected.size(); ++i)
        if (!(kit::valueForKey(selected[i], key) == first))
            return multipleValuesMarker();
    return first;
}

bool SelectionProxy::setValueForUndefinedKey(const Value &value, QStringView key, QString *error)
{
    if (!controller_)
        return false;
    const Array selected = controller_->selectedObjects();
    bool ok = true;
    for (const Value &object : selected)
        if (!kit::setValueForKey(object, value, key, ok ? error : nullptr))
            ok = false;
    return ok;
}

void SelectionProxy::watch(const QString &key) const
{
    if (watched_.count(key) || !controller_)
        return;
    std::vector<Observation> &observations = watched_[key];
    auto *self = const_cast<SelectionProxy *>(this);
    for (const Value &object : controller_->selectedObjects())
        if (Object *o = object.toObject())
            observations.push_back(o->observe(key, ObservingPrior, [self, key](const Change &change) {
                if (change.isPrior)
                    self->willChangeValueForKey(key);
                else
                    self->didChangeValueForKey(key);
            }));
}

void SelectionProxy::rewatch()
{
    std::vector<QString> keys;
    for (const auto &[key, observations] : watched_)
        keys.push_back(key);
    watched_.clear();
    for (const QString &key : keys)
        watch(key);
}

// ---- ArrayController ----

KIT_CLASS(ArrayController, kit::Object)
{
    cls.property("content", &ArrayController::content, &ArrayController::setContent)
        // The arrangement is shared with its observers, not copied for each change.
        .property("arrangedObjects", [](const ArrayController &c) { return c.arranged_; })
        .property(
            "selectionIndexes", [](const ArrayController &c) { return indexesToArray(c.selectionIndexes()); },
            [](ArrayController &c, const Value &v) { c.setSelectionIndexes(indexesFromValue(v)); })
        .property(
            "selectionIndex", [](const ArrayController &c) { return c.selectionIndex(); },
            [](ArrayController &c, long long index) { c.setSelectionIndex(index); })
        .property(
            "selectedObjects", [](const ArrayController &c) { return c.selectedObjects(); },
            [](ArrayController &c, const Value &v) { c.setSelectedObjects(arrayOf(v)); })
        .property("selection", [](const ArrayController &c) { return Value(c.selection()); })
        .property("filterPredicate",
                  [](const ArrayController &c) {
                      return c.filterPredicate().isNull() ? QString() : c.filterPredicate().predicateFormat();
                  })
        .property("canAdd", &ArrayController::canAdd)
        .property("canRemove", &ArrayController::canRemove)
        .manualChangeNotification({"content", "selectionIndexes", "selectionIndex", "selectedObjects"});
}

ArrayController::ArrayController() : proxy_(make<SelectionProxy>(this)) { }

ArrayController::~ArrayController()
{
    contentObservation_.invalidate();
    proxy_->watched_.clear();
    proxy_->controller_ = nullptr;
}

void ArrayController::setContent(const Array &content)
{
    if (contentObject_) {
        // Content set directly ends the key-path binding.
        contentObservation_.invalidate();
        contentObject_.reset();
        contentKeyPath_.clear();
    }
    const Array keep = selectedObjects();
    willChangeValueForKey(u"content");
    content_ = content;
    didChangeValueForKey(u"content");
    arrange(preservesSelection_ ? &keep : nullptr);
}

void ArrayController::bindContent(Object *object, QStringView keyPath)
{
    contentObservation_.invalidate();
    contentPaused_ = false;
    contentChangedWhilePaused_ = false;
    contentObject_ = object;
    contentKeyPath_ = object ? keyPath.toString() : QString();
    // The members a removal takes, to take them out of the arrangement (nothing else is copied).
    if (object)
        contentObservation_ =
            object->observe(contentKeyPath_, ObservingOld | ObservingMembersOnly, [this](const Change &change) {
                if (writingContent_)
                    return;
                if (contentPaused_)
                    contentChangedWhilePaused_ = true;
                else
                    contentChanged(&change);
            });
    contentChanged();
}

void ArrayController::pauseContent()
{
    if (contentObject_)
        contentPaused_ = true;
}

bool ArrayController::resumeContent()
{
    if (!contentPaused_)
        return false;
    contentPaused_ = false;
    if (!std::exchange(contentChangedWhilePaused_, false))
        return false;
    contentChanged();
    return true;
}

void ArrayController::contentChanged(const Change *change)
{
    Array content = contentObject_ ? contentOf(contentObject_.get(), contentKeyPath_) : Array();
    if (change && change->kind == ChangeKind::Removal && takeRemoval(content, change->oldValue))
        return;
    const Array keep = selectedObjects();
    willChangeValueForKey(u"content");
    content_ = std::move(content);
    didChangeValueForKey(u"content");
    arrange(preservesSelection_ ? &keep : nullptr);
}

bool ArrayController::takeRemoval(Array &content, const Value &removed)
{
    // Only when the new content is the old one less exactly these objects (each once): the others
    // are arranged as they were, so they keep their order and the filter's verdict.
    const Array &leaving = removed.isSet() ? removed.toSet().values() : removed.toArray();
    if (leaving.empty() || !removed.isSet() || content.size() + leaving.size() != content_.size())
        return false;
    const Array &before = arrangedObjects();
    Array arranged;
    IndexSet selection;
    if (!content.empty()) {
        // The smaller side by address: the objects that leave, or those that stay.
        const bool byLeaving = leaving.size() <= content.size();
        std::unordered_set<const Object *> side;
        side.reserve(byLeaving ? leaving.size() : content.size());
        for (const Value &object : byLeaving ? leaving : content) {
            const Object *o = object.toObject();
            if (!o || !side.insert(o).second)
                return false;
        }
        arranged.reserve(before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            const Object *o = before[i].toObject();
            if (!o)
                return false;
            if ((side.count(o) != 0) == byLeaving)
                continue;
            if (preservesSelection_ && selection_.contains(i))
                selection.add(arranged.size());
            arranged.push_back(before[i]);
        }
    }
    willChangeValueForKey(u"content");
    content_ = std::move(content);
    didChangeValueForKey(u"content");
    installArrangement(std::move(arranged), std::move(selection));
    return true;
}

void ArrayController::setFilterPredicate(const Predicate &predicate)
{
    const Array keep = selectedObjects();
    willChangeValueForKey(u"filterPredicate");
    filterPredicate_ = predicate;
    didChangeValueForKey(u"filterPredicate");
    arrange(preservesSelection_ ? &keep : nullptr);
}

void ArrayController::setSortDescriptors(std::vector<SortDescriptor> descriptors)
{
    const Array keep = selectedObjects();
    const bool firstKeyOnly = putsKeyBefore(sortDescriptors_, descriptors);
    willChangeValueForKey(u"sortDescriptors");
    sortDescriptors_ = std::move(descriptors);
    didChangeValueForKey(u"sortDescriptors");
    if (!firstKeyOnly) {
        arrange(preservesSelection_ ? &keep : nullptr);
        return;
    }
    // The arranged objects are in the order of the keys after the new first one already: a stable
    // sort by that key alone puts them in the order of all of them, reading no other key.
    Array arranged = arrangedObjects();
    sortingByFirstKeyOnly_ = true;
    sortArrangedObjects(arranged);
    sortingByFirstKeyOnly_ = false;
    installArrangement(std::move(arranged), preservesSelection_ ? &keep : nullptr);
}

bool ArrayController::putsKeyBefore(const std::vector<SortDescriptor> &before, const std::vector<SortDescriptor> &after)
{
    if (after.empty() || after.front().key().isEmpty())
        return false;
    const SortDescriptor &first = after.front();
    std::size_t next = 1;
    for (const SortDescriptor &descriptor : before) {
        if (descriptor.key() == first.key()) {
            // Objects equal by the new first key are equal by this one only with the same comparison.
            if (descriptor.comparator() != first.comparator())
                return false;
            continue;
        }
        if (next == after.size() || !(after[next] == descriptor))
            return false;
        ++next;
    }
    return next == after.size();
}

void ArrayController::rearrangeObjects()
{
    const Array keep = selectedObjects();
    arrange(preservesSelection_ ? &keep : nullptr);
}

void ArrayController::announceSelection(const std::function<void()> &change)
{
    for (const QString &key : kSelectionKeys)
        willChangeValueForKey(key);
    change();
    proxy_->rewatch();
    for (auto it = kSelectionKeys.rbegin(); it != kSelectionKeys.rend(); ++it)
        didChangeValueForKey(*it);
}

void ArrayController::sortArrangedObjects(Array &objects) const
{
    if (sortingByFirstKeyOnly_)
        SortDescriptor::sortArray(objects, {sortDescriptors_.front()});
    else
        SortDescriptor::sortArray(objects, sortDescriptors_);
}

int ArrayController::compareArrangedObjects(const Value &a, const Value &b) const
{
    return SortDescriptor::compareObjects(a, b, sortDescriptors_);
}

void ArrayController::arrange(const Array *keepSelection)
{
    Array arranged;
    arranged.reserve(content_.size());
    for (const Value &object : content_)
        if (filterPredicate_.isNull() || filterPredicate_.evaluateWithObject(object))
            arranged.push_back(object);
    sortArrangedObjects(arranged);
    installArrangement(std::move(arranged), keepSelection);
}

void ArrayController::rearrangeObjects(const Array &changed)
{
    const auto passes = [this](const Value &object) {
        return filterPredicate_.isNull() || filterPredicate_.evaluateWithObject(object);
    };
    // The changed objects by identity (values that are no objects cannot be told apart: sort them all).
    std::unordered_map<const Object *, bool> arrangedNow; // → found among the arranged objects
    arrangedNow.reserve(changed.size());
    for (const Value &object : changed) {
        if (!object.toObject()) {
            rearrangeObjects();
            return;
        }
        arrangedNow.emplace(object.toObject(), false);
    }
    if (arrangedNow.empty())
        return;

    // Whether anything moves: a changed arranged object that fails the filter now or sits out of
    // order beside a neighbour (the rest was in order, so these pairs are the only ones to check), or
    // a changed content object that was filtered out and passes now.
    std::vector<bool> isChanged(arrangedObjects().size(), false);
    bool moves = false;
    for (std::size_t i = 0; i < arrangedObjects().size(); ++i) {
        auto it = arrangedNow.find(arrangedObjects()[i].toObject());
        if (it == arrangedNow.end())
            continue;
        if (it->second) {
            // The same object twice: only a sort can tell where each goes.
            rearrangeObjects();
            return;
        }
        it->second = true;
        isChanged[i] = true;
        moves = moves || !passes(arrangedObjects()[i]) ||
            (i > 0 && compareArrangedObjects(arrangedObjects()[i - 1], arrangedObjects()[i]) > 0) ||
            (i + 1 < arrangedObjects().size() &&
             compareArrangedObjects(arrangedObjects()[i], arrangedObjects()[i + 1]) > 0);
    }
    Array entering;
    if (std::any_of(arrangedNow.begin(), arrangedNow.end(), [](const auto &entry) { return !entry.second; })) {
        // Which of those not arranged are content objects: one pass over the content, each looked
        // up among the changed ones (a few objects of many rows, not a set of every row).
        std::unordered_set<const Object *> content;
        for (const Value &object : content_)
            if (const auto it = arrangedNow.find(object.toObject()); it != arrangedNow.end() && !it->second)
                content.insert(it->first);
        for (const Value &object : changed) {
            const auto it = arrangedNow.find(object.toObject());
            if (it->second || !content.count(it->first) || !passes(object))
                continue;
            it->second = true; // once, however often it is named
            entering.push_back(object);
        }
    }
    if (!moves && entering.empty())
        return;

    // Every changed object leaves; the others stay in order. The changed ones that pass the filter
    // come back in one merge, each after the objects it equals, as a stable sort leaves a late comer.
    const auto before = [this](const Value &a, const Value &b) { return compareArrangedObjects(a, b) < 0; };
    Array staying;
    staying.reserve(arrangedObjects().size());
    Array returning = std::move(entering);
    for (std::size_t i = 0; i < arrangedObjects().size(); ++i) {
        if (!isChanged[i])
            staying.push_back(arrangedObjects()[i]);
        else if (passes(arrangedObjects()[i]))
            returning.push_back(arrangedObjects()[i]);
    }
    std::stable_sort(returning.begin(), returning.end(), before);
    Array arranged;
    arranged.reserve(staying.size() + returning.size());
    std::merge(std::make_move_iterator(staying.begin()), std::make_move_iterator(staying.end()),
               std::make_move_iterator(returning.begin()), std::make_move_iterator(returning.end()),
               std::back_inserter(arranged), before);
    const Array keep = selectedObjects();
    installArrangement(std::move(arranged), preservesSelection_ ? &keep : nullptr);
}

void ArrayController::installArrangement(Array arranged, const Array *keepSelection)
{
    IndexSet selection;
    if (keepSelection && !arranged.empty())
        selection = firstIndexesOf(arranged, *keepSelection);
    installArrangement(std::move(arranged), std::move(selection));
}

void ArrayController::installArrangement(Array arranged, IndexSet selection)
{
    if (selection.isEmpty() && avoidsEmpty_ && !arranged.empty()) {
        // The nearest to where the selection was.
        const std::size_t previous = selection_.isEmpty() ? 0 : selection_.first();
        selection.add(std::min(previous, arranged.size() - 1));
    }

    // The selected objects may change even where the indexes stay: announce the selection too.
    willChangeValueForKey(u"arrangedObjects");
    for (const QString &key : kSelectionKeys)
        willChangeValueForKey(key);
    arranged_ = Value(std::move(arranged));
    selection_ = std::move(selection);
    proxy_->rewatch();
    for (auto it = kSelectionKeys.rbegin(); it != kSelectionKeys.rend(); ++it)
        didChangeValueForKey(*it);
    didChangeValueForKey(u"arrangedObjects");
}

bool ArrayController::setSelectionIndexes(const IndexSet &indexes)
{
    IndexSet valid;
    indexes.forEach([&](std::size_t i) {
        if (i < arrangedObjects().size())
            valid.add(i);
    });
    if (valid.isEmpty() && avoidsEmpty_ && !arrangedObjects().empty())
        valid.add(0);
    if (valid == selection_)
        return false;
    announceSelection([&] { selection_ = valid; });
    return true;
}

long long ArrayController::selectionIndex() const
{
    return selection_.isEmpty() ? -1 : static_cast<long long>(selection_.first());
}

bool ArrayController::setSelectionIndex(long long index)
{
    return setSelectionIndexes(index < 0 ? IndexSet() : IndexSet(static_cast<std::size_t>(index)));
}

Array ArrayController::selectedObjects() const
{
    Array out;
    selection_.forEach([&](std::size_t i) {
        if (i < arrangedObjects().size())
            out.push_back(arrangedObjects()[i]);
    });
    return out;
}

bool ArrayController::setSelectedObjects(const Array &objects)
{
    return setSelectionIndexes(firstIndexesOf(arrangedObjects(), objects));
}

Value ArrayController::newObject() const
{
    if (factory_)
        return factory_();
    return Value(Dictionary());
}

void ArrayController::replaceContent(const Array &content, const QString &actionName, const Array &selectAfter)
{
    const Array oldContent = content_;
    const Array oldSelection = selectedObjects();
    if (undoManager_) {
        Ref<ArrayController> self(this);
        undoManager_->registerUndo(this, [self, oldContent, actionName, oldSelection] {
            self->replaceContent(oldContent, actionName, oldSelection);
        });
        if (!actionName.isEmpty())
            undoManager_->setActionName(actionName);
    }
    willChangeValueForKey(u"content");
    if (contentObject_) {
        writingContent_ = true;
        contentObject_->setValueForKeyPath(Value(content), contentKeyPath_);
        writingContent_ = false;
        content_ = contentOf(contentObject_.get(), contentKeyPath_);
    } else {
        content_ = content;
    }
    didChangeValueForKey(u"content");
    arrange(&selectAfter);
}

void ArrayController::addObject(const Value &object) { addObjects(Array{object}); }

void ArrayController::addObjects(const Array &objects)
{
    Array content = content_;
    content.insert(content.end(), objects.begin(), objects.end());
    replaceContent(content, addActionName_, selectsInserted_ ? objects : selectedObjects());
}

void ArrayController::insertObjectAtArrangedObjectIndex(const Value &object, std::size_t index)
{
    Array content = content_;
    auto at = content.end();
    if (index < arrangedObjects().size())
        at = std::find(content.begin(), content.end(), arrangedObjects()[index]);
    content.insert(at, object);
    replaceContent(content, addActionName_, selectsInserted_ ? Array{object} : selectedObjects());
}

void ArrayController::removeObject(const Value &object) { removeObjects(Array{object}); }

void ArrayController::removeObjects(const Array &objects)
{
    Array content = content_;
    std::erase_if(content,
                  [&](const Value &v) { return std::find(objects.begin(), objects.end(), v) != objects.end(); });
    if (content.size() == content_.size())
        return;
    Array keep = selectedObjects();
    std::erase_if(keep, [&](const Value &v) { return std::find(objects.begin(), objects.end(), v) != objects.end(); });
    replaceContent(content, removeActionName_, keep);
}

void ArrayController::removeObjectsAtArrangedObjectIndexes(const IndexSet &indexes)
{
    // Each index removes the one content object it shows, not every equal one. Equal objects keep
    // their content order when arranged (filtering keeps it, sorting is stable), so the n-th equal
    // object of the arranged objects is the n-th equal object of the content that passes the filter.
    std::vector<bool> removed(content_.size(), false);
    bool any = false;
    indexes.forEach([&](std::size_t i) {
        if (i >= arrangedObjects().size())
            return;
        const Value &object = arrangedObjects()[i];
        std::size_t occurrence = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (arrangedObjects()[j] == object)
                ++occurrence;
        for (std::size_t c = 0; c < content_.size(); ++c) {
            if (!(content_[c] == object) ||
                !(filterPredicate_.isNull() || filterPredicate_.evaluateWithObject(content_[c])))
                continue;
            if (occurrence-- == 0) {
                removed[c] = true;
                any = true;
                break;
            }
        }
    });
    if (!any)
        return;
    Array content;
    content.reserve(content_.size());
    for (std::size_t c = 0; c < content_.size(); ++c)
        if (!removed[c])
            content.push_back(content_[c]);
    // What stays selected: the selected objects less the removed ones, one for one.
    Array keep;
    selection_.forEach([&](std::size_t i) {
        if (i < arrangedObjects().size() && !indexes.contains(i))
            keep.push_back(arrangedObjects()[i]);
    });
    replaceContent(content, removeActionName_, keep);
}

void ArrayController::add() { addObject(newObject()); }

void ArrayController::remove() { removeObjectsAtArrangedObjectIndexes(selection_); }

} // namespace kit
