#pragma once

// RVNewsFeedViewController — the box of one news feed in the News pane: a header with the feed's title,
// a disclosure button that folds the box, and the buttons to delete, configure and refresh the feed
// (shown while the mouse is over the header or one of them has the keyboard focus; hidden they stay
// in the Tab chain and on the accessibility bus, only transparent); under it the entries that are unread and not older than
// the user default "NewsEntryMaxAge" (seconds; 0 or absent: any age), newest first, entries without a
// date last. With no entry to show, one grey line says why: the feed's last error, else that there is
// no recent news. Entries are 4 points apart; the box's height follows them.
//
// A folded box stays folded across launches: the identifiers of folded feeds are kept in the user
// default "FeedsHidden". Deleting asks first unless "SuppressDeleteFeedWarning" is set.
//
// The represented object is an RVNewsFeed. The box follows the feed's entries until shutdown(), which
// the pane sends before it drops the box.
//
// Every entry shown is laid out, but its view is made only when its place comes within sight of the
// enclosing scroll view (or window), or a little above or below it; the heights of the others are
// measured from their texts. Views once made are kept for the life of the box.
//
// Main thread only.

#include "gui/RVViewController.h"

#include "kit/KeyValueObserving.h"
#include "kit/Object.h"

#include <QPointer>
#include <QLabel>
#include <QToolButton>
#include "gui/RVBorderView.h"
#include "gui/RVSimpleView.h"

#include <QRect>

#include <cstddef>
#include <map>
#include <vector>

class RVFeedEntry;
class RVNewsEntryViewController;
class RVNewsFeed;
class RVNewsFeedBoxView;

class RVNewsFeedViewController : public RVViewController
{
    KIT_OBJECT(RVNewsFeedViewController)

public:
    static constexpr int kHeaderHeight = 22;
    static constexpr int kEntrySpacing = 4;
    static constexpr int kNoNewsHeight = 18;

    RVNewsFeedViewController();
    ~RVNewsFeedViewController() override;

    void setRepresentedObject(const kit::Value &object) override;
    RVNewsFeed *feed() const { return feed_.get(); }

    // The width the view is made with (before it is first asked for); later the view's own.
    void setInitialWidth(int width) { initialWidth_ = width; }

    // Ends the observation of the feed's entries.
    void shutdown();

    void refreshFeed();
    void deleteFeed();
    void openSettings();
    // The disclosure button's action: folds when it is off.
    void hideOrReveal();
    bool isHidden() const;
    void setHidden(bool hidden);

    // Every entry of the feed unread again.
    void showHiddenEntries();
    // Flagged entries read (hidden), the others unread.
    void hideCheckedEntries();

    // An entry's height changed by `delta`: the entries area and the box change by the same amount.
    void adjustHeight(int delta, bool animate);

    // The entries as shown, top to bottom (their views made or still to be made).
    const std::vector<kit::Ref<RVNewsEntryViewController>> &newsEntryViewControllers() const
    {
        return newsEntryViewControllers_;
    }
    // Where the shown entry at `index` is laid out in the entries area.
    QRect entryFrame(std::size_t index) const;
    // Makes the views of the entries within sight (and a margin around it) that are not made yet.
    void makeEntryViewsInSight();

    // Sent by an entry whose view has just been made: the box puts it in its place.
    void entryViewDidLoad(RVNewsEntryViewController *entry, QWidget *view);
    // Sent by an entry whose height changed by `delta`: the entries under it move, the box grows.
    void entryHeightDidChange(RVNewsEntryViewController *entry, int delta, bool animate);
    // The entry controller of an entry (made on first need and kept for the life of the box).
    RVNewsEntryViewController *controllerForEntry(RVFeedEntry *entry);
    // The entries that pass the age and read rules, in the order they show.
    std::vector<kit::Ref<RVFeedEntry>> visibleEntries() const;
    // Builds the entry views again from the feed (while unfolded).
    void reloadEntries();

    RVSimpleView *newsEntriesView() const { return newsEntriesView_; }
    QWidget *headerView() const { return headerView_; }
    RVBorderView *buttonsView() const { return buttonsView_; }
    QLabel *titleTextField() const { return titleTextField_; }
    QLabel *noNewsTextField() const { return noNewsTextField_; }
    QWidget *noNewsView() const { return noNewsView_; }
    QToolButton *disclosureButton() const { return disclosureButton_; }
    QToolButton *deleteButton() const { return deleteButton_; }
    QToolButton *settingsButton() const { return settingsButton_; }
    QToolButton *refreshButton() const { return refreshButton_; }

    void mouseEntered();
    void mouseExited();
    // Whether the header buttons show now (the mouse over the header or the focus on one of them).
    bool buttonsShown() const;
    // A header button took or lost the keyboard focus.
    void buttonFocusChanged();

protected:
    QWidget *loadView() override;

private:
    void awakeFromNib();
    void addNewsEntryViews();
    void removeNewsEntryViews();
    void updateTitle();
    void setBoxHeight(int height);
    void layoutEntries();
    QRect entriesRectInSight() const;
    void watchAncestors();
    std::ptrdiff_t indexOfEntry(const RVNewsEntryViewController *entry) const;

    kit::Ref<RVNewsFeed> feed_;
    QPointer<RVNewsFeedBoxView> view_;
    QPointer<RVSimpleView> newsEntriesView_;
    QPointer<RVBorderView> buttonsView_;
    QPointer<QWidget> headerView_;
    QPointer<QLabel> titleTextField_;
    QPointer<QToolButton> deleteButton_;
    QPointer<QToolButton> settingsButton_;
    QPointer<QToolButton> disclosureButton_;
    QPointer<QToolButton> refreshButton_;
    std::map<RVFeedEntry *, kit::Ref<RVNewsEntryViewController>> newsEntryViewControllerCache_;
    std::vector<kit::Ref<RVFeedEntry>> cachedEntries_; // keeps the cache's keys alive
    std::vector<kit::Ref<RVNewsEntryViewController>> newsEntryViewControllers_;
    std::vector<int> entryTops_; // in the entries area, one per shown entry
    std::vector<int> entryHeights_; // likewise
    int layoutWidth_ = -1; // the width the entries were laid out at
    QPointer<QObject> sightWatcher_;
    bool makingViews_ = false;
    bool shutDown_ = false;
    QPointer<QWidget> noNewsView_;
    QPointer<QLabel> noNewsTextField_;
    kit::Observation entriesObservation_;
    kit::Observation titleObservation_;
    int initialWidth_ = 240;
    bool entriesHidden_ = false;
    bool mouseInHeader_ = false;
};
