/*
 * Gives Qt's accessibility layer a view of two custom widgets. Once the factory is installed, Qt
 * hands it an object; the factory tests the object's real type and returns a matching adapter, or
 * null when the object is neither widget. The adapters keep no state of their own: each answer is
 * read from the widget when the question comes, so they can't fall out of step with it.
 */
#include "RVSidebarAccessibility.h"

#include "RVSidebarRatingView.h"
#include "RVSidebarTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class TextFieldAccessible : public QAccessibleWidget
{
public:
    explicit TextFieldAccessible(RVSidebarTextField *field) : QAccessibleWidget(field, QAccessible::EditableText) { }

    // The cast needs no check, because the constructor accepts only an RVSidebarTextField.
    RVSidebarTextField *field() const { return static_cast<RVSidebarTextField *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->showsPlaceholder() ? field()->placeholderString() : field()->stringValue();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = !field()->isEditable();
        s.editable = field()->isEditable();
        return s;
    }
};

class RatingAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit RatingAccessible(RVSidebarRatingView *view) : QAccessibleWidget(view, QAccessible::Slider) { }

    RVSidebarRatingView *rating() const { return static_cast<RVSidebarRatingView *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The value interface is the second base class, so its address differs from that of the
        // object. The static_cast makes the adjustment before the pointer becomes void *; a plain
        // this would hand Qt the wrong address.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(rating()->rating());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return rating()->rating(); }
    // A variant that can't be converted to a number arrives here as 0.
    void setCurrentValue(const QVariant &value) override { rating()->chooseRating(value.toInt()); }
    QVariant maximumValue() const override { return RVSidebarRatingView::kMaximum; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// The class name passed by Qt is ignored; the object's type alone decides.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *field = qobject_cast<RVSidebarTextField *>(object))
        return new TextFieldAccessible(field);
    if (auto *rating = qobject_cast<RVSidebarRatingView *>(object))
        return new RatingAccessible(rating);
    return nullptr;
}

} // namespace

void registerSidebarAccessibility()
{
    // A local static is initialised once, so a second call doesn't install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
