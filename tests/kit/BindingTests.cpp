// Bindings: placeholders for null and the markers, transformers, pending edits and commit-editing,
// validation, and the order in which bindings end.

#include "BindingTestModel.h"

#include "kit/KeyValueCoding.h"
#include "kit/ArrayController.h"
#include "kit/ui/Binding.h"
#include "kit/ui/ValueTransformer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

using bindtest::Holder;
using bindtest::Item;

namespace {

// One row of the table below: the value put into the holder and the look the field must then have.
// In each row exactly one of the two expected texts is non-empty.
struct PlaceholderCase
{
    const char *name;
    kit::Value subject;
    QString expectedText; // the field's text
    QString expectedPlaceholder; // its grey placeholder text
    bool enabled;
};

} // namespace

TEST(Binding, TextFieldShowsThePlaceholderOfEachKindOfAnswer)
{
    kit::BindingOptions options;
    options.nullPlaceholder = kit::Value("None");
    options.multipleValuesPlaceholder = kit::Value("Mixed");
    // no-selection and not-applicable keep the default texts
    const PlaceholderCase cases[] = {
        {"value", kit::Value("Acme"), u"Acme"_qs, QString(), true},
        {"null", kit::Value(), QString(), u"None"_qs, true},
        {"no selection", kit::noSelectionMarker(), QString(), u"No Selection"_qs, false},
        {"multiple values", kit::multipleValuesMarker(), QString(), u"Mixed"_qs, true},
        {"not applicable", kit::notApplicableMarker(), QString(), u"Not Applicable"_qs, false},
    };
    for (const PlaceholderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new holder and field, so no disabled state or placeholder carries over
        // from the row before. The field is declared after the holder and so is destroyed first,
        // while the bound object still lives.
        auto holder = kit::make<Holder>();
        holder->subject = c.subject;
        QLineEdit field;
        // The subject is already set here, so this checks what making the binding shows, not what
        // a later change notification does.
        ASSERT_TRUE(kit::bind(&field, kit::ValueBinding, holder.get(), u"subject", options));
        EXPECT_EQ(field.text(), c.expectedText);
        EXPECT_EQ(field.placeholderText(), c.expectedPlaceholder);
        // Null and multiple values leave the field enabled, since the user may still type a value
        // for them. Only the two markers without an editable target disable it.
        EXPECT_EQ(field.isEnabled(), c.enabled);
    }
}

TEST(Binding, FollowsTheModelAndWritesEditsWhenEditingEnds)
{
    auto item = bindtest::item("Acme", "10");
    QLineEdit field;
    ASSERT_TRUE(kit::bind(&field, kit::ValueBinding, item.get(), u"name"));
    EXPECT_EQ(field.text(), u"Acme"_qs);

    // The change goes through setValueForKey because name is a plain member: assigning it directly
    // would run no code that could tell the binding.
    item->setValueForKey(kit::Value("Beta"), u"name");
    EXPECT_EQ(field.text(), u"Beta"_qs);

    field.setFocus();
    // insert() replaces the selection, so selecting everything first gives "Gamma" and not "Gamma"
    // joined to the old "Beta".
    field.selectAll();
    field.insert(u"Gamma"_qs); // a user edit: textEdited
    EXPECT_TRUE(kit::hasPendingEdits(&field));
    EXPECT_EQ(item->name, u"Beta"_qs) << "not written before editing ends";
    // Nothing in the test presses Return or moves the focus away, so the signal that ends editing
    // is emitted by hand.
    Q_EMIT field.editingFinished();
    EXPECT_FALSE(kit::hasPendingEdits(&field));
    EXPECT_EQ(item->name, u"Gamma"_qs);
}

