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
//
// Controls of our own (and controllers that are no widgets) take bindings through kit::Bindable: the
// class names the bindings it exposes, shows the value a binding hands it and reports the user's
// changes, which the binding writes back at once:
//
//     class RVGridView : public kit::View, public kit::Bindable
//     {
//         QStringList exposedBindings() const override { return {"content", "selectionIndexes"}; }
//         void setBoundValue(QStringView binding, const kit::Value &value) override;
//         kit::Value boundValue(QStringView binding) const override;
//         ... on a click: boundValueChanged(u"selectionIndexes");
//     };
//     kit::bind(grid, u"selectionIndexes", arrayController, u"selectionIndexes");

#include "kit/Object.h"
#include "kit/Value.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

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

// The adapter through which bindings reach a control (or a controller) that the built-in widget
// kinds do not cover. A widget that implements it keeps the built-in "enabled", "hidden" and
// "toolTip" bindings besides its own.
class Bindable
{
public:
    Bindable();
    // Ends the bindings of a Bindable that is no widget (a widget's end with the widget).
    virtual ~Bindable();
    Bindable(const Bindable &) = delete;
    Bindable &operator=(const Bindable &) = delete;

    // The bindings the class takes itself.
    virtual QStringList exposedBindings() const = 0;
    // Shows the bound value: the model's value through the transformer; for null and the markers
    // (no selection, multiple values, not applicable) the placeholder of the options when one is
    // set, else the value itself. Called when the binding is made and whenever the value changes.
    virtual void setBoundValue(QStringView binding, const Value &value) = 0;
    // The value the control shows now, written back when the user changed it.
    virtual Value boundValue(QStringView binding) const = 0;

protected:
    // The user changed the value of the binding: it is written to the bound key path at once
    // (through the reverse transformer and the validator). Nothing while the binding itself shows a
    // value, or when the binding is not made.
    void boundValueChanged(QStringView binding);

private:
    friend struct BindableAccess;
    std::unique_ptr<QObject> bindings_; // the bindings of a Bindable that is no widget
    std::shared_ptr<Bindable *> alive_; // ends with the Bindable
};

// Binds (replacing an earlier binding of the same name). False, with a message, for a binding the
// widget does not expose.
bool bind(QWidget *widget, QStringView binding, Object *object, QStringView keyPath, const BindingOptions &options = {},
          QString *error = nullptr);
void unbind(QWidget *widget, QStringView binding);
// Ends every binding of the widget, the last made first.
void unbindAll(QWidget *widget);
// The bindings the widget can take, and the ones it has (in the order made).
QStringList exposedBindings(const QWidget *widget);
QStringList bindings(const QWidget *widget);
std::optional<BindingInfo> infoForBinding(const QWidget *widget, QStringView binding);

// The same for a Bindable that is no widget (a controller).
bool bind(Bindable *target, QStringView binding, Object *object, QStringView keyPath,
          const BindingOptions &options = {}, QString *error = nullptr);
void unbind(Bindable *target, QStringView binding);
void unbindAll(Bindable *target);
QStringList exposedBindings(const Bindable *target);
QStringList bindings(const Bindable *target);
std::optional<BindingInfo> infoForBinding(const Bindable *target, QStringView binding);

// A widget that is Bindable binds as a widget.
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable>
bool bind(T *widget, QStringView binding, Object *object, QStringView keyPath, const BindingOptions &options = {},
          QString *error = nullptr)
{
    return bind(static_cast<QWidget *>(widget), binding, object, keyPath, options, error);
}
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable>
void unbind(T *widget, QStringView binding) { unbind(static_cast<QWidget *>(widget), binding); }
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable>
void unbindAll(T *widget) { unbindAll(static_cast<QWidget *>(widget)); }
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable> QStringList exposedBindings(const T *widget)
{
    return exposedBindings(static_cast<const QWidget *>(widget));
}
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable> QStringList bindings(const T *widget)
{
    return bindings(static_cast<const QWidget *>(widget));
}
template <class T>
requires std::derived_from<T, QWidget> && std::derived_from<T, Bindable> std::optional<BindingInfo> infoForBinding(
    const T *widget, QStringView binding)
{
    return infoForBinding(static_cast<const QWidget *>(widget), binding);
}

// Writes the pending edits of the widget and every widget inside it. False when a validator refused
// one (its message in *error); the other edits are still written.
bool commitEditing(QWidget *root, QString *error = nullptr);
// Drops pending edits: the widgets show the model's values again.
void discardEditing(QWidget *root);
// Whether the widget (or one inside it) has an edit that is not yet written.
bool hasPendingEdits(const QWidget *root);

} // namespace kit
