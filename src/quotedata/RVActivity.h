#pragma once

// RVActivity — a titled unit of background work with a one-line status, shown in the activity panel
// while it is listed by RVActivityManager. RVActivityManager — the one list of running activities,
// observable under "activities" as an ordered to-many key. Activities are added, removed and changed
// on the main thread only.

#include "kit/Class.h"
#include "kit/Object.h"

#include <QString>

#include <vector>

class RVActivity : public kit::Object
{
    KIT_OBJECT(RVActivity)
public:
    RVActivity(const QString &title, const QString &statusText);
    ~RVActivity() override;

    QString statusText() const { return statusText_; }
    void setStatusText(const QString &statusText);
    QString title() const { return title_; }
    void setTitle(const QString &title);
    bool isDone() const { return isDone_; }
    void setIsDone(bool done);

private:
    QString title_;
    QString statusText_;
    bool isDone_ = false;
};

class RVActivityManager : public kit::Object
{
    KIT_OBJECT(RVActivityManager)
public:
    static RVActivityManager &sharedInstance();

    // Appends the activity (announced as an insertion at its index); an activity already listed is
    // not added again and the attempt is logged.
    void addActivity(RVActivity *activity);
    // Removes the very activity when it is listed (announced as a removal at its index).
    void removeActivity(RVActivity *activity);
    std::vector<kit::Ref<RVActivity>> activities() const { return activities_; }

private:
    RVActivityManager();
    ~RVActivityManager() override;

    std::vector<kit::Ref<RVActivity>> activities_;
};
