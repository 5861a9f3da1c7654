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

#include <vector>

namespace kit {

bool BindingOptions::hasPlaceholders() const
{
    return nullPlaceholder || noSelectionPlaceholder || multipleValuesPlaceholder || notApplicablePlaceholder;
}

namespace {

enum class Shown { Value, Null, NoSelection, MultipleValues, NotApplicable };

class BindingSet;

class Binding
{
public:
    Binding(BindingSet *set, QWidget *widget, QString name, BindingInfo info)
        : set_(set), widget_(widget), name_(std::move(name)), info_(std::move(info))
    {
    }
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
        pending_ = false;
        refresh();
    }

private:
    void connectEdits();
    void show(Shown shown, const Value &value);
    Value placeholder(Shown shown) const;
    Value widgetValue() const;

    BindingSet *set_;
    QPointer<QWidget> widget_;
    QString name_;
    BindingInfo info_;
    std::shared_ptr<const ValueTransformer> transformer_;
    Observation observation_;
    std::vector<QMetaObject::Connection> connections_;
    bool pending_ = false;
    bool updating_ = false;
    bool ended_ = false;
};

// The bindings of one widget, a child object of it.
class BindingSet final : public QObject
{
public:
    explicit BindingSet(QWidget *widget) : QObject(widget), widget_(widget) {}
    ~BindingSet() override
    {
        // The widget is being destroyed: end the bindings without touching it.
        widget_ = nullptr;
        unbindAll();
    }

    void unbindAll()
    {
        // The last made ends first; each ends once.
        while (!bindings_.empty()) {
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
                std::unique_ptr<Binding> b = std::move(*it);
                bindings_.erase(it);
                return;
            }
    }

    std::vector<std::unique_ptr<Binding>> bindings_;
    QWidget *widget_;
    // The enabled state comes from an "enabled" binding and from the value bindings' markers.
    bool enabledByBinding = true;
    bool disabledByMarker = false;

    void updateEnabled()
    {
        if (widget_)
            widget_->setEnabled(enabledByBinding && !disabledByMarker);
    }
};

BindingSet *bindingSet(const QWidget *widget, bool create)
{
    if (!widget)
        return nullptr;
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
    transformer_ = info_.options.valueTransformer;
    if (!transformer_ && !info_.options.valueTransformerName.isEmpty())
        transformer_ = ValueTransformer::valueTransformerForName(info_.options.valueTransformerName);
    observation_ = info_.observedObject->observe(info_.keyPath, ObservingNew, [this](const Change &) {
        // The widget keeps showing an edit that is not yet written.
        if (!pending_)
            refresh();
    });
    connectEdits();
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
    if (!widget_ || ended_)
        return;
    const Value raw = info_.observedObject->valueForKeyPath(info_.keyPath);
    if (raw == noSelectionMarker())
        show(Shown::NoSelection, raw);
    else if (raw == multipleValuesMarker())
        show(Shown::MultipleValues, raw);
    else if (isNotApplicable(raw))
        show(Shown::NotApplicable, raw);
    else {
        const Value value = transformer_ ? transformer_->transformedValue(raw) : raw;
        show(value.isNull() ? Shown::Null : Shown::Value, value);
    }
}

Value Binding::placeholder(Shown shown) const
{
    const BindingOptions &o = info_.options;
    const std::optional<Value> *option = nullptr;
    switch (shown) {
    case Shown::Null:
        option = &o.nullPlaceholder;
        break;
    case Shown::NoSelection:
        option = &o.noSelectionPlaceholder;
        break;
    case Shown::MultipleValues:
        option = &o.multipleValuesPlaceholder;
        break;
    case Shown::NotApplicable:
        option = &o.notApplicablePlaceholder;
        break;
    case Shown::Value:
        return Value();
    }
    if (option && *option)
        return **option;
    return Value(defaultPlaceholderText(shown));
}

void Binding::show(Shown shown, const Value &value)
{
    QWidget *w = widget_;
    const bool isPlaceholder = shown != Shown::Value;
    const Value place = isPlaceholder ? placeholder(shown) : Value();
    const Value shownValue = isPlaceholder ? place : value;
    updating_ = true;
    if (name_ == ValueBinding) {
        auto text = [&](const Value &v) {
            if (v.isNull())
                return QString();
            if (info_.options.formatter && !v.isString())
                if (std::optional<QString> s = info_.options.formatter->stringForObjectValue(v))
                    return *s;
            return v.toString();
        };
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            const QString t = isPlaceholder ? QString() : text(value);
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
            if (shown == Shown::MultipleValues) {
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                box->setTristate(false);
                box->setChecked(shownValue.toBool());
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            button->setCheckable(true);
            button->setChecked(shownValue.toBool());
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            spin->setValue(isPlaceholder ? spin->minimum() : value.toInt());
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(w)) {
            dspin->setValue(isPlaceholder ? dspin->minimum() : value.toDouble());
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            if (combo->isEditable())
                combo->setCurrentText(isPlaceholder ? QString() : text(value));
            else
                combo->setCurrentIndex(isPlaceholder ? -1 : combo->findText(text(value)));
        }
        if (set_) {
            const bool disable = info_.options.conditionallySetsEnabled &&
                                 (shown == Shown::NoSelection || shown == Shown::NotApplicable ||
                                  (shown == Shown::MultipleValues && !info_.options.allowsEditingMultipleValues));
            set_->disabledByMarker = disable;
            set_->updateEnabled();
        }
    } else if (name_ == EnabledBinding) {
        if (set_) {
            set_->enabledByBinding = !isPlaceholder && value.toBool();
            set_->updateEnabled();
        }
    } else if (name_ == HiddenBinding) {
        w->setHidden(!isPlaceholder && value.toBool());
    } else if (name_ == ToolTipBinding) {
        w->setToolTip(isPlaceholder && shown != Shown::Null ? place.toString() : value.toString());
    } else if (name_ == EditableBinding) {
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
    QWidget *w = widget_;
    auto edited = [this] {
        if (updating_)
            return;
        pending_ = true;
        if (info_.options.continuouslyUpdatesValue)
            commit(nullptr);
    };
    auto committed = [this] {
        if (updating_)
            return;
        pending_ = true;
        commit(nullptr);
    };
    if (name_ == ValueBinding) {
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            connections_.push_back(QObject::connect(edit, &QLineEdit::textEdited, edit, edited));
            connections_.push_back(QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] {
                if (pending_)
                    commit(nullptr);
            }));
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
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
    QWidget *w = widget_;
    if (name_ == SelectedIndexBinding) {
        auto *combo = qobject_cast<QComboBox *>(w);
        return combo ? Value(combo->currentIndex()) : Value();
    }
    auto fromText = [this](const QString &text) -> Value {
        if (info_.options.formatter) {
            if (text.isEmpty())
                return Value();
            Value v;
            QString message;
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
    if (!pending_ || !widget_ || ended_)
        return true;
    Value value = widgetValue();
    if (info_.options.formatter && (qobject_cast<QLineEdit *>(widget_) || qobject_cast<QPlainTextEdit *>(widget_))) {
        QString text = qobject_cast<QLineEdit *>(widget_) ? qobject_cast<QLineEdit *>(widget_)->text()
                                                          : qobject_cast<QPlainTextEdit *>(widget_)->toPlainText();
        Value parsed;
        QString message;
        if (!text.isEmpty() && !info_.options.formatter->getObjectValue(&parsed, text, &message)) {
            // Text the formatter cannot read is not written; the edit stays pending.
            if (error)
                *error = message;
            return false;
        }
    }
    if (transformer_) {
        if (!transformer_->allowsReverseTransformation()) {
            pending_ = false;
            refresh();
            return true;
        }
        value = transformer_->reverseTransformedValue(value);
    }
    if (info_.options.validatesImmediately && info_.options.validator) {
        QString message;
        if (!info_.options.validator(value, &message)) {
            if (error)
                *error = message;
            return false;
        }
    }
    pending_ = false;
    QString message;
    if (!setValueForKeyPath(Value(info_.observedObject), value, info_.keyPath, &message)) {
        if (error)
            *error = message;
        refresh();
        return false;
    }
    refresh();
    return true;
}

QStringList exposedFor(const QWidget *widget)
{
    QStringList names{QString::fromUtf16(EnabledBinding), QString::fromUtf16(HiddenBinding),
                      QString::fromUtf16(ToolTipBinding)};
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget))
        names << QString::fromUtf16(ValueBinding) << QString::fromUtf16(EditableBinding);
    else if (qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget) ||
             qobject_cast<const QSpinBox *>(widget) || qobject_cast<const QDoubleSpinBox *>(widget))
        names << QString::fromUtf16(ValueBinding);
    else if (qobject_cast<const QComboBox *>(widget))
        names << QString::fromUtf16(ValueBinding) << QString::fromUtf16(SelectedIndexBinding);
    return names;
}

