/*
 * Keeps a named property of a widget or Bindable in step with the value at a key path of a model
 * object. bind() checks the name, replaces a binding of the same name and puts a Binding into the
 * target's BindingSet. Model changes travel through refresh() and show() to the target; user edits
 * set pending_ and travel through commit(), which parses, transforms back, validates and writes.
 * After a write the target is refreshed from the model. The functions at the end find the sets in
 * a widget tree and commit or discard their pending edits.
 */
#include "Binding.h"

#include "ValueTransformer.h"

#include "kit/Formatter.h"
#include "kit/KeyValueCoding.h"
#include "kit/KeyValueObserving.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>

#include <typeinfo>
#include <vector>

namespace kit {

bool BindingOptions::hasPlaceholders() const
{
    return nullPlaceholder || noSelectionPlaceholder || multipleValuesPlaceholder || notApplicablePlaceholder;
}

namespace {

// What a binding has to display. The three marker states are read from the model's raw value; Null
// is decided only after the transformer has run.
enum class Shown { Value, Null, NoSelection, MultipleValues, NotApplicable };

class BindingSet;

// One link between a target's property and a key path. It is put into its set before start() runs,
// and the destructor calls end(), after which refresh() and commit() do nothing.
class Binding
{
public:
    // `widget` is null for a Bindable that is no widget; `adapter` is set when the target's Bindable
    // takes this binding itself.
    Binding(BindingSet *set, QWidget *widget, Bindable *adapter, std::weak_ptr<Bindable *> adapterAlive, QString name,
            BindingInfo info)
        : set_(set), widget_(widget), hasWidget_(widget != nullptr), adapter_(adapter),
          adapterAlive_(std::move(adapterAlive)), name_(std::move(name)), info_(std::move(info))
    { }
    ~Binding() { end(); }

    void start();
    void end();
    // Shows the model's value.
    void refresh();
    // Writes the widget's value; false when the validator refused it.
    bool commit(QString *error);

    const QString &name() const { return name_; }
    const BindingInfo &info() const { return info_; }
    bool pending() const { return pending_; }
    void discard()
    {
        // The edit is dropped, and refresh() puts the model's value back over it.
        pending_ = false;
        refresh();
    }
    // The adapter reports a change made by the user.
    void adapterChanged()
    {
        // A report that arrives while show() is setting the value is an echo of the model, not an
        // edit.
        if (updating_ || ended_)
            return;
        // commit() does nothing unless an edit is pending, so the flag has to be set first.
        pending_ = true;
        commit(nullptr);
    }

private:
    // The target is still there: the widget, or the Bindable that is no widget.
    bool targetAlive() const { return hasWidget_ ? !widget_.isNull() : !adapterAlive_.expired(); }
    // The raw pointer cannot tell that its Bindable is gone; the expired token can.
    Bindable *adapter() const { return adapter_ && !adapterAlive_.expired() ? adapter_ : nullptr; }

    void connectEdits();
    void show(Shown shown, const Value &value);
    Value placeholder(Shown shown) const;
    std::optional<Value> placeholderOption(Shown shown) const;
    bool disabledBy(Shown shown) const;
    Value widgetValue() const;

    BindingSet *set_;
    QPointer<QWidget> widget_;
    // Remembers that there was a widget, since a null widget_ alone could mean either a destroyed
    // widget or a target that is not one.
    bool hasWidget_;
    Bindable *adapter_;
    std::weak_ptr<Bindable *> adapterAlive_;
    QString name_;
    BindingInfo info_;
    std::shared_ptr<const ValueTransformer> transformer_;
    Observation observation_;
    // Kept so that end() can disconnect them: the slots capture this, and a Binding is no QObject
    // that Qt would disconnect by itself.
    std::vector<QMetaObject::Connection> connections_;
    // The target holds an edit that has not been written. While it is set, model changes do not
    // overwrite the target.
    bool pending_ = false;
    // Set while show() changes the target, so that the signals this causes are not taken for
    // edits.
    bool updating_ = false;
    bool ended_ = false;
};

// The bindings of one widget, a child object of it.
class BindingSet final : public QObject
{
public:
    // A child of the widget; without one (a Bindable that is no widget) owned by the Bindable.
    explicit BindingSet(QWidget *widget) : QObject(widget), widget_(widget) { }
    ~BindingSet() override
    {
        // The widget is being destroyed: end the bindings without touching it.
        widget_ = nullptr;
        // Done here, while the members still exist, because Binding::end() writes to the set.
        unbindAll();
    }

