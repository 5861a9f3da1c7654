/*
 * Draws the control in two passes through the platform style, the frame first and then a title cut
 * to the room the style leaves for it. Both passes, and the question of what is shown, start from
 * the same style option, so they agree.
 */
#include "RVSidebarMarketPopUpButton.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

QStyleOptionComboBox optionOf(const kit::PopUpButton &button)
{
    QStyleOptionComboBox option;
    option.initFrom(&button);
    option.editable = false;
    option.frame = true;
    option.currentText = button.displayedTitle();
    option.currentIcon = button.displayedImage();
    option.iconSize = button.iconSize();
    if (button.isDown())
        option.state |= QStyle::State_Sunken | QStyle::State_On;
    return option;
}

} // namespace

RVSidebarMarketPopUpButton::RVSidebarMarketPopUpButton(QWidget *parent) : kit::PopUpButton(parent)
{
    connect(this, &kit::PopUpButton::selectionChanged, this, [this] { setToolTip(displayedTitle()); });
}

QString RVSidebarMarketPopUpButton::shownTitle() const
{
    QStyleOptionComboBox option = optionOf(*this);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The icon shares the edit field with the text, so its width and a gap of 4 come off: a field
    // 100 wide with a 16 wide icon leaves 80.
    if (!option.currentIcon.isNull())
        field.setLeft(field.left() + option.iconSize.width() + 4);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width()));
}

void RVSidebarMarketPopUpButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option = optionOf(*this);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownTitle();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
