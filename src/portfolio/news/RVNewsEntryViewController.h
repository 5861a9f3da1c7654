#pragma once

// RVNewsEntryViewController — one entry of a news-feed box: its title (up to two lines), a link button
// that opens the entry's address in the web browser (http and https only), its date, and its text,
// folded to one truncated line under a one-line title (nothing under a longer one) and unfolded in
// place by the show-more button, which shows while the mouse is over an entry that has text. Every
// text shows as plain text; the entry's HTML is reduced to its words (plainTextOfContent).
//
// The represented object is an RVFeedEntry; the box gives each entry itself as parent before it asks
// for the view. A change of the entry's height (unfolding, folding) is handed to the parent box, which
// grows or shrinks by the same amount, and the entries under it move so that none overlaps.
//
// Main thread only.

#include "RVNewsEntryText.h"

#include "gui/RVViewController.h"

#include "kit/Object.h"

#include <QPointer>
#include <QLabel>
#include <QToolButton>
#include <QUrl>

#include <functional>

class RVFeedEntry;
class RVNewsFeedViewController;
class RVNewsEntryView;

class RVNewsEntryViewController : public RVViewController
{
    KIT_OBJECT(RVNewsEntryViewController)

public:
    RVNewsEntryViewController();
    ~RVNewsEntryViewController() override;

    void setRepresentedObject(const kit::Value &object) override;
    RVFeedEntry *entry() const { return x_entry.get(); }

    RVNewsFeedViewController *parentNewsFeedViewController() const { return x_parent; }
    void setParentNewsFeedViewController(RVNewsFeedViewController *parent) { x_parent = parent; }

    // The entry's text as plain text (RVNewsEntryText); empty for an entry without text.
    static constexpr qsizetype kMaximumTextLength = RVNewsEntryText::kMaximumTextLength;
    static QString plainTextOfContent(const QString &html);
    QString toolTipString() const;

    // The address the link button opens: the entry's link when it is http or https, else none.
    QUrl linkURL() const;
    void goToLink();
    // What opens links (the desktop's web browser unless set; tests).
    static void setLinkOpener(std::function<void(const QUrl &)> opener);

    // The width the view is made with (before it is first asked for); later the view's own.
    void setInitialWidth(int width) { x_initialWidth = width; }

    // Lays the entry out at `width` and answers its height: the view's when it is made, else the
    // height it will have when made (the title measured once per width and kept).
    int layOutAtWidth(int width);

    // Alternate entries are drawn on a light rounded ground.
    void setAlternate(bool alternate);
    bool isAlternate() const { return x_alternate; }

    void toggleShowMore();
    bool isShowingMore() const { return x_isShowingMore; }

    // The fields make the view when it is not made yet.
    QLabel *titleTextField() { return loadedView() ? x_titleTextField : nullptr; }
    QLabel *moreContentTextField() { return loadedView() ? x_moreContentTextField : nullptr; }
    // Made on first need (the first hover): most entries are never unfolded.
    QToolButton *showMoreButton();
    QToolButton *linkButton() { return loadedView() ? x_linkButton : nullptr; }
    // The text's place under the title (the text field itself, its margins the container's).
    QWidget *moreContainerView() { return moreContentTextField(); }

    // Mouse entry and exit over the view (while the entry has text).
    void mouseEntered();
    void mouseExited();

protected:
    QWidget *loadView() override;

private:
    friend class RVNewsEntryView;
    void awakeFromNib();
    bool loadedView();
    // Lays the fields out for the current width and state and sets the view's height; answers the
    // change of height.
    int layoutFields();
    int titleHeightForTextWidth(int textWidth);
    void applyAlternate();
    void moveSiblingsAfterHeightChange(int delta, bool animate);

    kit::Ref<RVFeedEntry> x_entry;
    RVNewsFeedViewController *x_parent = nullptr; // not retained
    QPointer<RVNewsEntryView> x_view;
    QPointer<QToolButton> x_showMoreButton;
    QPointer<QToolButton> x_linkButton;
    QPointer<QLabel> x_titleTextField;
    QPointer<QLabel> x_moreContentTextField;
    QPointer<QLabel> x_dateTextField;
    QString x_plainText;
    QString x_measuredTitle;
    int x_measuredTextWidth = -1;
    int x_measuredTitleHeight = 0;
    int x_initialWidth = 240;
    bool x_isShowingMore = false;
    bool x_alternate = false;
    bool x_alternateApplied = false;
    bool x_tracking = false;
    bool x_layingOut = false;
};