    void unbindAll()
    {
        // The last made ends first; each ends once.
        while (!bindings_.empty()) {
            // Taken out of the list before it is destroyed, so that code run by its end does not
            // meet it there.
            std::unique_ptr<Binding> last = std::move(bindings_.back());
            bindings_.pop_back();
            last.reset();
        }
    }

    Binding *find(QStringView name) const
    {
        for (const auto &b : bindings_)
            if (b->name() == name)
                return b.get();
        return nullptr;
    }

    void remove(QStringView name)
    {
        for (auto it = bindings_.begin(); it != bindings_.end(); ++it)
            if ((*it)->name() == name) {
                // Moved out first, so the binding ends on return, when the list is whole again.
                // The erase also invalidates the iterator, hence the return.
                std::unique_ptr<Binding> b = std::move(*it);
                bindings_.erase(it);
                return;
            }
    }

    // In the order made, with at most one for a name, as makeBinding() removes the old one first.
    // The pointers keep each Binding at a fixed address, which its callbacks rely on.
    std::vector<std::unique_ptr<Binding>> bindings_;
    QWidget *widget_;
    // The enabled state comes from an "enabled" binding and from the value bindings' markers.
    bool enabledByBinding = true;
    bool disabledByMarker = false;

    void updateEnabled()
    {
        // Either side can disable the widget, and both must agree to enable it: with an "enabled"
        // binding of true and a value binding showing No Selection that disables, the widget is
        // disabled.
        if (widget_)
            widget_->setEnabled(enabledByBinding && !disabledByMarker);
    }
};

BindingSet *bindingSet(const QWidget *widget, bool create)
{
    if (!widget)
        return nullptr;
    // The set is found again among the widget's direct children. It has no Q_OBJECT macro, so
    // dynamic_cast is used rather than qobject_cast.
    for (QObject *child : widget->children())
        if (auto *set = dynamic_cast<BindingSet *>(child))
            return set;
    return create ? new BindingSet(const_cast<QWidget *>(widget)) : nullptr;
}

QString defaultPlaceholderText(Shown shown)
{
    switch (shown) {
    case Shown::NoSelection:
        return QStringLiteral("No Selection");
    case Shown::MultipleValues:
        return QStringLiteral("Multiple Values");
    case Shown::NotApplicable:
        return QStringLiteral("Not Applicable");
    default:
        return QString();
    }
}

void Binding::start()
{
    // A transformer object in the options wins over a transformer name.
    transformer_ = info_.options.valueTransformer;
    if (!transformer_ && !info_.options.valueTransformerName.isEmpty())
        transformer_ = ValueTransformer::valueTransformerForName(info_.options.valueTransformerName);
    observation_ = info_.observedObject->observe(info_.keyPath, ObservingNew, [this](const Change &) {
        // The widget keeps showing an edit that is not yet written.
        if (!pending_)
            refresh();
    });
    connectEdits();
    // The edit signals are already connected, so this first display relies on updating_ to keep it
    // from being written back.
    refresh();
}

void Binding::end()
{
    if (ended_)
        return;
    ended_ = true;
    observation_.invalidate();
    for (const auto &c : connections_)
        QObject::disconnect(c);
    connections_.clear();
    // Gives up this binding's say over the enabled state. A widget that was disabled by a marker
    // is enabled again, unless an "enabled" binding still says no.
    if (name_ == ValueBinding && set_) {
        set_->disabledByMarker = false;
        set_->updateEnabled();
    } else if (name_ == EnabledBinding && set_) {
        set_->enabledByBinding = true;
        set_->updateEnabled();
    }
}

void Binding::refresh()
{
    if (!targetAlive() || ended_)
        return;
    const Value raw = info_.observedObject->valueForKeyPath(info_.keyPath);
    // Markers are tested on the raw value, so a transformer is not given one to convert.
    if (raw == noSelectionMarker())
        show(Shown::NoSelection, raw);
    else if (raw == multipleValuesMarker())
        show(Shown::MultipleValues, raw);
    else if (isNotApplicable(raw))
        show(Shown::NotApplicable, raw);
    else {
        // Null is judged on the result: a transformer that turns null into a text gives a normal
        // value, and one that answers null brings up the null placeholder.
        const Value value = transformer_ ? transformer_->transformedValue(raw) : raw;
        show(value.isNull() ? Shown::Null : Shown::Value, value);
    }
}

std::optional<Value> Binding::placeholderOption(Shown shown) const
{
    const BindingOptions &o = info_.options;
    switch (shown) {
    case Shown::Null:
        return o.nullPlaceholder;
    case Shown::NoSelection:
        return o.noSelectionPlaceholder;
    case Shown::MultipleValues:
        return o.multipleValuesPlaceholder;
    case Shown::NotApplicable:
        return o.notApplicablePlaceholder;
    case Shown::Value:
        break;
    }
    return std::nullopt;
}

Value Binding::placeholder(Shown shown) const
{
    if (shown == Shown::Value)
        return Value();
    if (std::optional<Value> option = placeholderOption(shown))
        return *option;
    return Value(defaultPlaceholderText(shown));
}

bool Binding::disabledBy(Shown shown) const
{
    // With conditionallySetsEnabled, No Selection and Not Applicable disable, and Multiple Values
    // does so unless editing them is allowed. A null value does not disable, so an empty field can
    // still be filled in.
    return info_.options.conditionallySetsEnabled &&
        (shown == Shown::NoSelection || shown == Shown::NotApplicable ||
         (shown == Shown::MultipleValues && !info_.options.allowsEditingMultipleValues));
}

void Binding::show(Shown shown, const Value &value)
{
    QWidget *w = widget_;
    const bool isPlaceholder = shown != Shown::Value;
    const Value place = isPlaceholder ? placeholder(shown) : Value();
    const Value shownValue = isPlaceholder ? place : value;
    // Setters such as setPlainText() and a spin box's setValue() emit the same signals as the
    // user's edits. The flag covers the whole update, and no branch returns before it is cleared.
    updating_ = true;
    if (Bindable *target = adapter()) {
        // The control gets the placeholder the options give, else the value or the marker itself.
        target->setBoundValue(name_, isPlaceholder ? placeholderOption(shown).value_or(value) : value);
        if (name_ == ValueBinding && set_) {
            set_->disabledByMarker = disabledBy(shown);
            set_->updateEnabled();
        }
    } else if (name_ == ValueBinding) {
        auto text = [&](const Value &v) {
            if (v.isNull())
                return QString();
            // Strings skip the formatter. If the formatter has no text for the value, the value's
            // own string form is used.
            if (info_.options.formatter && !v.isString())
                if (std::optional<QString> s = info_.options.formatter->stringForObjectValue(v))
                    return *s;
            return v.toString();
        };
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // A placeholder goes into the placeholder text and leaves the text itself empty, so it
            // cannot be read back as a value.
            const QString t = isPlaceholder ? QString() : text(value);
            // Setting equal text would still move the cursor to the end, which would disturb
            // typing when each keystroke is written and refreshed.
            if (edit->text() != t)
                edit->setText(t);
            edit->setPlaceholderText(isPlaceholder ? place.toString() : QString());
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
            const QString t = isPlaceholder ? QString() : text(value);
            if (plain->toPlainText() != t)
                plain->setPlainText(t);
            plain->setPlaceholderText(isPlaceholder ? place.toString() : QString());
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            label->setText(text(shownValue));
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            // The check box comes before QAbstractButton, its base class, which would otherwise
            // catch it. The third state is turned off again as soon as there is a single value.
            if (shown == Shown::MultipleValues) {
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                box->setTristate(false);
                box->setChecked(shownValue.toBool());
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            // A button that is not checkable ignores setChecked().
            button->setCheckable(true);
            button->setChecked(shownValue.toBool());
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            // A spin box has no empty state, so a placeholder appears as its minimum.
            spin->setValue(isPlaceholder ? spin->minimum() : value.toInt());
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w)) {
            dspin->setValue(isPlaceholder ? dspin->minimum() : value.toDouble());
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            // In a list that cannot be edited, a text that matches no item gives -1 from
            // findText(), which leaves nothing selected.
            if (combo->isEditable())
                combo->setCurrentText(isPlaceholder ? QString() : text(value));
            else
                combo->setCurrentIndex(isPlaceholder ? -1 : combo->findText(text(value)));
        }
        if (set_) {
            set_->disabledByMarker = disabledBy(shown);
            set_->updateEnabled();
        }
    } else if (name_ == EnabledBinding) {
        if (set_) {
            // A placeholder the options give counts as the value (no selection: enabled NO, say).
            const std::optional<Value> option = isPlaceholder ? placeholderOption(shown) : std::nullopt;
            // A placeholder state without an option counts as false, so the widget is disabled;
            // for the hidden binding below, the same rule leaves the widget visible.
            set_->enabledByBinding = isPlaceholder ? (option && option->toBool()) : value.toBool();
            set_->updateEnabled();
        }
    } else if (name_ == HiddenBinding) {
        const std::optional<Value> option = isPlaceholder ? placeholderOption(shown) : std::nullopt;
        w->setHidden(isPlaceholder ? (option && option->toBool()) : value.toBool());
    } else if (name_ == ToolTipBinding) {
        w->setToolTip(isPlaceholder && shown != Shown::Null ? place.toString() : value.toString());
    } else if (name_ == EditableBinding) {
        // Only a real value of true allows editing; any placeholder state makes the field
        // read-only.
        const bool editable = !isPlaceholder && value.toBool();
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            edit->setReadOnly(!editable);
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            plain->setReadOnly(!editable);
    } else if (name_ == SelectedIndexBinding) {
        if (auto *combo = qobject_cast<QComboBox *>(w))
            combo->setCurrentIndex(isPlaceholder ? -1 : value.toInt());
    }
    updating_ = false;
}

void Binding::connectEdits()
{
    // An adapter reports its changes itself (Bindable::boundValueChanged).
    if (adapter_)
        return;
    QWidget *w = widget_;
    // For typing: the edit is noted at each change but written at once only with
    // continuouslyUpdatesValue. Otherwise it waits for the end of editing or for commitEditing().
    auto edited = [this] {
        if (updating_)
            return;
        pending_ = true;
        if (info_.options.continuouslyUpdatesValue)
            commit(nullptr);
    };
    // For clicks and choices, which are complete in themselves and are written at once.
    auto committed = [this] {
        if (updating_)
            return;
        pending_ = true;
        commit(nullptr);
    };
    // Labels and the enabled, hidden, tool tip and editable bindings connect nothing here, so they
    // run only from model to widget.
    if (name_ == ValueBinding) {
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            connections_.push_back(QObject::connect(edit, &QLineEdit::textEdited, edit, edited));
            // This signal also comes when focus leaves an unchanged field, hence the test for a
            // pending edit.
            connections_.push_back(QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] {
                if (pending_)
                    commit(nullptr);
            }));
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
            // QPlainTextEdit has no signal for the end of editing, so without continuous updates
            // its text is written only by commitEditing().
            connections_.push_back(QObject::connect(plain, &QPlainTextEdit::textChanged, plain, edited));
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            connections_.push_back(QObject::connect(button, &QAbstractButton::clicked, button, committed));
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            connections_.push_back(QObject::connect(spin, &QSpinBox::valueChanged, spin, committed));
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w)) {
            connections_.push_back(QObject::connect(dspin, &QDoubleSpinBox::valueChanged, dspin, committed));
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            connections_.push_back(QObject::connect(combo, &QComboBox::activated, combo, committed));
            if (combo->isEditable())
                connections_.push_back(QObject::connect(combo, &QComboBox::editTextChanged, combo, edited));
        }
    } else if (name_ == SelectedIndexBinding) {
        if (auto *combo = qobject_cast<QComboBox *>(w))
            connections_.push_back(QObject::connect(combo, &QComboBox::activated, combo, committed));
    }
}

