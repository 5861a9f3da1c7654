#pragma once

// The value field of the sidebar's rows: a detail text field that takes the "value" binding. The
// field shows the bound value through its own formatter; null shows the null placeholder as grey
// text, and the markers (no selection, multiple values, not applicable) their own placeholders. An
// edit that ends with a different value is written back through the binding; text the formatter
// cannot read is refused by the field itself and the stored value kept.

#include "gui/RVDetailTextField.h"

#include "kit/ui/Binding.h"

class RVSidebarTextField : public RVDetailTextField, public kit::Bindable
{
    Q_OBJECT

public:
    explicit RVSidebarTextField(QWidget *parent = nullptr);
    ~RVSidebarTextField() override;

    // Shown for null ("no value" unless set).
    const QString &nullPlaceholder() const { return x_nullPlaceholder; }
    void setNullPlaceholder(const QString &text) { x_nullPlaceholder = text; }
    // Shown when nothing is selected, or the selected objects differ or lack the key.
    void setNoSelectionPlaceholder(const QString &text) { x_noSelectionPlaceholder = text; }
    void setMultipleValuesPlaceholder(const QString &text) { x_multipleValuesPlaceholder = text; }
    void setNotApplicablePlaceholder(const QString &text) { x_notApplicablePlaceholder = text; }
    // Whether it shows a placeholder rather than a value.
    bool showsPlaceholder() const { return x_showsPlaceholder; }

    QStringList exposedBindings() const override;
    void setBoundValue(QStringView binding, const kit::Value &value) override;
    kit::Value boundValue(QStringView binding) const override;

private:
    void editEnded();

    QString x_nullPlaceholder;
    QString x_noSelectionPlaceholder;
    QString x_multipleValuesPlaceholder;
    QString x_notApplicablePlaceholder;
    kit::Value x_shownValue;
    bool x_showsPlaceholder = true;
    bool x_settingValue = false;
};
