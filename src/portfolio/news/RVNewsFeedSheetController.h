#pragma once

// RVNewsFeedSheetController — adds a custom news feed to an instrument or edits a feed's settings: its
// title, its address and an optional filter, a rule over the entries' texts edited in a part of the
// sheet that folds away (the window keeps its top edge and changes its height by the part's). OK adds
// a new feed to the instrument (exactly one) or writes the edited one: the address, the title as
// default title, and the filter when it is in use, none otherwise.
//
// OK is enabled only for an http or https address with a host; a line under the address says why
// otherwise. A stored filter the editor cannot show (one set by a script) is kept: the sheet says so,
// and OK without a change of the rules leaves it as it was.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "kit/Predicate.h"

#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include "kit/ui/RuleEditor.h"

#include <memory>
#include <vector>

class QAbstractButton;
class QLineEdit;
class RVNewsFeed;

namespace kit {
class ManagedObject;
class RuleEditor;
class RuleRowTemplate;
} // namespace kit

class RVNewsFeedSheetController : public RVSheetController
{
    KIT_OBJECT(RVNewsFeedSheetController)

public:
    static RVNewsFeedSheetController *runWithWindow(QWidget *window, kit::ManagedObject *instrument);
    static RVNewsFeedSheetController *runWithWindow(QWidget *window, RVNewsFeed *feed);

    RVNewsFeedSheetController(kit::ManagedObject *instrument, RVNewsFeed *feed);
    ~RVNewsFeedSheetController() override;

    kit::ManagedObject *instrument() const { return instrument_.get(); }
    RVNewsFeed *feed() const { return feed_.get(); }
    QString title() const { return title_; }
    void setTitle(const QString &title) { title_ = title; }
    QString url() const { return url_; }
    void setURL(const QString &url);
    bool predicateEditorEnabled() const { return predicateEditorEnabled_; }
    void setPredicateEditorEnabled(bool enabled);
    // Whether the stored filter could not be shown and is kept as it is.
    bool keepsStoredFilter() const { return keepStoredFilter_; }

    // The entry keys a filter tests: title, summary, text and author.
    static std::vector<std::shared_ptr<const kit::RuleRowTemplate>> filterRowTemplates();

    kit::RuleEditor *predicateEditor() const { return predicateEditor_; }
    QWidget *filterRulesContainerView() const { return filterRulesContainerView_; }
    QToolButton *disclosureButton() const { return disclosureButton_; }

    void toggleFilterVisible();
    void okPressed() override;

    // The sheet's own parts, set by its window builder.
    void setUp(QToolButton *disclosure, QWidget *filterRules, kit::RuleEditor *editor, QCheckBox *filterEnabled,
               QLabel *urlProblem, QLabel *keptFilterNote, QPushButton *ok);

private:
    void updateOKButton();

    kit::Ref<kit::ManagedObject> instrument_;
    kit::Ref<RVNewsFeed> feed_;
    QString title_;
    QString url_;
    bool predicateEditorEnabled_ = false;
    bool keepStoredFilter_ = false;
    bool loading_ = false;
    QPointer<QToolButton> disclosureButton_;
    QPointer<QWidget> filterRulesContainerView_;
    QPointer<kit::RuleEditor> predicateEditor_;
    QPointer<QCheckBox> filterEnabledCheckBox_;
    QPointer<QLabel> urlProblem_;
    QPointer<QLabel> keptFilterNote_;
    QPointer<QPushButton> okButton_;
};

void registerNewsFeedSheet();
