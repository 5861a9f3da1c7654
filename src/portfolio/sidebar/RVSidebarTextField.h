#pragma once

// The value field of the sidebar's rows: a detail text field that takes the "value" binding. The
// field shows the bound value through its own formatter; null shows the null placeholder as grey
// text, and the markers (no selection, multiple values, not applicable) their own placeholders. An
// edit that ends with a different value is written back through the binding; text the formatter
// cannot read is refused by the field itself and the stored value kept. The write is announced
// before and after (willWriteValue, didWriteValue), so that its owner can make it one named undo step.

#include "gui/RVDetailTextField.h"

#include "kit/ui/Binding.h"

class RVSidebarTextField : public RVDetailTextField, public kit::Bindable
{
    Q_OBJECT

public:
    explicit RVSidebarTextField(QWidget *parent = nullptr);
    ~RVSidebarTextField() override;

    // Shown for null ("no value" unless set).
    const QString &nullPlaceholder() const { return nullPlaceholder_; }
    void setNullPlaceholder(const QString &text) { nullPlaceholder_ = text; }
    // Shown when nothing is selected, or the selected objects differ or lack the key.
    void setNoSelectionPlaceholder(const QString &text) { noSelectionPlaceholder_ = text; }
    void setMultipleValuesPlaceholder(const QString &text) { multipleValuesPlaceholder_ = text; }
    void setNotApplicablePlaceholder(const QString &text) { notApplicablePlaceholder_ = text; }
    // Whether it shows a placeholder rather than a value.
    bool showsPlaceholder() const { return showsPlaceholder_; }

    QStringList exposedBindings() const override;
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

Q_SIGNALS:
    void willWriteValue();
    void didWriteValue();

private:
    void editEnded();

    QString nullPlaceholder_;
    QString noSelectionPlaceholder_;
    QString multipleValuesPlaceholder_;
    QString notApplicablePlaceholder_;
    kit::Value shownValue_;
    bool showsPlaceholder_ = true;
    bool settingValue_ = false;
};