Value Binding::widgetValue() const
{
    if (Bindable *target = adapter())
        return target->boundValue(name_);
    QWidget *w = widget_;
    if (name_ == SelectedIndexBinding) {
        auto *combo = qobject_cast<QComboBox *>(w);
        return combo ? Value(combo->currentIndex()) : Value();
    }
    auto fromText = [this](const QString &text) -> Value {
        if (info_.options.formatter) {
            // With a formatter an empty field means null; without one it gives an empty string.
            if (text.isEmpty())
                return Value();
            Value v;
            QString message;
            // Text the formatter cannot read comes back as a plain string. For text fields
            // commit() checks the text itself and refuses before using that value.
            if (info_.options.formatter->getObjectValue(&v, text, &message))
                return v;
            return Value(text);
        }
        return Value(text);
    };
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return fromText(edit->text());
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return fromText(plain->toPlainText());
    if (auto *box = qobject_cast<QCheckBox *>(w))
        return Value(box->checkState() != Qt::Unchecked);
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return Value(button->isChecked());
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        return Value(spin->value());
    if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w))
        return Value(dspin->value());
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return fromText(combo->currentText());
    return Value();
}

bool Binding::commit(QString *error)
{
    // Nothing to write counts as success.
    if (!pending_ || !targetAlive() || ended_)
        return true;
    Value value = widgetValue();
    if (info_.options.formatter && (qobject_cast<QLineEdit *>(widget_) || qobject_cast<QPlainTextEdit *>(widget_))) {
        QString text = qobject_cast<QLineEdit *>(widget_) ? qobject_cast<QLineEdit *>(widget_)->text()
                                                          : qobject_cast<QPlainTextEdit *>(widget_)->toPlainText();
        Value parsed;
        QString message;
        // Parsed again to learn whether it failed and why, which widgetValue() does not report.
        // Empty text passes, as it stands for null.
        if (!text.isEmpty() && !info_.options.formatter->getObjectValue(&parsed, text, &message)) {
            // Text the formatter cannot read is not written; the edit stays pending.
            if (error)
                *error = message;
            return false;
        }
    }
    if (transformer_) {
        // A one-way transformer cannot give a model value, so the edit is dropped and the model's
        // value shown again. This is not reported as an error.
        if (!transformer_->allowsReverseTransformation()) {
            pending_ = false;
            refresh();
            return true;
        }
        value = transformer_->reverseTransformedValue(value);
    }
    if (info_.options.validatesImmediately && info_.options.validator) {
        QString message;
        // The validator sees the value as the model would get it, after the reverse
        // transformation. On refusal the edit stays pending and visible, so the user can correct
        // it.
        if (!info_.options.validator(value, &message)) {
            if (error)
                *error = message;
            return false;
        }
    }
    // Cleared before the write, because the observer skips its refresh while an edit is pending.
    pending_ = false;
    QString message;
    if (!setValueForKeyPath(Value(info_.observedObject), value, info_.keyPath, &message)) {
        if (error)
            *error = message;
        // Unlike a refusal by the formatter or validator, a failed write loses the edit: the flag
        // is already clear and the model's value replaces it.
        refresh();
        return false;
    }
    // Shows what the model now holds, which may differ from what was typed: with a number
    // formatter "007" can come back as "7".
    refresh();
    return true;
}