TEST(Binding, CommitEditingWritesPendingEditsOfEveryFieldInside)
{
    auto item = bindtest::item("Acme", "10");
    QWidget sheet;
    // The sheet owns both fields and deletes them. The item is declared before the sheet and
    // therefore outlives their bindings.
    auto *name = new QLineEdit(&sheet);
    auto *note = new QLineEdit(&sheet);
    ASSERT_TRUE(kit::bind(name, kit::ValueBinding, item.get(), u"name"));
    ASSERT_TRUE(kit::bind(note, kit::ValueBinding, item.get(), u"note"));
    name->selectAll();
    name->insert(u"Renamed"_qs);
    // The note starts as an empty optional and its field as empty text, so no selectAll() is
    // needed before inserting.
    note->insert(u"remember"_qs);
    // A change of the model while the edit is pending leaves the user's text alone.
    item->setValueForKey(kit::Value("Other"), u"name");
    // At this point the model holds "Other" and the field "Renamed". The commit below overwrites
    // "Other", so the pending edit wins over the later model change.
    EXPECT_EQ(name->text(), u"Renamed"_qs);

    // Called on the parent, not on the fields: the pending edits are found among its children, and
    // one call writes both.
    EXPECT_TRUE(kit::commitEditing(&sheet));
    EXPECT_EQ(item->name, u"Renamed"_qs);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(item->note.has_value());
    EXPECT_EQ(*item->note, u"remember"_qs);
    EXPECT_FALSE(kit::hasPendingEdits(&sheet));

    // Discarding shows the model again.
    name->selectAll();
    name->insert(u"Dropped"_qs);
    kit::discardEditing(&sheet);
    // Both sides are checked: the field must return to the model's text, and the dropped text must
    // not have been written on the way.
    EXPECT_EQ(name->text(), u"Renamed"_qs);
    EXPECT_EQ(item->name, u"Renamed"_qs);
}

TEST(Binding, ValidateImmediatelyKeepsARefusedEditPending)
{
    auto item = bindtest::item("Acme", "10");
    kit::BindingOptions options;
    options.validatesImmediately = true;
    // The value comes in by reference, so the validator can replace it as well as judge it. Three
    // spaces trim to nothing and are refused with a message, while "  Zeta " is accepted and
    // becomes "Zeta".
    options.validator = [](kit::Value &value, QString *error) {
        if (value.toString().trimmed().isEmpty()) {
            *error = QStringLiteral("A name is required.");
            return false;
        }
        value = kit::Value(value.toString().trimmed());
        return true;
    };
    QLineEdit field;
    ASSERT_TRUE(kit::bind(&field, kit::ValueBinding, item.get(), u"name", options));
    field.selectAll();
    field.insert(u"   "_qs);
    QString error;
    // A refusal has four visible effects: commitEditing answers false, the validator's message
    // reaches the caller, the model keeps "Acme", and the edit stays pending so that it can be
    // corrected.
    EXPECT_FALSE(kit::commitEditing(&field, &error));
    EXPECT_EQ(error, u"A name is required."_qs);
    EXPECT_EQ(item->name, u"Acme"_qs);
    EXPECT_TRUE(kit::hasPendingEdits(&field));

    field.selectAll();
    field.insert(u"  Zeta "_qs);
    EXPECT_TRUE(kit::commitEditing(&field));
    EXPECT_EQ(item->name, u"Zeta"_qs) << "the validator's replacement is written";
}

TEST(Binding, NamedTransformerAppliesBothWays)
{
    auto item = bindtest::item("Acme", "10");
    // The model is true and the transformer negates, so the box starts unchecked. Clicking checks
    // it, and the way back negates again: checked becomes false in the model.
    item->active = true;
    QCheckBox box;
    kit::BindingOptions options;
    options.valueTransformerName = QStringLiteral("NSNegateBoolean");
    ASSERT_TRUE(kit::bind(&box, kit::ValueBinding, item.get(), u"active", options));
    EXPECT_FALSE(box.isChecked());
    // No commitEditing follows: a click on the box is expected to reach the model at once, unlike
    // typing in a text field.
    box.click();
    EXPECT_TRUE(box.isChecked());
    EXPECT_FALSE(item->active);
}

