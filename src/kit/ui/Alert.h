#pragma once

// The platform's alert: a message, an informative text shown as plain text (never
// read as markup), buttons with the platform's return codes and an optional
// suppression check box. Shown over a window, it opens centred on that window.

#include <QMessageBox>

#include <functional>
#include <map>

class QCheckBox;

namespace kit {

class Alert : public QMessageBox
{
    Q_OBJECT

public:
    // Buttons added with addButtonWithTitle answer these, in the order added.
    static constexpr int FirstButtonReturn = 1000;
    static constexpr int SecondButtonReturn = 1001;
    static constexpr int ThirdButtonReturn = 1002;
    // The buttons of alertWithMessageText answer these.
    static constexpr int DefaultReturn = 1;
    static constexpr int AlternateReturn = 0;
    static constexpr int OtherReturn = -1;

    explicit Alert(QWidget *parent = nullptr);

    // The platform's classic alert: a default button ("OK" when the title is
    // empty), an alternate and an other button when their titles are not empty.
    // The caller owns it.
    static Alert *alertWithMessageText(const QString &messageText, const QString &defaultButton,
                                       const QString &alternateButton, const QString &otherButton,
                                       const QString &informativeText, QWidget *parent = nullptr);

    void setMessageText(const QString &text);
    QString messageText() const;
    void setInformativeText(const QString &text);

    QPushButton *addButtonWithTitle(const QString &title);

    void setShowsSuppressionButton(bool shows);
    bool showsSuppressionButton() const;
    // Off until the user ticks it.
    QCheckBox *suppressionButton();

    // The return code of the button that ended the alert (the escape button's when
    // it was dismissed).
    int returnCode() const { return returnCode_; }
    int returnCodeForButton(const QAbstractButton *button) const;

    int runModal();
    // As a sheet of `window`; `didEnd` runs once with the return code, then the
    // alert deletes itself.
    void beginSheetModalForWindow(QWidget *window, std::function<void(int)> didEnd);

protected:
    // Once the alert has its final size (the box lays itself out as it is shown), it is centred on
    // its window, before the window system maps it.
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *addCodedButton(const QString &title, ButtonRole role, int code);
    void finishWith(QAbstractButton *button);

    std::map<const QAbstractButton *, int> codes_;
    int nextCode_ = FirstButtonReturn;
    int returnCode_ = 0;
    QCheckBox *suppression_ = nullptr;
    bool showsSuppression_ = false;
};

} // namespace kit