QStringList builtInFor(const QWidget *widget)
{
    QStringList names;
    if (!widget)
        return names;
    // bind() accepts only names listed here or exposed by an adapter, so a new built-in binding
    // needs an entry here as well as a branch in show().
    names << QString::fromUtf16(EnabledBinding) << QString::fromUtf16(HiddenBinding)
          << QString::fromUtf16(ToolTipBinding);
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget))
        names << QString::fromUtf16(ValueBinding) << QString::fromUtf16(EditableBinding);
    else if (qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget) ||
             qobject_cast<const QSpinBox *>(widget) || qobject_cast<const QDoubleSpinBox *>(widget))
        names << QString::fromUtf16(ValueBinding);
    else if (qobject_cast<const QComboBox *>(widget))
        names << QString::fromUtf16(ValueBinding) << QString::fromUtf16(SelectedIndexBinding);
    return names;
}

// The bindings a target takes: its adapter's, then the built-in ones of its widget kind.
QStringList exposedFor(const QWidget *widget, const Bindable *adapter)
{
    QStringList names = adapter ? adapter->exposedBindings() : QStringList();
    for (const QString &name : builtInFor(widget))
        if (!names.contains(name))
            names << name;
    return names;
}

std::vector<BindingSet *> setsUnder(const QWidget *root)
{
    std::vector<BindingSet *> sets;
    if (!root)
        return sets;
    if (BindingSet *s = bindingSet(root, false))
        sets.push_back(s);
    // findChildren() goes through the whole tree below root but leaves out root itself, which is
    // why root was handled first.
    for (QWidget *w : root->findChildren<QWidget *>())
        if (BindingSet *s = bindingSet(w, false))
            sets.push_back(s);
    return sets;
}

} // namespace

