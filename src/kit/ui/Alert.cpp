/*
 * Builds a message box whose buttons each carry an integer return code, and runs it modally or as
 * a sheet. Buttons go through addCodedButton(), which records the code in codes_; when the alert
 * ends, finishWith() turns the clicked button back into its code and keeps it in returnCode_. An
 * alert that has no buttons when it is run gets an OK button first.
 */
#include "Alert.h"

#include "Sheets.h"

#include "kit/RunLoop.h"
#include "kit/Bundle.h"
#include "kit/ui/WindowPlacement.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace kit {

Alert::Alert(QWidget *parent) : QMessageBox(parent)
{
    setTextFormat(Qt::PlainText);
    setIcon(QMessageBox::Warning);
}

Alert *Alert::alertWithMessageText(const QString &messageText, const QString &defaultButton,
                                   const QString &alternateButton, const QString &otherButton,
                                   const QString &informativeText, QWidget *parent)
{
    auto *alert = new Alert(parent);
    alert->setMessageText(messageText);
    alert->setInformativeText(informativeText);
    // The default button goes in first because addCodedButton() makes the first coded button the
    // default one.
    alert->addCodedButton(defaultButton.isEmpty() ? kit::localized("OK") : defaultButton, AcceptRole, DefaultReturn);
    if (!alternateButton.isEmpty())
        alert->addCodedButton(alternateButton, RejectRole, AlternateReturn);
    if (!otherButton.isEmpty())
        alert->addCodedButton(otherButton, ActionRole, OtherReturn);
    return alert;
}

void Alert::setMessageText(const QString &text) { setText(text); }

QString Alert::messageText() const { return text(); }

void Alert::setInformativeText(const QString &text)
{
    QMessageBox::setInformativeText(text);
    // Shown as it is: the message box would read text that looks like markup as
    // markup (a feed title with "<b>" in it must show those characters).
    QLabel *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    // The label is looked up by the object name Qt gives it. If that finds nothing, the text just
    // set identifies it, leaving out the main message's label, which may hold the same text.
    if (!label) {
        for (QLabel *candidate : findChildren<QLabel *>()) {
            if (candidate->text() == text && candidate->objectName() != QStringLiteral("qt_msgbox_label"))
                label = candidate;
        }
    }
    if (label)
        label->setTextFormat(Qt::PlainText);
}

QPushButton *Alert::addCodedButton(const QString &title, ButtonRole role, int code)
{
    QPushButton *button = addButton(title, role);
    codes_[button] = code;
    if (codes_.size() == 1)
        setDefaultButton(button);
    if (role == RejectRole)
        setEscapeButton(button);
    return button;
}

QPushButton *Alert::addButtonWithTitle(const QString &title)
{
    // Codes count up from 1000, so three titles give 1000, 1001 and 1002. The classic buttons do
    // not use this counter.
    const int code = nextCode_++;
    // The platform makes a button titled Cancel the escape button.
    const bool cancel = title == kit::localized("Cancel");
    return addCodedButton(title, cancel ? RejectRole : (codes_.empty() ? AcceptRole : ActionRole), code);
}

void Alert::setShowsSuppressionButton(bool shows)
{
    showsSuppression_ = shows;
    if (shows)
        setCheckBox(suppressionButton());
    else if (suppression_) {
        setCheckBox(nullptr); // the message box deletes the check box
        // Without this the pointer would dangle. The tick is lost with the box: the next
        // suppressionButton() makes a new, unticked one.
        suppression_ = nullptr;
    }
}

bool Alert::showsSuppressionButton() const { return showsSuppression_; }

QCheckBox *Alert::suppressionButton()
{
    if (!suppression_) {
        suppression_ = new QCheckBox(kit::localized("Do not show this message again"));
        suppression_->setChecked(false);
        if (showsSuppression_)
            setCheckBox(suppression_);
    }
    return suppression_;
}

int Alert::returnCodeForButton(const QAbstractButton *button) const
{
    const auto it = codes_.find(button);
    // Null or a button without a code answers 0, like the alternate button.
    return it == codes_.end() ? AlternateReturn : it->second;
}

void Alert::finishWith(QAbstractButton *button)
{
    if (!button)
        button = escapeButton();
    returnCode_ = returnCodeForButton(button);
}

int Alert::runModal()
{
    if (codes_.empty())
        addCodedButton(kit::localized("OK"), AcceptRole, FirstButtonReturn);
    {
        // Default-mode work waits while the alert's own loop runs.
        RunLoop::ModalScope modal;
        exec();
    }
    finishWith(clickedButton());
    return returnCode_;
}

void Alert::beginSheetModalForWindow(QWidget *window, std::function<void(int)> didEnd)
{
    if (codes_.empty())
        addCodedButton(kit::localized("OK"), AcceptRole, FirstButtonReturn);
    beginSheet(this, window, [this, didEnd = std::move(didEnd)](int) {
        finishWith(clickedButton());
        if (didEnd)
            didEnd(returnCode_);
        // Deletion waits for the event loop, so the alert outlives didEnd and this callback, which
        // still uses it.
        deleteLater();
    });
}

void Alert::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // centring then would undo a move made by the user.
    if (!event->spontaneous() && parentWidget())
        centreWindowOn(this, parentWidget());
}

} // namespace kit
