#pragma once

// RVSidebarNewsDetailsController — the sidebar's News pane ("news"): for the instrument of the one
// selected row (an instrument, or a position's instrument) one box per news feed of the instrument,
// in title order, and under them the "Add News Feed" pull-down with the predefined feeds and
// "Add Custom Feed…". A predefined feed is enabled only when its address can be made for the
// instrument; picking it adds the feed at once. The boxes are made anew on every change of the
// selection and of the instrument's feeds while the pane is active.
//
// Actions: "addNewsFeed:", "addPredefinedFeed:", "showHiddenEntries:", "hideCheckedEntries:" and
// "dummyActionForNewsFeedSubmenu:" (an item elsewhere that carries the feed menu as its submenu, made
// anew each time the item is validated).
//
// Main thread only.

#include "portfolio/sidebar/RVSidebarDetailsController.h"

#include "kit/KeyValueObserving.h"

#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include "gui/RVVerticalLayoutView.h"

#include <vector>

class RVInstrument;
class RVNewsFeedViewController;

class RVSidebarNewsDetailsController : public RVSidebarDetailsController
{
    KIT_OBJECT(RVSidebarNewsDetailsController)

public:
    RVSidebarNewsDetailsController();
    ~RVSidebarNewsDetailsController() override;

    RVInstrument *selectedInstrument() const { return selectedInstrument_.get(); }
    void setSelectedInstrument(RVInstrument *instrument);

    bool isApplicableToSelectedObjects(const kit::Array &objects) const override;
    RVDetailView *makeDetailView() override;
    void selectionDidChange() override;

    void addNewsFeed();
    // Adds the feed of a feeds-list element (the sender's represented object) to the selected instrument.
    void addPredefinedFeed(const kit::Value &element);
    void showHiddenEntries();
    void hideCheckedEntries();

    const std::vector<kit::Ref<RVNewsFeedViewController>> &newsFeedViewControllers() const
    {
        return newsFeedViewControllers_;
    }
    RVVerticalLayoutView *newsFeedContainerView() const { return newsFeedContainerView_; }
    QPushButton *addFeedButton() const { return addFeedButton_; }

protected:
    void willActivate() override;
    void willDeactivate() override;

private:
    void updateSelectedInstrument();
    void addNewsFeedViews();
    void removeNewsFeedViews();
    void rebuildNewsFeedViews();
    bool validatePredefinedFeed(const kit::Value &element) const;

    std::vector<kit::Ref<RVNewsFeedViewController>> newsFeedViewControllers_;
    QPointer<RVVerticalLayoutView> newsFeedContainerView_;
    QPointer<QPushButton> addFeedButton_;
    QPointer<QMenu> feedMenu_;
    kit::Ref<RVInstrument> selectedInstrument_;
    kit::Observation feedsObservation_;
};