// What Bindable keeps for the bindings of a target that is no widget.
struct BindableAccess
{
    static BindingSet *set(const Bindable *target, bool create)
    {
        if (!target)
            return nullptr;
        // A Bindable that is also a widget shares the widget's set, so both forms of bind() and
        // unbind() work on the same bindings.
        if (auto *widget = dynamic_cast<const QWidget *>(target))
            return bindingSet(widget, create);
        auto &storage = const_cast<Bindable *>(target)->bindings_;
        if (!storage && create)
            storage = std::make_unique<BindingSet>(nullptr);
        return static_cast<BindingSet *>(storage.get());
    }
    static std::weak_ptr<Bindable *> alive(const Bindable *target) { return target->alive_; }
};

namespace {

bool makeBinding(BindingSet *set, QWidget *widget, Bindable *adapter, QStringView binding, Object *object,
                 QStringView keyPath, const BindingOptions &options, QString *error)
{
    const QString name = binding.toString();
    const bool adapted = adapter && adapter->exposedBindings().contains(name);
    // The old binding has to end before the new one starts: its end() resets the enabled state,
    // which would undo what the new one has just set.
    set->remove(name);
    auto b = std::make_unique<Binding>(set, widget, adapted ? adapter : nullptr,
                                       adapter ? BindableAccess::alive(adapter) : std::weak_ptr<Bindable *>(), name,
                                       BindingInfo{Ref<Object>(object), keyPath.toString(), options});
    Binding *raw = b.get();
    // In the list before it starts, so that boundValueChanged() called during the first display
    // finds it and is ignored through updating_.
    set->bindings_.push_back(std::move(b));
    raw->start();
    (void)error;
    return true;
}

bool refuse(QString *error, const QString &className, const QString &name)
{
    if (error)
        *error = QStringLiteral("%1 does not expose the binding \"%2\".").arg(className, name);
    return false;
}

QStringList namesOf(BindingSet *set)
{
    QStringList names;
    if (set)
        for (const auto &b : set->bindings_)
            names << b->name();
    return names;
}

std::optional<BindingInfo> infoIn(BindingSet *set, QStringView binding)
{
    if (set)
        if (Binding *b = set->find(binding))
            return b->info();
    return std::nullopt;
}

} // namespace