TEST(Binding, SelectionOfAnArrayControllerShowsMarkersAndWritesEverySelectedObject)
{
    auto a = bindtest::item("A", "1");
    auto b = bindtest::item("B", "2");
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent({kit::Value(a), kit::Value(b)});
    QLineEdit field;
    QCheckBox box;
    ASSERT_TRUE(kit::bind(&field, kit::ValueBinding, controller.get(), u"selection.name"));
    ASSERT_TRUE(kit::bind(&box, kit::ValueBinding, controller.get(), u"selection.active"));
    // No selection has been set yet, so this also checks that the controller selects the first
    // object by itself when it gets its content.
    EXPECT_EQ(field.text(), u"A"_qs);

    // With both objects selected the names "A" and "B" differ, which gives the marker, while
    // active is false in both and still counts as a single value.
    controller->setSelectionIndexes(kit::IndexSet{0, 1});
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(field.placeholderText(), u"Multiple Values"_qs);
    EXPECT_EQ(box.checkState(), Qt::Unchecked) << "both are inactive: one value";

    // The field is empty while it shows the marker's placeholder, so the inserted text is the
    // whole new value. One commit writes it to a and b alike.
    field.insert(u"Same"_qs);
    EXPECT_TRUE(kit::commitEditing(&field));
    EXPECT_EQ(a->name, u"Same"_qs);
    EXPECT_EQ(b->name, u"Same"_qs);
    EXPECT_EQ(field.text(), u"Same"_qs) << "one common value again";

    // A change of one selected object makes the values differ.
    a->setValueForKey(kit::Value(true), u"active");
    // Now a is true and b is false, and the check box shows the multiple-values marker as its
    // partial state.
    EXPECT_EQ(box.checkState(), Qt::PartiallyChecked);

    // Switched off before the selection is cleared, so that the controller accepts an empty
    // selection and the no-selection marker can appear.
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes(kit::IndexSet());
    EXPECT_EQ(field.placeholderText(), u"No Selection"_qs);
    EXPECT_FALSE(field.isEnabled());
}

TEST(Binding, UnbindingEndsEachBindingOnceInReverseOrder)
{
    auto holder = kit::make<Holder>();
    holder->subject = kit::Value("x");
    std::vector<QString> ended;
    // Passes values through unchanged and logs its name when destroyed. A binding keeps its
    // transformer through the options, so the destructor marks the moment when that binding has
    // really ended.
    struct Recorder : kit::ValueTransformer
    {
        Recorder(std::vector<QString> *log, QString name) : log(log), name(std::move(name)) { }
        ~Recorder() override { log->push_back(name); }
        kit::Value transformedValue(const kit::Value &v) const override { return v; }
        std::vector<QString> *log;
        QString name;
    };
    {
        QLineEdit field;
        for (const char16_t *binding : {kit::ValueBinding, kit::ToolTipBinding, kit::EnabledBinding}) {
            kit::BindingOptions options;
            // The options are local to the loop body, so after each round only the binding still
            // holds its Recorder.
            options.valueTransformer = std::make_shared<Recorder>(&ended, QString::fromUtf16(binding));
            ASSERT_TRUE(kit::bind(&field, binding, holder.get(), u"subject", options));
        }
        EXPECT_EQ(kit::bindings(&field), (QStringList{u"value"_qs, u"toolTip"_qs, u"enabled"_qs}));
        // The middle binding is ended by hand, so the later check also shows that the order of the
        // others survives a removal.
        kit::unbind(&field, kit::ToolTipBinding);
        EXPECT_EQ(ended, std::vector<QString>{u"toolTip"_qs});
        kit::unbind(&field, kit::ToolTipBinding); // again: nothing
        EXPECT_EQ(ended.size(), 1u);
    } // the field goes away: the rest end, last made first
    // "toolTip" was logged by the explicit unbind. The field's destruction then adds "enabled",
    // made third, before "value", made first.
    EXPECT_EQ(ended, (std::vector<QString>{u"toolTip"_qs, u"enabled"_qs, u"value"_qs}));
    // The one reference left is the local variable's own. A higher count would mean that a binding
    // still retained the holder.
    EXPECT_EQ(holder->retainCount(), 1) << "the bindings let their object go";
}

