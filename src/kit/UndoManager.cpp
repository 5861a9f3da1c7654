/*
 * Records closures into groups and runs them back in reverse to undo or redo. Registrations go to
 * the innermost group in open_; closing an inner group merges it into its parent, and closing the
 * outermost one moves it to undoStack_ or redoStack_. Which stack that is depends on undoing_, so
 * perform() collects what the running actions register as the opposite step. Listeners hear of
 * these steps through notify(), in part before the state changes, so that they can still register
 * pending work.
 */
#include "UndoManager.h"

#include "Assert.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <climits>

namespace kit {

// Ids start at 1, which leaves 0 for openGroupId() to mean that no group is open. The counter is
// shared by managers on different threads, hence atomic; relaxed order is enough because only
// uniqueness matters.
std::uint64_t UndoManager::nextGroupId()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

UndoManager::UndoManager() : alive_(std::make_shared<bool>(true)) { }

UndoManager::~UndoManager() = default;

void UndoManager::notify(Event event)
{
    if (listeners_.empty())
        return;
    // Iterates over a copy because a listener may add or remove listeners. The lookup below skips
    // one that was removed earlier in the same round; one added meanwhile first hears the next
    // event.
    const auto listeners = listeners_;
    for (const auto &[id, listener] : listeners) {
        if (std::any_of(listeners_.begin(), listeners_.end(),
                        [id = id](const auto &entry) { return entry.first == id; }))
            listener(event);
    }
}

int UndoManager::addListener(Listener listener)
{
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void UndoManager::removeListener(int id)
{
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto &entry) { return entry.first == id; }),
        listeners_.end());
}

// --- grouping ------------------------------------------------------------------------------------

int UndoManager::groupingLevel() const { return static_cast<int>(open_.size()); }

void UndoManager::setGroupsByEvent(bool groupsByEvent) { groupsByEvent_ = groupsByEvent; }

void UndoManager::beginUndoGrouping()
{
    KIT_ASSERT_MAIN_THREAD();
    // Sent before the push, so that what listeners register now stays outside the new group.
    notify(Event::Checkpoint);
    open_.push_back(std::make_unique<Group>());
    notify(Event::DidOpenGroup);
}

void UndoManager::endUndoGrouping()
{
    KIT_ASSERT_MAIN_THREAD();
    if (open_.empty()) {
        qWarning("UndoManager::endUndoGrouping: no undo group is open");
        return;
    }
    // Both events go out while the group is still open, so late registrations by listeners still
    // land in it.
    notify(Event::Checkpoint);
    notify(Event::WillCloseGroup);
    closeGroup();
}

// Needs at least one open group and sends no events. An inner group's actions are appended in
// order and its name and id are dropped: parent [a] and inner [b, c] become [a, b, c].
void UndoManager::closeGroup()
{
    std::unique_ptr<Group> group = std::move(open_.back());
    open_.pop_back();
    if (open_.empty())
        eventGroupOpen_ = false;
    if (!open_.empty()) {
        Group &parent = *open_.back();
        for (Action &action : group->actions)
            parent.actions.push_back(std::move(action));
        return;
    }
    pushTopLevel(std::move(group));
}

void UndoManager::pushTopLevel(std::unique_ptr<Group> group)
{
    if (group->actions.empty())
        return; // nothing to undo: no menu entry that does nothing
    // A group closed during redo goes on to undoStack_, like an ordinary one. The redo stack has
    // no limit of its own.
    if (undoing_) {
        redoStack_.push_back(std::move(group));
        return;
    }
    undoStack_.push_back(std::move(group));
    // Drops the oldest groups: with 4 groups and a limit of 3, the first is erased.
    if (levelsOfUndo_ > 0 && static_cast<int>(undoStack_.size()) > levelsOfUndo_)
        undoStack_.erase(undoStack_.begin(), undoStack_.end() - levelsOfUndo_);
}

void UndoManager::scheduleEventGroupEnd()
{
    std::weak_ptr<bool> alive = alive_;
    RunLoop::current().performNextPass(
        [this, alive] {
            // The weak pointer is tested first because the manager may be gone by now, and then no
            // member may be read. A cleared flag means that the group was closed earlier, for
            // instance by undo().
            if (alive.expired() || !eventGroupOpen_)
                return;
            if (open_.size() == 1)
                endUndoGrouping();
            else
                scheduleEventGroupEnd(); // explicit groups still open inside: close it after them
        },
        INT_MAX, RunLoopMode::Common);
}

// --- registration --------------------------------------------------------------------------------

void UndoManager::disableUndoRegistration() { ++disableCount_; }

void UndoManager::enableUndoRegistration()
{
    // The counter must not go below zero, since registration counts as enabled only at exactly 0.
    if (disableCount_ == 0) {
        qWarning("UndoManager::enableUndoRegistration: registration is not disabled");
        return;
    }
    --disableCount_;
}

void UndoManager::registerUndo(const void *target, Closure action)
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(action != nullptr);
    // Comes before the redo stack is cleared, so a registration that is switched off leaves redo
    // intact.
    if (!isUndoRegistrationEnabled())
        return;
    if (!undoing_ && !redoing_)
        redoStack_.clear();
    if (open_.empty()) {
        if (groupsByEvent_) {
            beginUndoGrouping();
            eventGroupOpen_ = true;
            scheduleEventGroupEnd();
        } else {
            // No group to put it in: it becomes a group of its own rather than being lost.
            auto group = std::make_unique<Group>();
            group->actions.push_back({target, std::move(action)});
            pushTopLevel(std::move(group));
            return;
        }
    }
    open_.back()->actions.push_back({target, std::move(action)});
}