// Bindings hold only weak references to this token, so they can tell when the Bindable is gone.
Bindable::Bindable() : alive_(std::make_shared<Bindable *>(this)) { }

Bindable::~Bindable()
{
    // The token goes first: the derived part is already destroyed, so bindings that end in the
    // next step must not reach the target through its virtual methods.
    alive_.reset();
    bindings_.reset();
}

void Bindable::boundValueChanged(QStringView binding)
{
    if (BindingSet *set = BindableAccess::set(this, false))
        if (Binding *b = set->find(binding))
            b->adapterChanged();
}

bool bind(QWidget *widget, QStringView binding, Object *object, QStringView keyPath, const BindingOptions &options,
          QString *error)
{
    if (!widget || !object) {
        if (error)
            *error = QStringLiteral("A binding needs a widget and an object.");
        return false;
    }
    auto *adapter = dynamic_cast<Bindable *>(widget);
    // Checked before the set is made or changed, so a refused name leaves existing bindings as
    // they were.
    if (!exposedFor(widget, adapter).contains(binding))
        return refuse(error, QString::fromLatin1(widget->metaObject()->className()), binding.toString());
    return makeBinding(bindingSet(widget, true), widget, adapter, binding, object, keyPath, options, error);
}

bool bind(Bindable *target, QStringView binding, Object *object, QStringView keyPath, const BindingOptions &options,
          QString *error)
{
    // Also handles null, for which dynamic_cast gives null and the check below reports the error.
    if (auto *widget = dynamic_cast<QWidget *>(target))
        return bind(widget, binding, object, keyPath, options, error);
    if (!target || !object) {
        if (error)
            *error = QStringLiteral("A binding needs a target and an object.");
        return false;
    }
    if (!target->exposedBindings().contains(binding))
        return refuse(error, QString::fromLatin1(typeid(*target).name()), binding.toString());
    return makeBinding(BindableAccess::set(target, true), nullptr, target, binding, object, keyPath, options, error);
}

