#pragma once

// kit::ArrayController — arranges a content array for tables and detail fields: the content is an
// array given directly or the value of a key path of another object (followed as it changes); the
// arranged objects are the content that passes the filter predicate, in the order of the sort
// descriptors. The selection is kept by object: it stays on the same objects when the arrangement
// changes (a re-sort, a new filter, new content) as long as they remain arranged.
//
// Keys for key-value coding and observing: "content", "arrangedObjects", "selectionIndexes",
// "selectionIndex", "selectedObjects", "selection", "filterPredicate", "sortDescriptors",
// "canAdd", "canRemove". "selection" is a proxy: its keys answer the selected objects' common value,
// the no-selection marker when nothing is selected, or the multiple-values marker when they differ;
// setting one of its keys sets it on every selected object.
//
//     auto controller = kit::make<kit::ArrayController>();
//     controller->bindContent(portfolio.get(), u"transactions");
//     controller->setSortDescriptors({kit::SortDescriptor(u"date"_s, false)});
//     kit::bind(amountField, kit::ValueBinding, controller.get(), u"selection.amount");
//
// With an undo manager, add and remove register their undo under the action names given.

#include "kit/IndexSet.h"
#include "kit/KeyValueObserving.h"
#include "kit/Object.h"
#include "kit/Predicate.h"
#include "kit/SortDescriptor.h"
#include "kit/Value.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kit {

class UndoManager;
class ArrayController;

// The object behind an array controller's "selection" key.
class SelectionProxy final : public Object
{
    KIT_OBJECT(SelectionProxy)
public:
    explicit SelectionProxy(ArrayController *controller) : controller_(controller) { }
    ~SelectionProxy() override;

    Value valueForUndefinedKey(QStringView key) const override;
    bool setValueForUndefinedKey(const Value &value, QStringView key, QString *error) override;

private:
    friend class ArrayController;
    // Follows the key on every selected object so that the proxy announces its changes.
    void watch(const QString &key) const;
    void rewatch();

    ArrayController *controller_;
    mutable std::map<QString, std::vector<Observation>> watched_;
};

class ArrayController : public Object
{
    KIT_OBJECT(ArrayController)
public:
    ArrayController();
    ~ArrayController() override;

    // ---- Content ----
    Array content() const { return content_; }
    void setContent(const Array &content);
    // Takes the content from object's key path, following its changes; edits (add, remove) are
    // written back to that key path. Null unbinds.
    void bindContent(Object *object, QStringView keyPath);
    // A bound controller that is not shown (a hidden tab) stops following its content and keeps its
    // arrangement: a change of the content meanwhile is only noted, and resumeContent() takes the
    // content again then (and only then), so that showing it again after nothing changed costs
    // nothing. Pausing an unbound or paused controller does nothing.
    void pauseContent();
    bool contentPaused() const { return contentPaused_; }
    // Whether the content was taken again (it changed while paused).
    bool resumeContent();
    Object *contentObject() const { return contentObject_.get(); }
    const QString &contentKeyPath() const { return contentKeyPath_; }

    // ---- Arrangement ----
    const Predicate &filterPredicate() const { return filterPredicate_; }
    void setFilterPredicate(const Predicate &predicate);
    const std::vector<SortDescriptor> &sortDescriptors() const { return sortDescriptors_; }
    // New descriptors that put a key before the current ones (a click on a column's header: that
    // column's key first, then the others as they were) sort the arranged objects by that key alone,
    // since they are in the order of the others already. That holds while the arrangement follows
    // its objects' values (rearrangeObjects after changes the controller cannot see); any other
    // descriptors arrange the content again.
    void setSortDescriptors(std::vector<SortDescriptor> descriptors);
    const Array &arrangedObjects() const { return arranged_.toArray(); }
    // The same, as the array value the observers of "arrangedObjects" share.
    const Value &arrangedObjectsValue() const { return arranged_; }
    // Arranges the content again (after a change the controller cannot see, such as a sort key).
    void rearrangeObjects();
    // The same after a change of only these objects (values the filter or the sort looks at): each
    // content object among them that is now out of place, or whose passing the filter changed, goes
    // where the filter and the sort put it, and the others keep their places. Costs a pass over the
    // arranged objects and a sort of the changed ones, not a sort of them all, so that a table of many
    // rows follows an edit at once.
    // Objects that are not content objects are passed over; nothing is announced when nothing moved.
    void rearrangeObjects(const Array &changed);

