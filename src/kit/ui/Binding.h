#pragma once

// Bindings: a widget's property kept equal to a key path of an object through key-value observing,
// and edits written back through key-value coding.
//
//     kit::BindingOptions options;
//     options.nullPlaceholder = QStringLiteral("Unnamed");
//     kit::bind(nameField, kit::ValueBinding, controller, u"selection.name", options);
//     ...
//     if (!kit::commitEditing(sheet)) return;   // pending edits of the sheet's fields, written now
//     kit::unbindAll(nameField);
//
// Bindings: "value" (QLineEdit, QPlainTextEdit, QLabel text; checkable buttons' state; QSpinBox and
// QComboBox values), "enabled", "hidden", "toolTip", "editable" (text fields), "selectedIndex"
// (QComboBox). The shown value is the model's value through the transformer, or a placeholder:
// null, no selection, multiple values and not applicable each have their own (text fields show it as
// their grey placeholder text). A widget whose value is a marker or not applicable is disabled unless
// conditionallySetsEnabled is off (multiple values stay editable when allowsEditingMultipleValues).
//
// Text fields write back when editing ends (or on every change with continuouslyUpdatesValue); until
// then the edit is pending and commitEditing writes it. With validatesImmediately the binding's
// validator runs first, and a value it refuses stays pending and is not written.
//
// Each widget keeps its bindings in the order they were made; they end exactly once, in reverse order,
// when unbound or when the widget is destroyed. A binding keeps its object alive.

#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kit {

class Formatter;
class ValueTransformer;

inline constexpr char16_t ValueBinding[] = u"value";
inline constexpr char16_t EnabledBinding[] = u"enabled";
inline constexpr char16_t HiddenBinding[] = u"hidden";
inline constexpr char16_t ToolTipBinding[] = u"toolTip";
inline constexpr char16_t EditableBinding[] = u"editable";
inline constexpr char16_t SelectedIndexBinding[] = u"selectedIndex";

struct BindingOptions
{
    // Shown instead of the value; without one a text field shows nothing for null and "No Selection",
    // "Multiple Values" or "Not Applicable" for the markers.
    std::optional<Value> nullPlaceholder;
    std::optional<Value> noSelectionPlaceholder;
    std::optional<Value> multipleValuesPlaceholder;
    std::optional<Value> notApplicablePlaceholder;
    // A transformer by name (ValueTransformer::valueTransformerForName) or given directly.
    QString valueTransformerName;
    std::shared_ptr<const ValueTransformer> valueTransformer;
    // Text of text fields and labels for values that are not strings, and back for edits.
    std::shared_ptr<const Formatter> formatter;
    bool validatesImmediately = false;
    // Checks an edited value before it is written (may replace it); false with a message refuses it.
    std::function<bool(Value &value, QString *error)> validator;
    bool continuouslyUpdatesValue = false;
    bool conditionallySetsEnabled = true;
    bool allowsEditingMultipleValues = true;

    // The placeholder options that are set, by the platform's option names ("NSNullPlaceholder",
    // "NSNoSelectionPlaceholder", "NSMultipleValuesPlaceholder", "NSNotApplicablePlaceholder").
    bool hasPlaceholders() const;
};

struct BindingInfo
{
    Ref<Object> observedObject;
    QString keyPath;
    BindingOptions options;
};

// Binds (replacing an earlier binding of the same name). False, with a message, for a binding the
// widget does not expose.
bool bind(QWidget *widget, QStringView binding, Object *object, QStringView keyPath,
          const BindingOptions &options = {}, QString *error = nullptr);
void unbind(QWidget *widget, QStringView binding);
// Ends every binding of the widget, the last made first.
void unbindAll(QWidget *widget);
// The bindings the widget can take, and the ones it has (in the order made).
QStringList exposedBindings(const QWidget *widget);
QStringList bindings(const QWidget *widget);
std::optional<BindingInfo> infoForBinding(const QWidget *widget, QStringView binding);

// Writes the pending edits of the widget and every widget inside it. False when a validator refused
// one (its message in *error); the other edits are still written.
bool commitEditing(QWidget *root, QString *error = nullptr);
// Drops pending edits: the widgets show the model's values again.
void discardEditing(QWidget *root);
// Whether the widget (or one inside it) has an edit that is not yet written.
bool hasPendingEdits(const QWidget *root);

} // namespace kit
