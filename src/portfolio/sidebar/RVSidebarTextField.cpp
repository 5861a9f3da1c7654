#include "RVSidebarTextField.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"

RVSidebarTextField::RVSidebarTextField(QWidget *parent)
    : RVDetailTextField(parent), x_nullPlaceholder(kit::localized("no value")),
      x_noSelectionPlaceholder(kit::localized("No Selection")),
      x_multipleValuesPlaceholder(kit::localized("Multiple Values")),
      x_notApplicablePlaceholder(kit::localized("Not Applicable"))
{
    connect(this, &RVDetailTextField::textDidEndEditing, this, [this] { editEnded(); });
}

RVSidebarTextField::~RVSidebarTextField() = default;

QStringList RVSidebarTextField::exposedBindings() const
{
    return {QString::fromUtf16(kit::ValueBinding)};
}

void RVSidebarTextField::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding != kit::ValueBinding)
        return;
    QString placeholder;
    bool isPlaceholder = true;
    if (value.isNull())
        placeholder = x_nullPlaceholder;
    else if (value == kit::noSelectionMarker())
        placeholder = x_noSelectionPlaceholder;
    else if (value == kit::multipleValuesMarker())
        placeholder = x_multipleValuesPlaceholder;
    else if (kit::isNotApplicable(value))
        placeholder = x_notApplicablePlaceholder;
    else
        isPlaceholder = false;
    x_showsPlaceholder = isPlaceholder;
    x_shownValue = isPlaceholder ? kit::Value() : value;
    x_settingValue = true;
    setPlaceholderString(placeholder);
    setObjectValue(x_shownValue);
    x_settingValue = false;
}

kit::Value RVSidebarTextField::boundValue(QStringView) const
{
    return objectValue();
}

void RVSidebarTextField::editEnded()
{
    if (x_settingValue)
        return;
    const kit::Value &value = objectValue();
    // An edit that leaves a placeholder empty, or the value as shown, writes nothing.
    if (value == x_shownValue && !(x_showsPlaceholder && !value.isNull()))
        return;
    if (x_showsPlaceholder && value.isNull())
        return;
    x_shownValue = value;
    x_showsPlaceholder = value.isNull();
    boundValueChanged(kit::ValueBinding);
}
