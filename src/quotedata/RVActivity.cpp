/*
 * Lets observers follow running activities: an activity announces changes to its title, status
 * text and done flag, and one shared manager keeps the ordered list and announces insertions and
 * removals by index. Marking an activity done does not take it off the list; that needs a call to
 * removeActivity().
 */
#include "RVActivity.h"

#include "kit/Assert.h"
#include "foundation/RVLog.h"
#include "kit/IndexSet.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>

KIT_CLASS(RVActivity, kit::Object)
{
    cls.property("title", &RVActivity::title, &RVActivity::setTitle)
        .property("statusText", &RVActivity::statusText, &RVActivity::setStatusText)
        .property("isDone", &RVActivity::isDone, &RVActivity::setIsDone)
        .automaticChangeNotification({});
}

RVActivity::RVActivity(const QString &title, const QString &statusText) : title_(title), statusText_(statusText) { }

RVActivity::~RVActivity() = default;

// Like the other two setters, assigns inside the change announcement and does not first compare
// with the old value.
void RVActivity::setStatusText(const QString &statusText)
{
    changeValueForKey(u"statusText", [&] { statusText_ = statusText; });
}

void RVActivity::setTitle(const QString &title)
{
    changeValueForKey(u"title", [&] { title_ = title; });
}

void RVActivity::setIsDone(bool done)
{
    changeValueForKey(u"isDone", [&] { isDone_ = done; });
}

KIT_CLASS(RVActivityManager, kit::Object)
{
    cls.property("activities", &RVActivityManager::activities).automaticChangeNotification({});
}

namespace { } // namespace

RVActivityManager::RVActivityManager() = default;
RVActivityManager::~RVActivityManager() = default;

RVActivityManager &RVActivityManager::sharedInstance()
{
    // The singleton is never destroyed: the reference held here keeps it for the whole run.
    static RVActivityManager *manager = [] {
        auto *m = new RVActivityManager;
        m->retain();
        return m;
    }();
    return *manager;
}

void RVActivityManager::addActivity(RVActivity *activity)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!activity)
        return;
    // Identity decides what counts as a duplicate: two activities may share a title, but the same
    // object is listed once.
    const auto found = std::find_if(activities_.begin(), activities_.end(),
                                    [activity](const kit::Ref<RVActivity> &a) { return a.get() == activity; });
    if (found != activities_.end()) {
        RVLog("%s:%d Activity with title %@ already added to activity manager.", __func__, __LINE__, activity->title());
        return;
    }
    // The index is taken before the push, when the size equals the new element's position: with 3
    // listed, it is 3.
    const kit::IndexSet at(activities_.size());
    willChange(kit::ChangeKind::Insertion, at, u"activities");
    activities_.push_back(kit::Ref<RVActivity>(activity));
    didChange(kit::ChangeKind::Insertion, at, u"activities");
}

void RVActivityManager::removeActivity(RVActivity *activity)
{
    KIT_ASSERT_MAIN_THREAD();
    const auto found = std::find_if(activities_.begin(), activities_.end(),
                                    [activity](const kit::Ref<RVActivity> &a) { return a.get() == activity; });
    // Null also ends here, since addActivity() never lets it into the list.
    if (found == activities_.end())
        return;
    const kit::IndexSet at(static_cast<std::size_t>(found - activities_.begin()));
    willChange(kit::ChangeKind::Removal, at, u"activities");
    // The list may hold the last reference, so this one keeps the activity alive until observers
    // have been told of its removal.
    const kit::Ref<RVActivity> keep = *found;
    activities_.erase(found);
    didChange(kit::ChangeKind::Removal, at, u"activities");
}
