/*
 * Asks for a portfolio's name and currency and passes them to a callback; it creates no portfolio
 * itself. The builder's fields write into the controller, which starts with the locale's currency,
 * and OK goes on only when RVCurrencyManager knows the code. The callback runs last, after the
 * sheet has been ended.
 */
#include "RVNewPortfolioSheetController.h"

#include "model/RVCurrency.h"

#include "kit/Bundle.h"
#include "kit/Locale.h"
#include "kit/ui/Binding.h"

#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace { } // namespace

// currencyOkay is computed and has no setter, so the dependency on currency is what tells its
// observers to read it again.
KIT_CLASS(RVNewPortfolioSheetController, RVSheetController)
{
    using C = RVNewPortfolioSheetController;
    cls.property("name", &C::name, &C::setName)
        .property("currency", &C::currency, &C::setCurrency)
        .property("currencyOkay", &C::currencyOkay)
        .dependentKey("currencyOkay", {"currency"});
}

QString RVCurrentLocaleCurrencyCode()
{
    // Uses the kit's locale identifier instead of Qt's default locale. For example, de_DE gives
    // EUR, while the C locale has no country and gives an empty string, which leaves the choice to
    // the user.
    const QLocale locale(kit::currentLocaleIdentifier());
    if (locale.language() == QLocale::C)
        return QString();
    return locale.currencySymbol(QLocale::CurrencyIsoCode);
}

RVNewPortfolioSheetController::RVNewPortfolioSheetController(Completion completion)
    : currency_(RVCurrentLocaleCurrencyCode()), completion_(std::move(completion))
{ }

RVNewPortfolioSheetController *RVNewPortfolioSheetController::runSheetWithWindow(QWidget *window, Completion completion)
{
    auto *sheet = new RVNewPortfolioSheetController(std::move(completion));
    // The class name is needed here: the static function of the same name hides the inherited one
    // that takes just a window.
    sheet->RVSheetController::runSheetWithWindow(window);
    return sheet;
}

bool RVNewPortfolioSheetController::currencyOkay() const
{
    // Surrounding blanks are ignored, so " EUR " is looked up as "EUR". okPressed trims in the
    // same way before it hands the code over.
    return RVCurrencyManager::sharedInstance().currencyWithCode(currency_.trimmed()) != nullptr;
}

void RVNewPortfolioSheetController::okPressed()
{
    QString error;
    // Pending typing has to reach the fields before the currency is tested, or the check would
    // judge the previous value. Without a window there is nothing to commit.
    if (window() && !kit::commitEditing(window(), &error)) {
        presentCommitError(error);
        return;
    }
    if (!currencyOkay()) {
        // Finds the combo box by the object name the builder gives it; a change of its text or
        // selection removes the red border again.
        if (QWidget *field = window() ? window()->findChild<QWidget *>(QStringLiteral("currency")) : nullptr) {
            field->setStyleSheet(QStringLiteral("border: 2px solid #d9453c;"));
            field->setFocus();
        }
        presentCommitError(kit::localized("Please choose a currency from the list."));
        return;
    }
    if (!commitAndEnd())
        return;
    kit::Dictionary values;
    // A name of nothing but blanks counts as empty, so the key is left out and the receiver can
    // tell that no name was given.
    if (!name_.trimmed().isEmpty())
        values.insert(kit::Value(QStringLiteral("name")), kit::Value(name_.trimmed()));
    values.insert(kit::Value(QStringLiteral("currency")), kit::Value(currency_.trimmed()));
    if (completion_)
        completion_(values);
}

namespace {

void buildNewPortfolioSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVNewPortfolioSheetController &>(owner);
    window.setWindowTitle(kit::localized("New Portfolio"));
    auto *layout = new QVBoxLayout(&window);
    auto *form = new QFormLayout();
    auto *name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("name"));
    name->setAccessibleName(kit::localized("Name"));
    name->setPlaceholderText(kit::localized("New Portfolio"));
    kit::bind(name, kit::ValueBinding, &sheet, u"name");
    form->addRow(kit::localized("Name:"), name);

    // Any code of the currency table, typed or picked from the list.
    auto *currency = new QComboBox(&window);
    currency->setObjectName(QStringLiteral("currency"));
    currency->setAccessibleName(kit::localized("Currency"));
    currency->setEditable(true);
    // Typed text does not become a new row, so the list keeps to the known currencies.
    currency->setInsertPolicy(QComboBox::NoInsert);
    // The typing goes to the pop-up's own field: a screen reader meets it there.
    currency->lineEdit()->setAccessibleName(kit::localized("Currency"));
    // The row shows code and name, such as "EUR – Euro", while its data holds the bare code that
    // the lookups below rely on.
    for (const kit::Ref<RVCurrency> &known : RVCurrencyManager::sharedInstance().currencies())
        currency->addItem(QStringLiteral("%1 \u2013 %2").arg(known->code(), known->displayName()), known->code());
    // The completer exists because the box was made editable above. Matching anywhere in the text
    // lets "euro" find a row that begins with the code.
    currency->completer()->setCompletionMode(QCompleter::PopupCompletion);
    currency->completer()->setFilterMode(Qt::MatchContains);
    // A preset code missing from the list is shown as plain text. This runs before the signals are
    // connected, so it does not write to the sheet.
    const int start = currency->findData(sheet.currency());
    if (start >= 0)
        currency->setCurrentIndex(start);
    else
        currency->setEditText(sheet.currency());
    RVNewPortfolioSheetController *self = &sheet;
    // Turns the visible text into a code. The full row text "EUR – Euro" gives the row's data,
    // "EUR"; a typed "EUR" is taken as it stands; a partly edited "EUR – Eu" matches no row and is
    // cut at the dash, giving "EUR" again.
    auto take = [self, currency] {
        const int index = currency->findText(currency->currentText());
        QString code = index >= 0 ? currency->itemData(index).toString() : currency->currentText().trimmed();
        if (code.contains(QChar(0x2013)))
            code = code.section(QChar(0x2013), 0, 0).trimmed();
        self->setValueForKey(kit::Value(code), u"currency");
        currency->setStyleSheet(QString());
    };
    // Picking a row and typing raise different signals, and one pick may raise both. Running take
    // twice does no harm, as it derives the code afresh from the current text.
    QObject::connect(currency, &QComboBox::currentIndexChanged, currency, take);
    QObject::connect(currency, &QComboBox::editTextChanged, currency, take);
    form->addRow(kit::localized("Currency:"), currency);
    layout->addLayout(form);

    window.addOKAndCancelButtons(layout);
    window.setMinimumWidth(360);
    window.adjustSize();
}

} // namespace

void registerNewPortfolioSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVNewPortfolioSheet"), buildNewPortfolioSheet);
}