    // ---- Selection ----
    const IndexSet &selectionIndexes() const { return selection_; }
    // Indexes beyond the arranged objects are dropped. False when nothing changed.
    bool setSelectionIndexes(const IndexSet &indexes);
    // The first selected index, or -1.
    long long selectionIndex() const;
    bool setSelectionIndex(long long index);
    Array selectedObjects() const;
    bool setSelectedObjects(const Array &objects);
    Ref<SelectionProxy> selection() const { return proxy_; }
    // Defaults as the platform's: the selection is kept across rearrangement, inserted objects are
    // selected, and an empty selection is avoided while there are arranged objects.
    bool preservesSelection() const { return preservesSelection_; }
    void setPreservesSelection(bool flag) { preservesSelection_ = flag; }
    bool selectsInsertedObjects() const { return selectsInserted_; }
    void setSelectsInsertedObjects(bool flag) { selectsInserted_ = flag; }
    bool avoidsEmptySelection() const { return avoidsEmpty_; }
    void setAvoidsEmptySelection(bool flag) { avoidsEmpty_ = flag; }

    // ---- Editing ----
    // Makes the object that add inserts (default: a new object of the class set by setObjectClass,
    // else an empty dictionary).
    void setNewObjectFactory(std::function<Value()> factory) { factory_ = std::move(factory); }
    Value newObject() const;
    bool canAdd() const { return true; }
    bool canRemove() const { return !selection_.isEmpty(); }
    // Appends the object to the content (selected when selectsInsertedObjects).
    void addObject(const Value &object);
    void addObjects(const Array &objects);
    void insertObjectAtArrangedObjectIndex(const Value &object, std::size_t index);
    // Removes every content object equal to the object (to one of the objects).
    void removeObject(const Value &object);
    void removeObjects(const Array &objects);
    // Removes the one content object each index of the arranged objects shows, equal ones elsewhere
    // staying.
    void removeObjectAtArrangedObjectIndex(std::size_t index) { removeObjectsAtArrangedObjectIndexes(IndexSet(index)); }
    void removeObjectsAtArrangedObjectIndexes(const IndexSet &indexes);
    // The actions of buttons: add: makes a new object and adds it; remove: removes the selected rows.
    void add();
    void remove();

    void setUndoManager(UndoManager *undoManager) { undoManager_ = undoManager; }
    UndoManager *undoManager() const { return undoManager_; }
    // The undo action names of add and remove ("Add" and "Remove" unless set).
    void setAddActionName(const QString &name) { addActionName_ = name; }
    void setRemoveActionName(const QString &name) { removeActionName_ = name; }
    const QString &addActionName() const { return addActionName_; }
    const QString &removeActionName() const { return removeActionName_; }

protected:
    // Puts the objects that passed the filter in order; the default sorts them by the sort
    // descriptors (by the first alone when only it was put before the others, the objects given in
    // the order of the others). Subclasses that compare otherwise override it (it must not change
    // the content); an override sorts by every descriptor, the objects given in any order.
    virtual void sortArrangedObjects(Array &objects) const;
    // -1, 0 or 1: the order of two objects as sortArrangedObjects puts them (the default: by the sort
    // descriptors). A subclass that sorts otherwise compares otherwise too.
    virtual int compareArrangedObjects(const Value &a, const Value &b) const;

private:
    friend class SelectionProxy;
    // The content taken again from the bound key path. A removal of members (the change's old
    // value) takes them out of the arrangement, the rest kept in place, instead of arranging again.
    void contentChanged(const Change *change = nullptr);
    bool takeRemoval(Array &content, const Value &removed);
    // Writes a new content (to the bound key path, or our own), with undo under the name.
    void replaceContent(const Array &content, const QString &actionName, const Array &selectAfter);
    void arrange(const Array *keepSelection);
    // Whether `after` is a key followed by `before` less that key (compared the same way): the
    // objects in the order of `before`, sorted stably by that key alone, are in the order of `after`.
    static bool putsKeyBefore(const std::vector<SortDescriptor> &before, const std::vector<SortDescriptor> &after);
    // Installs a new arrangement, the selection kept on the objects given (when given), and announces it.
    void installArrangement(Array arranged, const Array *keepSelection);
    void installArrangement(Array arranged, IndexSet selection);
    void setSelectionQuietly(const IndexSet &indexes);
    void announceSelection(const std::function<void()> &change);

    Array content_;
    Ref<Object> contentObject_;
    QString contentKeyPath_;
    Observation contentObservation_;
    Predicate filterPredicate_;
    std::vector<SortDescriptor> sortDescriptors_;
    // An array, shared with the observers of "arrangedObjects" and replaced whole, never changed.
    Value arranged_{Array()};
    IndexSet selection_;
    Ref<SelectionProxy> proxy_;
    std::function<Value()> factory_;
    UndoManager *undoManager_ = nullptr;
    QString addActionName_ = QStringLiteral("Add");
    QString removeActionName_ = QStringLiteral("Remove");
    bool preservesSelection_ = true;
    bool selectsInserted_ = true;
    bool avoidsEmpty_ = true;
    bool writingContent_ = false;
    bool sortingByFirstKeyOnly_ = false;
    bool contentPaused_ = false;
    bool contentChangedWhilePaused_ = false;
};

} // namespace kit