TEST(Binding, RefusesBindingsTheWidgetDoesNotExpose)
{
    auto holder = kit::make<Holder>();
    QLabel label;
    QString error;
    // A label does not offer this binding. The refusal must give a message and leave no half-made
    // binding behind.
    EXPECT_FALSE(kit::bind(&label, kit::EditableBinding, holder.get(), u"subject", {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(kit::bindings(&label).isEmpty());
}

// ---- Controls of our own, through the Bindable adapter ----

namespace {

// A control that takes "level" itself and keeps the built-in "enabled".
class LevelControl : public QWidget, public kit::Bindable
{
public:
    QStringList exposedBindings() const override { return {QStringLiteral("level")}; }
    void setBoundValue(QStringView binding, const kit::Value &value) override
    {
        // Logs each value handed over, whichever binding it came through, while only "level"
        // changes the stored value.
        shown.push_back(value);
        if (binding == u"level")
            level = value;
    }
    kit::Value boundValue(QStringView binding) const override { return binding == u"level" ? level : kit::Value(); }
    // What the user does.
    void choose(int value)
    {
        // The value is stored before the call, because boundValueChanged gets only the binding's
        // name and the new value has to be read back through boundValue.
        level = kit::Value(value);
        boundValueChanged(u"level");
    }
    kit::Value level;
    std::vector<kit::Value> shown;
};

// A controller that is no widget.
class LevelController final : public kit::Bindable
{
public:
    QStringList exposedBindings() const override { return {QStringLiteral("value")}; }
    // The binding's name is ignored here, since only one binding is exposed.
    void setBoundValue(QStringView, const kit::Value &value) override { current = value; }
    kit::Value boundValue(QStringView) const override { return current; }
    void choose(const kit::Value &value)
    {
        current = value;
        boundValueChanged(u"value");
    }
    kit::Value current;
};

} // namespace

TEST(Binding, ControlsOfOurOwnBindThroughTheirAdapter)
{
    auto holder = kit::make<Holder>();
    holder->subject = kit::Value(3);
    LevelControl control;
    EXPECT_TRUE(kit::exposedBindings(&control).contains(u"level"_qs));
    EXPECT_TRUE(kit::exposedBindings(&control).contains(u"enabled"_qs)) << "the built-in ones stay";
    QString error;
    // "content" is not among the names the control exposes, so bind refuses it with a message.
    EXPECT_FALSE(kit::bind(&control, u"content", holder.get(), u"subject", {}, &error));
    EXPECT_FALSE(error.isEmpty());

    kit::BindingOptions options;
    // Only multiple values get a placeholder here. That marker arrives as -1, while no selection,
    // which has none, reaches the control as the marker itself.
    options.multipleValuesPlaceholder = kit::Value(-1);
    ASSERT_TRUE(kit::bind(&control, u"level", holder.get(), u"subject", options));
    EXPECT_EQ(control.level, kit::Value(3)) << "the value is shown when the binding is made";
    holder->setValueForKey(kit::Value(5), u"subject");
    EXPECT_EQ(control.level, kit::Value(5));
    holder->setValueForKey(kit::multipleValuesMarker(), u"subject");
    EXPECT_EQ(control.level, kit::Value(-1)) << "a placeholder the options give";
    holder->setValueForKey(kit::noSelectionMarker(), u"subject");
    EXPECT_EQ(control.level, kit::noSelectionMarker()) << "without one the marker itself";

    control.choose(7);
    EXPECT_EQ(holder->subject, kit::Value(7)) << "the user's change is written at once";
    EXPECT_EQ(kit::bindings(&control), QStringList{u"level"_qs});
    ASSERT_TRUE(kit::infoForBinding(&control, u"level"));

    // After this neither direction works: choosing 9 leaves the subject at 7, and setting the
    // subject to 1 leaves the control at 9.
    kit::unbind(&control, u"level");
    control.choose(9);
    EXPECT_EQ(holder->subject, kit::Value(7)) << "unbound: nothing is written";
    holder->setValueForKey(kit::Value(1), u"subject");
    EXPECT_EQ(control.level, kit::Value(9));

    // A controller that is no widget; its bindings end with it.
    auto controller = std::make_unique<LevelController>();
    ASSERT_TRUE(kit::bind(controller.get(), kit::ValueBinding, holder.get(), u"subject"));
    EXPECT_EQ(controller->current, kit::Value(1));
    controller->choose(kit::Value("high"));
    EXPECT_EQ(holder->subject, kit::Value("high"));
    // Destroying the controller must also end its observation of the holder. Otherwise the next
    // change would call into a deleted object.
    controller.reset();
    holder->setValueForKey(kit::Value(2), u"subject"); // nobody is told any more
    EXPECT_EQ(holder->subject, kit::Value(2));
}
