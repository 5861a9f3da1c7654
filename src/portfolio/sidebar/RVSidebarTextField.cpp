/*
 * Shows a bound value or the placeholder that stands for its absence, and writes an edit back only
 * when it changed something. setBoundValue remembers what was shown in shownValue_ and
 * showsPlaceholder_. When editing ends, editEnded compares the field with that memory to decide
 * whether to write.
 */
#include "RVSidebarTextField.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"

RVSidebarTextField::RVSidebarTextField(QWidget *parent)
    : RVDetailTextField(parent), nullPlaceholder_(kit::localized("no value")),
      noSelectionPlaceholder_(kit::localized("No Selection")),
      multipleValuesPlaceholder_(kit::localized("Multiple Values")),
      notApplicablePlaceholder_(kit::localized("Not Applicable"))
{
    connect(this, &RVDetailTextField::textDidEndEditing, this, [this] { editEnded(); });
}

RVSidebarTextField::~RVSidebarTextField() = default;

QStringList RVSidebarTextField::exposedBindings() const { return {QString::fromUtf16(kit::ValueBinding)}; }

// The placeholder text is picked here, so one set later appears only with the next bound value.
void RVSidebarTextField::setBoundValue(QStringView binding, const kit::Value &value)
{
    if (binding != kit::ValueBinding)
        return;
    QString placeholder;
    bool isPlaceholder = true;
    if (value.isNull())
        placeholder = nullPlaceholder_;
    else if (value == kit::noSelectionMarker())
        placeholder = noSelectionPlaceholder_;
    else if (value == kit::multipleValuesMarker())
        placeholder = multipleValuesPlaceholder_;
    else if (kit::isNotApplicable(value))
        placeholder = notApplicablePlaceholder_;
    else
        isPlaceholder = false;
    showsPlaceholder_ = isPlaceholder;
    shownValue_ = isPlaceholder ? kit::Value() : value;
    // An end of editing reported while the field is being filled must not count as the user's, so
    // editEnded returns while this flag is set.
    settingValue_ = true;
    setPlaceholderString(placeholder);
    setObjectValue(shownValue_);
    settingValue_ = false;
}

kit::Value RVSidebarTextField::boundValue(QStringView) const { return objectValue(); }

void RVSidebarTextField::editEnded()
{
    if (settingValue_)
        return;
    const kit::Value &value = objectValue();
    // An edit that leaves a placeholder empty, or the value as shown, writes nothing.
    if (value == shownValue_ && !(showsPlaceholder_ && !value.isNull()))
        return;
    if (showsPlaceholder_ && value.isNull())
        return;
    // The memory is updated before the write, so ending the edit again with the same value writes
    // nothing. Clearing a shown 42 writes null and leaves the field in its placeholder state.
    shownValue_ = value;
    showsPlaceholder_ = value.isNull();
    Q_EMIT willWriteValue();
    boundValueChanged(kit::ValueBinding);
    Q_EMIT didWriteValue();
}
