#pragma once

// The rule rows of smart watch lists, on the kit's rule editor:
//  - RVGuardedRowTemplate: a rule that only holds together with a fixed guard condition; it is stored
//    as "guard AND rule" and shows again as one row (market capitalisation holds for stocks only).
//  - RVColoredLabelRowTemplate: the colour label (0 to 6), picked in a colour-label selector that
//    names the labels as the user named them; the no-label cell stores a missing label (nil).
//  - RVRelativeDateRowTemplate: a date key compared with a number of days, weeks, months or years
//    before now; stored as "<key>.daysSinceNow" (weeksSinceNow, monthsSinceNow, yearsSinceNow).
//  - RVPredicateEditorSpecificValueRowTemplate: a number rule with a "specific value" pop-up between
//    the operator and a narrow value field; its key paths being those of the quote-against-quote
//    rule, the two rows offer each other's right-hand sides.
// RVSmartListRowTemplates() gives every template of the smart-list sheet, in its order.
//
// Main thread only.

#include "kit/ui/RuleEditor.h"

#include <memory>
#include <vector>

class RVGuardedRowTemplate : public kit::RuleRowTemplate
{
public:
    const kit::Predicate &guardPredicate() const { return guard_; }
    void setGuardPredicate(const kit::Predicate &guard) { guard_ = guard; }

    double matchForPredicate(const kit::Predicate &predicate) const override;
    kit::RuleRow *makeRow(QWidget *parent) const override;

private:
    kit::Predicate guard_;
};

class RVColorLabelSelectorView;

class RVColoredLabelRowTemplate : public kit::RuleRowTemplate
{
public:
    RVColoredLabelRowTemplate();
    double matchForPredicate(const kit::Predicate &predicate) const override;
    kit::RuleRow *makeRow(QWidget *parent) const override;
    // The selector of a row of this template (null for other rows).
    static RVColorLabelSelectorView *selectorOfRow(kit::RuleRow *row);
};

class RVRelativeDateRowTemplate : public kit::RuleRowTemplate
{
public:
    RVRelativeDateRowTemplate();
    // "daysSinceNow", "weeksSinceNow", "monthsSinceNow", "yearsSinceNow".
    static const QStringList &unitKeys();

    double matchForPredicate(const kit::Predicate &predicate) const override;
    kit::RuleRow *makeRow(QWidget *parent) const override;
};

class RVPredicateEditorSpecificValueRowTemplate : public kit::RuleRowTemplate
{
public:
    RVPredicateEditorSpecificValueRowTemplate();
    kit::RuleRow *makeRow(QWidget *parent) const override;
};

std::vector<std::shared_ptr<const kit::RuleRowTemplate>> RVSmartListRowTemplates();
