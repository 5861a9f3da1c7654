#pragma once

// RVActivityPanel — the small floating window that lists the running background activities (quote
// updates, history downloads, backups), each with its title and status text, as the shared
// RVActivityManager keeps them. Made on the first "Activity" command and kept for the run; closing
// only hides it. Its frame is kept between runs under "Window Frame Activity Panel"; it cannot be made
// smaller than 330 × 200.
//
// RVActivitiesViewController — the list itself: one row per activity, following the manager's
// "activities" and every activity's "title" and "statusText".
//
// Main thread only.

#include "gui/RVViewController.h"
#include "gui/RVWindowController.h"

#include "kit/KeyValueObserving.h"

#include <QPointer>

#include <vector>

#include <QTreeWidget>
class RVActivityManager;

class RVActivitiesViewController : public RVViewController
{
    KIT_OBJECT(RVActivitiesViewController)

public:
    RVActivitiesViewController();
    ~RVActivitiesViewController() override;

    static RVActivityManager &activityManager();

    // The list shown (built with the view).
    QTreeWidget *listView() const { return list_; }

protected:
    QWidget *loadView() override;
    void willCleanUp() override;

private:
    void reload();

    QPointer<QTreeWidget> list_;
    kit::Observation activitiesObservation_;
    std::vector<kit::Observation> itemObservations_;
};

class RVActivityPanel : public RVWindowController
{
    KIT_OBJECT(RVActivityPanel)

public:
    // Builds the window and shows it.
    RVActivityPanel();
    ~RVActivityPanel() override;

    RVActivitiesViewController *activitiesViewController() const { return activitiesViewController_.get(); }
    void showWindow();
    bool isWindowVisible() const;
    void windowWillClose() override;

    static const QString frameAutosaveName;

private:
    void saveFrame();
    bool restoreFrame();

    kit::Ref<RVActivitiesViewController> activitiesViewController_;
    std::unique_ptr<QWidget> panel_;
};
