/*
 * Builds the widgets of a transaction sheet and checks its values, with free functions that keep
 * no state between calls. A window builder calls begin, adds its rows to the returned form and
 * calls finish last, because finish names the fields from the rows present by then. One key string
 * ties the parts together: it is the sheet property a field is bound to, the field's object name,
 * and the name a failed check reports, so markField can find the widget again. Number and date
 * fields drop their red border as soon as the user types in them.
 */
#include "RVSheetForm.h"

#include "gui/RVFormatterController.h"
#include "gui/RVPortfolioPopUpButtonMenuController.h"
#include "gui/RVSheetController.h"

#include "model/RVPortfolio.h"

#include "kit/Assert.h"

#include "kit/ui/KeptWith.h"
#include "kit/Bundle.h"
#include "kit/KeyValueObserving.h"
#include "kit/ui/Binding.h"
#include "kit/ui/PopUpButton.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

using kit::Value;

namespace RVSheetForm {

void assertMainThread() { KIT_ASSERT_MAIN_THREAD(); }

QString label(const char *key)
{
    const QString text = QString::fromUtf8(key);
    return kit::localizedString(QStringLiteral("TransactionLabels"), text, text);
}

Form begin(RVSheetWindow &window, const QString &title)
{
    window.setWindowTitle(title);
    Form form;
    // Constructing the layout on the window installs it there, and addLayout below gives the form
    // layout its parent, so the pointers in Form own nothing and are valid only while the window
    // lives.
    form.layout = new QVBoxLayout(&window);
    auto *heading = new QLabel(title, &window);
    heading->setObjectName(QStringLiteral("title"));
    // Titles can contain an instrument's name, and plain text keeps characters such as "<" from
    // being read as markup.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    form.layout->addWidget(heading);
    form.fields = new QFormLayout();
    form.fields->setObjectName(QStringLiteral("fieldsContainer"));
    form.fields->setLabelAlignment(Qt::AlignRight);
    form.layout->addLayout(form.fields);
    return form;
}

QLineEdit *numberField(QWidget *parent, const char *key, const std::shared_ptr<kit::NumberFormatter> &formatter,
                       kit::Object &sheet, std::function<void()> finished)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(key));
    field->setAlignment(Qt::AlignRight);
    kit::BindingOptions options;
    options.formatter = formatter;
    kit::bind(field, kit::ValueBinding, &sheet, QString::fromLatin1(key), options);
    // Qt sends textEdited for the user's typing but not for setText, so a value written into the
    // field by code leaves the mark in place.
    QObject::connect(field, &QLineEdit::textEdited, field, [field] { field->setStyleSheet(QString()); });
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, finished] {
        // The commit comes before the callback, so finished reads the value just typed from the
        // sheet and not the previous one.
        kit::commitEditing(field->window());
        if (finished)
            finished();
    });
    return field;
}

QLineEdit *dateField(QWidget *parent, kit::Object &sheet)
{
    auto *date = new QLineEdit(parent);
    date->setObjectName(QStringLiteral("date"));
    kit::BindingOptions options;
    options.formatter = RVFormatterController::sharedInstance().dateFormatter();
    kit::bind(date, kit::ValueBinding, &sheet, u"date", options);
    QObject::connect(date, &QLineEdit::textEdited, date, [date] { date->setStyleSheet(QString()); });
    return date;
}

QPlainTextEdit *notesField(QWidget *parent, kit::Object &sheet)
{
    auto *notes = new QPlainTextEdit(parent);
    notes->setObjectName(QStringLiteral("notes"));
    notes->setFixedHeight(60);
    // Tab goes on to the next field, as in every other field of the sheet; a tab character is not
    // something notes need.
    notes->setTabChangesFocus(true);
    kit::bind(notes, kit::ValueBinding, &sheet, u"notes");
    return notes;
}

