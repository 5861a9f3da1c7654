#pragma once

// An undo manager with the classic semantics:
//  - actions are closures registered with an optional target; they are recorded into undo groups,
//    and groups nest (a closed inner group becomes part of its outer group);
//  - with groupsByEvent (the default) a registration made while no group is open opens a group that
//    closes by itself at the next pass of the thread's run loop;
//  - undo performs the last group's actions in reverse order; what the actions register while they
//    run is recorded as one redo group (and redo's registrations as one undo group);
//  - a new registration that is neither undo nor redo clears the redo stack;
//  - registration is off while a nesting counter (disable/enable) is above zero;
//  - each top-level group has an action name, carried over between undo and redo;
//  - an empty group leaves nothing on the stacks.
// An undo manager belongs to one thread.

#include "RunLoop.h"

#include <QString>

#include <cstdint>

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class UndoManager
{
public:
    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    // Grouping.
    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const;
    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool groupsByEvent);

    // Registration switch (a nesting counter).
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return disableCount_ == 0; }

    // Registers an action; the target only names it for removeAllActionsWithTarget.
    void registerUndo(const void *target, Closure action);
    void registerUndo(Closure action) { registerUndo(nullptr, std::move(action)); }
    // The action registered last, when `target` registered it and a registration now would go
    // right after it into the same open group; null otherwise. Whoever registers many small actions
    // may add to its last one instead of registering another.
    Closure *lastRegisteredAction(const void *target);
    void removeAllActions();
    void removeAllActionsWithTarget(const void *target);

    // Undo and redo. undo closes a group that groupsByEvent opened; with explicit groups still open
    // it does nothing and warns.
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void undoNestedGroup();
    void redo();
    // Undoes the last group for good, as an operation cancelled half-way is taken back: what it
    // took back is not offered to redo.
    void undoForGood();
    // The top-level group now open, as a number no other group of any manager ever had; 0 when none
    // is open. It changes when the group's actions are removed. Undo takes back a top-level group
    // only as a whole, so whoever registered an action in it that will take back everything about a
    // thing (such as a new object) may leave that thing's later changes in the same group unregistered.
    std::uint64_t openGroupId() const { return open_.empty() ? 0 : open_.front()->id; }
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }

    // Action names: setActionName names the open top-level group, or the last undo group when
    // none is open.
    void setActionName(const QString &name);
    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo" or "Undo <name>", "Redo" or "Redo <name>" (English; the interface localizes).
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    // At most this many undo groups are kept (0: no limit).
    void setLevelsOfUndo(int levels);
    int levelsOfUndo() const { return levelsOfUndo_; }

    // Change events, for stores that must settle pending changes before an undo and for menus.
    enum class Event { Checkpoint, DidOpenGroup, WillCloseGroup, WillUndo, DidUndo, WillRedo, DidRedo };
    using Listener = std::function<void(Event)>;
    int addListener(Listener listener);
    void removeListener(int id);

private:
    struct Action
    {
        const void *target;
        Closure closure;
    };
    struct Group
    {
        std::vector<Action> actions;
        QString actionName;
        std::uint64_t id = nextGroupId();
    };
    static std::uint64_t nextGroupId();

    void notify(Event event);
    void closeGroup();
    void pushTopLevel(std::unique_ptr<Group> group);
    void perform(std::vector<std::unique_ptr<Group>> &from, bool undoing);
    void scheduleEventGroupEnd();

    std::vector<std::unique_ptr<Group>> undoStack_;
    std::vector<std::unique_ptr<Group>> redoStack_;
    std::vector<std::unique_ptr<Group>> open_; // open groups, outermost first
    bool eventGroupOpen_ = false; // open_[0] was opened by groupsByEvent
    bool groupsByEvent_ = true;
    bool undoing_ = false;
    bool redoing_ = false;
    int disableCount_ = 0;
    int levelsOfUndo_ = 0;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 1;
    std::shared_ptr<bool> alive_;
};

} // namespace kit
