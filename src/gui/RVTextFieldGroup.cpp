/*
 * Keeps a set of line edits within a shared total by correcting a field when its editing finishes.
 * Joining a group marks the field with a dynamic property, installs an event filter and connects
 * its editingFinished signal. Incoming focus then runs the begin rule, and finishing runs the end
 * rule. Both read the values afresh from the fields' text, through the formatter or the locale.
 */
#include "RVTextFieldGroup.h"

#include "kit/Formatter.h"

#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QVariant>

namespace {
constexpr const char *kGroupProperty = "rvTextFieldGroup";
}

RVTextFieldGroup::RVTextFieldGroup(QObject *parent) : QObject(parent) { }

// Fields that outlive the group must lose the property, which holds a plain pointer back to it.
RVTextFieldGroup::~RVTextFieldGroup() { removeAllTextFields(); }

const QList<QLineEdit *> RVTextFieldGroup::textFields() const
{
    QList<QLineEdit *> fields;
    for (const QPointer<QLineEdit> &field : textFields_)
        if (field)
            fields.append(field.data());
    return fields;
}

double RVTextFieldGroup::doubleValue(const QLineEdit *field)
{
    bool ok = false;
    const QString text = field->text().trimmed();
    // The default locale comes first: under German settings "2,5" reads as 2.5 at once, while
    // "1234.5" is refused here and read by the C locale.
    double value = QLocale().toDouble(text, &ok);
    if (!ok)
        value = QLocale::c().toDouble(text, &ok);
    return ok ? value : 0.0;
}

void RVTextFieldGroup::setDoubleValue(QLineEdit *field, double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3.
    field->setText(QLocale().toString(value, 'g', 15));
}

double RVTextFieldGroup::valueOfField(const QLineEdit *field) const
{
    if (!formatter_)
        return doubleValue(field);
    const QString text = field->text().trimmed();
    if (text.isEmpty())
        return 0.0;
    kit::Value value;
    QString error;
    // Text the formatter refuses, or turns into something other than a number, is still tried as a
    // plain number.
    if (!formatter_->getObjectValue(&value, text, &error) || !value.isNumber())
        return doubleValue(field);
    return value.toDouble();
}

void RVTextFieldGroup::setValueOfField(QLineEdit *field, double value) const
{
    if (!formatter_) {
        setDoubleValue(field, value);
        return;
    }
    const std::optional<QString> text = formatter_->stringForObjectValue(kit::Value(kit::Decimal::fromDouble(value)));
    field->setText(text.value_or(QLocale().toString(value, 'g', 15)));
}

void RVTextFieldGroup::calculatedUnallocated()
{
    double sum = 0;
    for (QLineEdit *field : textFields())
        sum += valueOfField(field);
    unallocated_ = maxValue_ - sum;
}

void RVTextFieldGroup::addTextField(QLineEdit *field)
{
    if (!field)
        return;
    // The property names one group only, so the field leaves its old group first; otherwise that
    // group's filter and connection would go on acting on it.
    if (RVTextFieldGroup *other = groupOfTextField(field); other && other != this)
        other->removeTextField(field);
    textFields_.append(field);
    field->setProperty(kGroupProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    field->installEventFilter(this);
    connect(field, &QLineEdit::editingFinished, this, [this, guarded = QPointer<QLineEdit>(field)] {
        // A refusal puts the focus back; if it had left the field, that runs the begin rule again.
        if (guarded && !controlTextShouldEndEditing(guarded))
            guarded->setFocus();
    });
}

void RVTextFieldGroup::detach(QLineEdit *field)
{
    field->removeEventFilter(this);
    // The group is the context object of the editingFinished lambda, so this drops that connection
    // too.
    disconnect(field, nullptr, this, nullptr);
    if (groupOfTextField(field) == this)
        field->setProperty(kGroupProperty, QVariant());
}

void RVTextFieldGroup::removeTextField(QLineEdit *field)
{
    if (!field)
        return;
    textFields_.removeAll(QPointer<QLineEdit>(field));
    detach(field);
}

void RVTextFieldGroup::removeAllTextFields()
{
    const QList<QLineEdit *> fields = textFields();
    textFields_.clear();
    for (QLineEdit *field : fields)
        detach(field);
}

RVTextFieldGroup *RVTextFieldGroup::groupOfTextField(const QLineEdit *field)
{
    if (!field)
        return nullptr;
    return qobject_cast<RVTextFieldGroup *>(field->property(kGroupProperty).value<QObject *>());
}

bool RVTextFieldGroup::controlTextShouldBeginEditing(QLineEdit *field)
{
    oldValue_ = valueOfField(field);
    calculatedUnallocated();
    return delegate_ ? delegate_->controlTextShouldBeginEditing(field) : true;
}

bool RVTextFieldGroup::controlTextShouldEndEditing(QLineEdit *field)
{
    double value = valueOfField(field);
    if (value < 0) {
        setValueOfField(field, 0);
        value = 0;
    }
    // What the other fields leave: the same as the unallocated amount noted when editing began plus
    // the field's value then, but right also when the field was edited without taking focus first.
    double others = 0;
    for (QLineEdit *other : textFields())
        if (other != field)
            others += valueOfField(other);
    // With a maximum of 100 and other fields holding 30 and 50, the limit is 20: a typed 40
    // becomes 20, a 15 stays.
    const double limit = maxValue_ - others;
    if (value > limit)
        setValueOfField(field, limit);
    return delegate_ ? delegate_->controlTextShouldEndEditing(field) : true;
}

bool RVTextFieldGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        if (auto *field = qobject_cast<QLineEdit *>(watched); field && groupOfTextField(field) == this)
            controlTextShouldBeginEditing(field);
    }
    return QObject::eventFilter(watched, event);
}
