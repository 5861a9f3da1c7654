#pragma once

// RVSmartListSheetController — makes a smart watch list or edits one: its rules in a rule editor,
// whether they apply, and an optional limit with the order that picks the instruments kept. OK writes
// the list's predicate, limit and sort descriptor; a new list is made in the selected watch-list
// folder and named "New Smart Watch-List". The sheet's height follows the number of rule rows, its
// top edge staying where it is.
//
// A stored rule the editor cannot show (one set by a script) is kept: the sheet says so, and OK
// without a change of the rules leaves it as it was.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "kit/Predicate.h"
#include "kit/SortDescriptor.h"

#include "kit/ui/RuleEditor.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include <optional>

class RVDocument;
class RVSmartWatchList;

class RVSmartListSheetController : public RVSheetController
{
    KIT_OBJECT(RVSmartListSheetController)

public:
    static RVSmartListSheetController *runWithDocument(RVDocument *document, QWidget *window);
    static RVSmartListSheetController *runWithDocument(RVDocument *document, RVSmartWatchList *list, QWidget *window);

    RVSmartListSheetController(RVDocument *document, RVSmartWatchList *list);
    ~RVSmartListSheetController() override;

    bool matchRules() const { return matchRules_; }
    void setMatchRules(bool flag);
    bool limitResults() const { return limitResults_; }
    void setLimitResults(bool flag) { limitResults_ = flag; }
    long long maximumNumberOfResults() const { return maximumNumberOfResults_; }
    void setMaximumNumberOfResults(long long count) { maximumNumberOfResults_ = count; }
    RVSmartWatchList *editedSmartWatchList() const;
    // The list made or edited by the last OK.
    RVSmartWatchList *savedSmartWatchList() const;

    kit::RuleEditor *predicateEditor() const { return editor_; }
    QComboBox *sortDescriptorPopUp() const { return sortPopUp_; }
    int numberOfVisibleRows() const { return numberOfVisibleRows_; }
    // Whether the stored rule could not be shown and is kept as it is.
    bool keepsStoredRule() const { return keepStoredRule_; }

    // The sort descriptors of the order pop-up, by item (none: random).
    static std::vector<std::pair<QString, std::optional<kit::SortDescriptor>>> sortChoices();

    void okPressed() override;
    void predicateEditorChanged();

    // The sheet's own parts, set by its window builder.
    void setUp(kit::RuleEditor *editor, QComboBox *sortPopUp, QLabel *keptRuleNote);

private:
    kit::WeakRef<RVDocument> document_;
    kit::WeakRef<kit::Object> editedList_;
    kit::WeakRef<kit::Object> savedList_;
    QPointer<kit::RuleEditor> editor_;
    QPointer<QComboBox> sortPopUp_;
    QPointer<QLabel> keptRuleNote_;
    int numberOfVisibleRows_ = 3;
    // The sheet's smallest height at the last change of its rows (-1 before the first).
    int smallestSheetHeight_ = -1;
    bool matchRules_ = true;
    bool limitResults_ = false;
    long long maximumNumberOfResults_ = 20;
    bool keepStoredRule_ = false;
    bool loading_ = false;
};

void registerSmartListSheet();
