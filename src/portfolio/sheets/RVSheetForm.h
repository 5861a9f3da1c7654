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

// Names each field after its label ("Price:" names its field "Price") for accessibility.
void nameFieldsAfterLabels(QFormLayout *fields);

// Names each field after its label, adds the Cancel ("cancelButton") and OK ("okButton") row and
// sizes the window to its contents.
void finish(RVSheetWindow &window, Form &form);

// A number was given (not empty, not NaN).
bool isNumber(const std::optional<kit::Decimal> &value);

// The checks of a sheet's values when OK is pressed, in the order of the form: the first value
// refused gives the message (localized) and the object name of the field to mark, and the checks
// after it pass it on. Amounts and quantities are shown without sign: a value whose sign the model
// gives the transaction is refused like one that is not a number.
//
//     return RVSheetForm::Checks(message, field)
//         .aboveZero("quantity", quantity_, "The quantity must be a number above zero.")
//         .zeroOrMore("commission", commission_, "The commission must be a number of zero or more.")
//         .dateAndPortfolio(date_.has_value(), portfolio());
class Checks
{
public:
    Checks(QString *message, QString *field) : message_(message), field_(field) { }

    // A number, of any sign; zero or more; above zero. A field the sheet does not show (`asked`
    // false) passes.
    Checks &number(const char *key, const std::optional<kit::Decimal> &value, const char *text);
    Checks &zeroOrMore(const char *key, const std::optional<kit::Decimal> &value, const char *text, bool asked = true);
    Checks &aboveZero(const char *key, const std::optional<kit::Decimal> &value, const char *text, bool asked = true);
    // Empty, or a number of zero or more (a commission).
    Checks &emptyOrZeroOrMore(const char *key, const std::optional<kit::Decimal> &value, const char *text);
    // A date ("date": "Please enter a date.") and a portfolio ("portfolio": "Please choose a portfolio.").
    Checks &dateAndPortfolio(bool hasDate, const RVPortfolio *portfolio);
    // Any other condition of the sheet's values.
    Checks &that(bool holds, const char *key, const char *text);

    // No value was refused.
    bool passed() const { return passed_; }
    operator bool() const { return passed_; }

private:
    QString *message_;
    QString *field_;
    bool passed_ = true;
};

// Marks the field of that object name on the window and gives it the focus.
void markField(QWidget *window, const QString &field);

} // namespace RVSheetForm