// The pointer leads into the group's vector, so it must be used at once: a later registration may
// move the storage.
Closure *UndoManager::lastRegisteredAction(const void *target)
{
    if (!isUndoRegistrationEnabled() || open_.empty())
        return nullptr;
    std::vector<Action> &actions = open_.back()->actions;
    if (actions.empty() || actions.back().target != target)
        return nullptr;
    if (!undoing_ && !redoing_)
        redoStack_.clear(); // as a registration does
    return &actions.back().closure;
}

void UndoManager::removeAllActions()
{
    undoStack_.clear();
    redoStack_.clear();
    // Open groups are emptied but stay open, so that pending endUndoGrouping() calls still match.
    // The new id tells holders of the old one that the action they relied on is gone.
    for (auto &group : open_) {
        group->actions.clear();
        group->id = nextGroupId();
    }
    disableCount_ = 0;
}

// A null target matches the actions registered without one. Open groups get a new id even when
// nothing was stripped from them.
void UndoManager::removeAllActionsWithTarget(const void *target)
{
    auto strip = [target](Group &group) {
        auto &actions = group.actions;
        actions.erase(
            std::remove_if(actions.begin(), actions.end(), [target](const Action &a) { return a.target == target; }),
            actions.end());
    };
    for (auto *stack : {&undoStack_, &redoStack_}) {
        for (auto &group : *stack)
            strip(*group);
        stack->erase(std::remove_if(stack->begin(), stack->end(), [](const auto &g) { return g->actions.empty(); }),
                     stack->end());
    }
    for (auto &group : open_) {
        strip(*group);
        group->id = nextGroupId();
    }
}

// --- undo and redo -------------------------------------------------------------------------------

bool UndoManager::canUndo() const
{
    if (!undoStack_.empty())
        return true;
    // Actions in an open group count too, because undo() closes a sole open group first.
    return std::any_of(open_.begin(), open_.end(), [](const auto &g) { return !g->actions.empty(); });
}

bool UndoManager::canRedo() const { return !redoStack_.empty(); }

void UndoManager::undo()
{
    KIT_ASSERT_MAIN_THREAD();
    // Goes by the number of open groups, not by eventGroupOpen_, so a single group opened
    // explicitly is closed as well.
    if (open_.size() == 1)
        endUndoGrouping();
    if (!open_.empty()) {
        qWarning("UndoManager::undo: %d undo groups are still open", static_cast<int>(open_.size()));
        return;
    }
    undoNestedGroup();
}

void UndoManager::undoNestedGroup()
{
    if (!open_.empty()) {
        qWarning("UndoManager::undoNestedGroup: undo groups are still open");
        return;
    }
    perform(undoStack_, true);
}

void UndoManager::undoForGood()
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t redoable = redoStack_.size();
    undo();
    // Pops only what this undo added: 2 redo groups before and 3 after means one to drop. If the
    // undone actions registered nothing, the count stays at 2 and the older redo groups survive.
    if (redoStack_.size() == redoable + 1) {
        redoStack_.pop_back();
        notify(Event::Checkpoint);
    }
}

void UndoManager::redo()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!open_.empty()) {
        qWarning("UndoManager::redo: undo groups are still open");
        return;
    }
    perform(redoStack_, false);
}

void UndoManager::perform(std::vector<std::unique_ptr<Group>> &from, bool undoing)
{
    // An action that calls undo or redo while one is running has no effect here.
    if (from.empty() || undoing_ || redoing_)
        return;
    notify(Event::Checkpoint);
    notify(undoing ? Event::WillUndo : Event::WillRedo);
    // Taken off the stack before it runs, so actions that change or clear the stacks cannot
    // disturb the loop below.
    std::unique_ptr<Group> group = std::move(from.back());
    from.pop_back();
    (undoing ? undoing_ : redoing_) = true;
    // What the actions register is collected into one group of the other direction.
    beginUndoGrouping();
    open_.front()->actionName = group->actionName;
    try {
        // Actions [a, b, c] run as c, b, a. Their inverses are recorded in that order, so the
        // opposite step runs them from a's to c's.
        for (auto it = group->actions.rbegin(); it != group->actions.rend(); ++it)
            it->closure();
    } catch (...) {
        // Closes the groups while the flag is still set, so the inverses registered so far reach
        // the proper stack. The group being performed is not put back.
        while (!open_.empty())
            closeGroup();
        undoing_ = redoing_ = false;
        throw;
    }
    // Must come before the flag is reset, because pushTopLevel() chooses the stack by it.
    endUndoGrouping();
    while (!open_.empty()) // an action that left its own group open
        closeGroup();
    (undoing ? undoing_ : redoing_) = false;
    notify(undoing ? Event::DidUndo : Event::DidRedo);
}

// --- names ---------------------------------------------------------------------------------------

void UndoManager::setActionName(const QString &name)
{
    // Names the outermost group, since an inner group's name is lost when it closes.
    if (!open_.empty())
        open_.front()->actionName = name;
    else if (!undoStack_.empty())
        undoStack_.back()->actionName = name;
}

QString UndoManager::undoActionName() const
{
    if (!open_.empty() && !open_.front()->actions.empty())
        return open_.front()->actionName;
    return undoStack_.empty() ? QString() : undoStack_.back()->actionName;
}

QString UndoManager::redoActionName() const { return redoStack_.empty() ? QString() : redoStack_.back()->actionName; }

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void UndoManager::setLevelsOfUndo(int levels)
{
    // A negative limit becomes 0, which means no limit. A lower limit takes effect at once: 5
    // groups cut to 2 lose the oldest 3.
    levelsOfUndo_ = std::max(0, levels);
    if (levelsOfUndo_ > 0 && static_cast<int>(undoStack_.size()) > levelsOfUndo_)
        undoStack_.erase(undoStack_.begin(), undoStack_.end() - levelsOfUndo_);
}

} // namespace kit
