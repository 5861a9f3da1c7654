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
    RVFeedEntry *entry() const { return entry_.get(); }

    RVNewsFeedViewController *parentNewsFeedViewController() const { return parent_; }
    void setParentNewsFeedViewController(RVNewsFeedViewController *parent) { parent_ = parent; }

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
    void setInitialWidth(int width) { initialWidth_ = width; }

    // Lays the entry out at `width` and answers its height: the view's when it is made, else the
    // height it will have when made (the title measured once per width and kept).
    int layOutAtWidth(int width);

    // Alternate entries are drawn on a light rounded ground.
    void setAlternate(bool alternate);
    bool isAlternate() const { return alternate_; }

    void toggleShowMore();
    bool isShowingMore() const { return isShowingMore_; }

    // The fields make the view when it is not made yet.
    QLabel *titleTextField() { return loadedView() ? titleTextField_ : nullptr; }
    QLabel *moreContentTextField() { return loadedView() ? moreContentTextField_ : nullptr; }
    // Made on first need (the first hover): most entries are never unfolded.
    QToolButton *showMoreButton();
    QToolButton *linkButton() { return loadedView() ? linkButton_ : nullptr; }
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

    kit::Ref<RVFeedEntry> entry_;
    RVNewsFeedViewController *parent_ = nullptr; // not retained
    QPointer<RVNewsEntryView> view_;
    QPointer<QToolButton> showMoreButton_;
    QPointer<QToolButton> linkButton_;
    QPointer<QLabel> titleTextField_;
    QPointer<QLabel> moreContentTextField_;
    QPointer<QLabel> dateTextField_;
    QString plainText_;
    QString measuredTitle_;
    int measuredTextWidth_ = -1;
    int measuredTitleHeight_ = 0;
    int initialWidth_ = 240;
    bool isShowingMore_ = false;
    bool alternate_ = false;
    bool alternateApplied_ = false;
    bool tracking_ = false;
    bool layingOut_ = false;
};