std::vector<BindingSet *> setsUnder(const QWidget *root)
{
    std::vector<BindingSet *> sets;
    if (!root)
        return sets;
    if (BindingSet *s = bindingSet(root, false))
        sets.push_back(s);
    for (QWidget *w : root->findChildren<QWidget *>())
        if (BindingSet *s = bindingSet(w, false))
            sets.push_back(s);
    return sets;
}

} // namespace

bool bind(QWidget *widget, QStringView binding, Object *object, QStringView keyPath, const BindingOptions &options,
          QString *error)
{
    if (!widget || !object) {
        if (error)
            *error = QStringLiteral("A binding needs a widget and an object.");
        return false;
    }
    const QString name = binding.toString();
    if (!exposedFor(widget).contains(name)) {
        if (error)
            *error = QStringLiteral("%1 does not expose the binding \"%2\".")
                         .arg(QString::fromLatin1(widget->metaObject()->className()), name);
        return false;
    }
    BindingSet *set = bindingSet(widget, true);
    set->remove(name);
    auto b = std::make_unique<Binding>(set, widget, name, BindingInfo{Ref<Object>(object), keyPath.toString(), options});
    Binding *raw = b.get();
    set->bindings_.push_back(std::move(b));
    raw->start();
    return true;
}

void unbind(QWidget *widget, QStringView binding)
{
    if (BindingSet *set = bindingSet(widget, false))
        set->remove(binding);
}

void unbindAll(QWidget *widget)
{
    if (BindingSet *set = bindingSet(widget, false))
        set->unbindAll();
}

QStringList exposedBindings(const QWidget *widget)
{
    return widget ? exposedFor(widget) : QStringList();
}

QStringList bindings(const QWidget *widget)
{
    QStringList names;
    if (BindingSet *set = bindingSet(widget, false))
        for (const auto &b : set->bindings_)
            names << b->name();
    return names;
}

std::optional<BindingInfo> infoForBinding(const QWidget *widget, QStringView binding)
{
    if (BindingSet *set = bindingSet(widget, false))
        if (Binding *b = set->find(binding))
            return b->info();
    return std::nullopt;
}

bool commitEditing(QWidget *root, QString *error)
{
    bool ok = true;
    for (BindingSet *set : setsUnder(root))
        for (const auto &b : set->bindings_)
            if (b->pending() && !b->commit(ok ? error : nullptr))
                ok = false;
    return ok;
}

void discardEditing(QWidget *root)
{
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
