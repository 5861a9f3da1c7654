// Numeric fields sharing one maximum.

#include "gui/RVTextFieldGroup.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Stands in for the group's delegate. Each hook counts its call and then returns the shared
// answer, because the comma operator yields its right operand, so one flag makes the delegate
// allow or refuse both beginning and ending.
struct Delegate : RVTextFieldGroupDelegate
{
    int begins = 0, ends = 0;
    bool answer = true;
    bool controlTextShouldBeginEditing(QLineEdit *) override { return ++begins, answer; }
    bool controlTextShouldEndEditing(QLineEdit *) override { return ++ends, answer; }
};

// One edit: field 0 is the one that starts at 30, any other number the one that starts at 50, and
// kept is the value the field must hold once editing has ended.
struct EditCase
{
    int field;
    const char *typed;
    double kept;
};

TEST(TextFieldGroup, EditedValueStaysWithinWhatTheOthersLeave)
{
    // With a maximum of 100, the second field may rise to 100 - 30 = 70, so 90 is cut to 70 while
    // 70 itself stands, and -5 is raised to 0. The first may rise to 100 - 50 = 50, so 40 and 20
    // both stay.
    const EditCase cases[] = {{1, "90", 70}, {1, "-5", 0}, {0, "40", 40}, {0, "20", 20}, {1, "70", 70}};
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit a(QStringLiteral("30")), b(QStringLiteral("50"));
        RVTextFieldGroup group;
        group.setMaxValue(100);
        group.addTextField(&a);
        group.addTextField(&b);
        QLineEdit *field = c.field == 0 ? &a : &b;
        EXPECT_TRUE(group.controlTextShouldBeginEditing(field));
        // 100 - 30 - 50 = 20, taken when editing begins and before the new text is set.
        EXPECT_DOUBLE_EQ(group.unallocated(), 20);
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_TRUE(group.controlTextShouldEndEditing(field));
        EXPECT_DOUBLE_EQ(RVTextFieldGroup::doubleValue(field), c.kept);
    }
}

TEST(TextFieldGroup, DelegateAnswersAndMembership)
{
    QLineEdit a(QStringLiteral("10")), b(QStringLiteral("abc"));
    RVTextFieldGroup group;
    Delegate delegate;
    // A refusing delegate shows that its answer is what the group returns, since without a
    // delegate both calls return true in the test above.
    delegate.answer = false;
    group.setDelegate(&delegate);
    group.setMaxValue(50);
    group.addTextField(&a);
    group.addTextField(&b);
    EXPECT_EQ(RVTextFieldGroup::groupOfTextField(&a), &group);

    EXPECT_FALSE(group.controlTextShouldBeginEditing(&a));
    EXPECT_FALSE(group.controlTextShouldEndEditing(&a));
    EXPECT_EQ(delegate.begins, 1);
    EXPECT_EQ(delegate.ends, 1);
    group.calculatedUnallocated();
    EXPECT_DOUBLE_EQ(group.unallocated(), 40) << "text that is no number counts as 0";

    group.removeTextField(&a);
    EXPECT_EQ(RVTextFieldGroup::groupOfTextField(&a), nullptr);
    group.removeAllTextFields();
    EXPECT_EQ(RVTextFieldGroup::groupOfTextField(&b), nullptr) << "removed fields no longer refer to the group";
    EXPECT_TRUE(group.textFields().isEmpty());

    // A field destroyed while a member simply leaves the group.
    {
        QLineEdit c(QStringLiteral("5"));
        group.addTextField(&c);
    }
    // With both earlier fields removed and the third destroyed, nothing is left to subtract and
    // the whole maximum of 50 is free.
    group.calculatedUnallocated();
    EXPECT_DOUBLE_EQ(group.unallocated(), 50);
}

TEST(TextFieldGroup, FocusAndEditingFinishedDriveTheRules)
{
    QWidget window;
    auto *a = new QLineEdit(QStringLiteral("30"), &window);
    auto *b = new QLineEdit(QStringLiteral("50"), &window);
    RVTextFieldGroup group;
    group.setMaxValue(100);
    group.addTextField(a);
    group.addTextField(b);
    // The event is sent straight to the field, so the test needs neither a visible window nor real
    // keyboard focus.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(b, &focusIn);
    EXPECT_DOUBLE_EQ(group.unallocated(), 20);
    b->setText(QStringLiteral("95"));
    Q_EMIT b->editingFinished();
    // 95 exceeds the 100 - 30 = 70 that the other field leaves, so 70 is kept.
    EXPECT_DOUBLE_EQ(RVTextFieldGroup::doubleValue(b), 70);

    // A field whose editing ends without its focus-in having been seen (text set by a program, or
    // focus taken before the field joined the group) is held to what the others leave, not to 0.
    a->setText(QStringLiteral("45"));
    Q_EMIT a->editingFinished();
    EXPECT_DOUBLE_EQ(RVTextFieldGroup::doubleValue(a), 30) << "b holds 70 of 100";
    // Lowering this field to 20 leaves 80 for the other one, which is why 60 is accepted below
    // although 45 was cut to 30 before.
    b->setText(QStringLiteral("20"));
    Q_EMIT b->editingFinished();
    EXPECT_DOUBLE_EQ(RVTextFieldGroup::doubleValue(b), 20);
    a->setText(QStringLiteral("60"));
    Q_EMIT a->editingFinished();
    EXPECT_DOUBLE_EQ(RVTextFieldGroup::doubleValue(a), 60);
}

} // namespace