// The portfolio must not be null, as its context is read without a test. The menu is stored
// through the reference, so the caller's variable has to outlive the pop-up's use of it.
kit::PopUpButton *portfolioPopUp(QWidget *parent, kit::Ref<RVPortfolioPopUpButtonMenuController> &menu,
                                 RVPortfolio *portfolio, kit::Object &sheet, std::function<void(RVPortfolio *)> chosen)
{
    auto *portfolios = new kit::PopUpButton(parent);
    portfolios->setObjectName(QStringLiteral("portfolio"));
    portfolios->setAccessibleName(label("Portfolio"));
    menu = kit::make<RVPortfolioPopUpButtonMenuController>();
    menu->setManagedObjectContext(portfolio->managedObjectContext());
    menu->setPopUpButton(portfolios);
    menu->buildMenu();
    menu->setSelectedRepresentedObject(Value(portfolio));
    kit::bind(portfolios, kit::ValueBinding, menu.get(), u"selectedRepresentedObject");
    // Observing starts after the initial selection was made and asks only for new values, so
    // preselecting the portfolio does not run chosen. A selection that is not a portfolio fails
    // the cast and is ignored, which spares chosen a null check.
    kit::keepWith(
        portfolios,
        menu->observe(u"selectedRepresentedObject", kit::ObservingNew, &sheet, [chosen](const kit::Change &change) {
            if (auto *picked = dynamic_cast<RVPortfolio *>(change.newValue.toObject()))
                chosen(picked);
        }));
    return portfolios;
}

void nameFieldsAfterLabels(QFormLayout *fields)
{
    for (int row = 0; row < fields->rowCount(); ++row) {
        if (QLayoutItem *item = fields->itemAt(row, QFormLayout::LabelRole)) {
            // addRow sets a buddy when it is given a label text and a widget, but not when it is
            // given a layout. Rows that hold several fields in a layout are therefore passed over
            // here and must name their fields themselves.
            if (auto *text = qobject_cast<QLabel *>(item->widget()); text && text->buddy()) {
                QString name = text->text();
                if (name.endsWith(u':'))
                    name.chop(1);
                text->buddy()->setAccessibleName(name);
            }
        }
    }
}

void finish(RVSheetWindow &window, Form &form)
{
    nameFieldsAfterLabels(form.fields);
    window.addOKAndCancelButtons(form.layout);
    window.setMinimumWidth(380);
    // Sizing comes last so that it takes in the button row and the minimum width.
    window.adjustSize();
}

bool isNumber(const std::optional<kit::Decimal> &value) { return value && !value->isNaN(); }

Checks &Checks::that(bool holds, const char *key, const char *text)
{
    // Once a check has failed, later ones change nothing, so message and field describe the same
    // refusal: with an empty quantity and no date, only the quantity is reported. The later calls
    // in a chain still run, so their arguments must be valid to evaluate even after a failure.
    // Either output pointer may be null.
    if (passed_ && !holds) {
        passed_ = false;
        if (message_)
            *message_ = kit::localized(text);
        if (field_)
            *field_ = QString::fromLatin1(key);
    }
    return *this;
}

Checks &Checks::number(const char *key, const std::optional<kit::Decimal> &value, const char *text)
{
    return that(isNumber(value), key, text);
}

Checks &Checks::zeroOrMore(const char *key, const std::optional<kit::Decimal> &value, const char *text, bool asked)
{
    // With asked false the value is not looked at, so a hidden field may be empty or hold
    // anything. Zero has sign 0 and passes here, while aboveZero refuses it.
    return that(!asked || (isNumber(value) && value->sign() >= 0), key, text);
}

Checks &Checks::aboveZero(const char *key, const std::optional<kit::Decimal> &value, const char *text, bool asked)
{
    return that(!asked || (isNumber(value) && value->sign() > 0), key, text);
}

Checks &Checks::emptyOrZeroOrMore(const char *key, const std::optional<kit::Decimal> &value, const char *text)
{
    // An empty value passes, unlike in zeroOrMore, but a NaN is still refused.
    return that(!value || (!value->isNaN() && value->sign() >= 0), key, text);
}

Checks &Checks::dateAndPortfolio(bool hasDate, const RVPortfolio *portfolio)
{
    // The date is tested first, so when both are missing the date field is the one marked.
    return that(hasDate, "date", "Please enter a date.")
        .that(portfolio != nullptr, "portfolio", "Please choose a portfolio.");
}

void markField(QWidget *window, const QString &field)
{
    if (!window)
        return;
    // The search covers nested children and yields null for an unknown name, in which case nothing
    // is marked and the focus stays where it was.
    if (QWidget *widget = window->findChild<QWidget *>(field)) {
        widget->setProperty("invalid", true);
        widget->setStyleSheet(QStringLiteral("border: 2px solid #d9453c;"));
        widget->setFocus();
    }
}

} // namespace RVSheetForm
