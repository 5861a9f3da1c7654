#pragma once

// The small pieces every transaction sheet's window is made of: a bold heading and a form of
// label-and-field rows (the label column takes the width of its widest label), number, date and
// notes fields bound to the sheet's keys, the portfolio pop-up of a new transaction, and the
// Cancel/OK row. A refused field is marked until it is edited again.
//
// Main thread only.

#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;
class QWidget;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;
class RVSheetWindow;

namespace kit {
class NumberFormatter;
class PopUpButton;
} // namespace kit

namespace RVSheetForm {

void assertMainThread();
// A label of the "TransactionLabels" table, the key itself by default.
QString label(const char *key);

struct Form
{
    QVBoxLayout *layout = nullptr;
    QFormLayout *fields = nullptr; // object name "fieldsContainer"
};

// Titles the window and adds the heading (object name "title") and the empty form.
Form begin(RVSheetWindow &window, const QString &title);

// A right-aligned field (object name `key`) bound to the sheet's `key` through the formatter; the
// edit is committed when the field's editing ends, then `finished` runs (when given).
QLineEdit *numberField(QWidget *parent, const char *key, const std::shared_ptr<kit::NumberFormatter> &formatter,
                       kit::Object &sheet, std::function<void()> finished = {});
// The "date" field through the date formatter.
QLineEdit *dateField(QWidget *parent, kit::Object &sheet);
// The "notes" field.
QPlainTextEdit *notesField(QWidget *parent, kit::Object &sheet);

// The "portfolio" pop-up of a new transaction: `menu` is made for the portfolio's context, built,
// and selects `portfolio`; `chosen` runs with each portfolio the user picks.
kit::PopUpButton *portfolioPopUp(QWidget *parent, kit::Ref<RVPortfolioPopUpButtonMenuController> &menu,
                                 RVPortfolio *portfolio, kit::Object &sheet, std::function<void(RVPortfolio *)> chosen);

// Names each field after its label for accessibility, adds the Cancel ("cancelButton") and OK
// ("okButton") row and sizes the window to its contents.
void finish(RVSheetWindow &window, Form &form);

// A number was given (not empty, not NaN).
bool isNumber(const std::optional<kit::Decimal> &value);

// Marks the field of that object name on the window and gives it the focus.
void markField(QWidget *window, const QString &field);

} // namespace RVSheetForm
