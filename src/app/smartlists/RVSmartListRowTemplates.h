#pragma once

// The rule rows of smart watch lists, on the kit's rule editor:
//  - RVGuardedRowTemplate: a rule that only holds together with a fixed guard condition; it is stored
//    as "guard AND rule" and shows again as one row (market capitalisation holds for stocks only).
//  - RVColoredLabelRowTemplate: the colour label, picked by name ("No Label" stores a missing label).
//  - RVRelativeDateRowTemplate: a date key compared with a number of days, weeks, months or years
//    before now; stored as "<key>.daysSinceNow" (weeksSinceNow, monthsSinceNow, yearsSinceNow).
//  - RVPredicateEditorSpecificValueRowTemplate: a number rule with a fixed "specific value" label
//    between the operator and a narrow value field.
// RVSmartListRowTemplates() gives every template of the smart-list sheet, in its order.
//
// Main thread only.

#include "kit/ui/RuleEditor.h"

#include <memory>
#include <vector>

class RVGuardedRowTemplate : public kit::RuleRowTemplate
{
public:
    const kit::Predicate &guardPredicate() const { return x_guard; }
    void setGuardPredicate(const kit::Predicate &guard) { x_guard = guard; }

    double matchForPredicate(const kit::Predicate &predicate) const override;
    kit::RuleRow *makeRow(QWidget *parent) const override;

private:
    kit::Predicate x_guard;
};

class RVColoredLabelRowTemplate : public kit::RuleRowTemplate
{
public:
    RVColoredLabelRowTemplate();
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
