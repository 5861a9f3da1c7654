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

    bool matchRules() const { return x_matchRules; }
    void setMatchRules(bool flag);
    bool limitResults() const { return x_limitResults; }
    void setLimitResults(bool flag) { x_limitResults = flag; }
    long long maximumNumberOfResults() const { return x_maximumNumberOfResults; }
    void setMaximumNumberOfResults(long long count) { x_maximumNumberOfResults = count; }
    RVSmartWatchList *editedSmartWatchList() const;
    // The list made or edited by the last OK.
    RVSmartWatchList *savedSmartWatchList() const;

    kit::RuleEditor *predicateEditor() const { return x_editor; }
    QComboBox *sortDescriptorPopUp() const { return x_sortPopUp; }
    int numberOfVisibleRows() const { return x_numberOfVisibleRows; }
    // Whether the stored rule could not be shown and is kept as it is.
    bool keepsStoredRule() const { return x_keepStoredRule; }

    // The sort descriptors of the order pop-up, by item (none: random).
    static std::vector<std::pair<QString, std::optional<kit::SortDescriptor>>> sortChoices();

    void okPressed() override;
    void predicateEditorChanged();

    // The sheet's own parts, set by its window builder.
    void setUp(kit::RuleEditor *editor, QComboBox *sortPopUp, QLabel *keptRuleNote);

private:
    kit::WeakRef<RVDocument> x_document;
    kit::WeakRef<kit::Object> x_editedList;
    kit::WeakRef<kit::Object> x_savedList;
    QPointer<kit::RuleEditor> x_editor;
    QPointer<QComboBox> x_sortPopUp;
    QPointer<QLabel> x_keptRuleNote;
    int x_numberOfVisibleRows = 3;
    bool x_matchRules = true;
    bool x_limitResults = false;
    long long x_maximumNumberOfResults = 20;
    bool x_keepStoredRule = false;
    bool x_loading = false;
};

void registerSmartListSheet();