void unbind(QWidget *widget, QStringView binding)
{
    // The widget keeps the value it last showed, and an edit still pending is dropped, not
    // written.
    if (BindingSet *set = bindingSet(widget, false))
        set->remove(binding);
}

void unbind(Bindable *target, QStringView binding)
{
    if (BindingSet *set = BindableAccess::set(target, false))
        set->remove(binding);
}

void unbindAll(QWidget *widget)
{
    if (BindingSet *set = bindingSet(widget, false))
        set->unbindAll();
}

void unbindAll(Bindable *target)
{
    if (BindingSet *set = BindableAccess::set(target, false))
        set->unbindAll();
}

QStringList exposedBindings(const QWidget *widget)
{
    return widget ? exposedFor(widget, dynamic_cast<const Bindable *>(widget)) : QStringList();
}

QStringList exposedBindings(const Bindable *target)
{
    return target ? exposedFor(dynamic_cast<const QWidget *>(target), target) : QStringList();
}

QStringList bindings(const QWidget *widget) { return namesOf(bindingSet(widget, false)); }

QStringList bindings(const Bindable *target) { return namesOf(BindableAccess::set(target, false)); }

std::optional<BindingInfo> infoForBinding(const QWidget *widget, QStringView binding)
{
    return infoIn(bindingSet(widget, false), binding);
}

std::optional<BindingInfo> infoForBinding(const Bindable *target, QStringView binding)
{
    return infoIn(BindableAccess::set(target, false), binding);
}

bool commitEditing(QWidget *root, QString *error)
{
    bool ok = true;
    // Goes on after a failure, so the other fields are still written. Only the first failure fills
    // the error: if the second and third of three fields fail, the second's message is kept, as
    // the third gets a null pointer.
    for (BindingSet *set : setsUnder(root))
        for (const auto &b : set->bindings_)
            if (b->pending() && !b->commit(ok ? error : nullptr))
                ok = false;
    return ok;
}

void discardEditing(QWidget *root)
{
    // The model is not written; each target with a pending edit goes back to the model's value.
    for (BindingSet *set : setsUnder(root))
        for (const auto &b : set->bindings_)
            if (b->pending())
                b->discard();
}

bool hasPendingEdits(const QWidget *root)
{
    for (BindingSet *set : setsUnder(root))
        for (const auto &b : set->bindings_)
            if (b->pending())
                return true;
    return false;
}

} // namespace kit
