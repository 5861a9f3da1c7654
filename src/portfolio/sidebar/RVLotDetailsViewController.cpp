/*
 * Shows one lot as a sentence and keeps that sentence current. Setting the represented object
 * moves the price observation to the new lot's instrument and rebuilds the text; a price change or
 * a change of the number formats rebuilds it too, all through refreshDetails(). loadView() makes
 * the box, the label and the menu button, plus two event filters: one reports the pointer to the
 * controller, the other fits the box's height to the text. The widgets are held by QPointer, so
 * the methods check them and also work before the view is loaded.
 */
#include "RVLotDetailsViewController.h"

#include "gui/RVBorderView.h"
#include "gui/RVFormatterController.h"
#include "gui/RVMenuButton.h"
#include "portfolio/sheets/RVEditTransactionExtensions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/NotificationCenter.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/View.h"
#include "model/RVLot.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>

KIT_CLASS(RVLotDetailsViewController, RVViewController) { }

namespace {

constexpr int kLotViewWidth = 190;
constexpr int kButtonSize = 16;

// A NaN and a number the formatter has no text for both read "N/A", so the sentence keeps its
// shape.
QString formatted(const std::shared_ptr<kit::NumberFormatter> &formatter, const kit::Decimal &number)
{
    if (number.isNaN())
        return QStringLiteral("N/A");
    return formatter->stringForObjectValue(kit::Value(number)).value_or(QStringLiteral("N/A"));
}

// Follows the pointer into and out of the lot view.
class HoverWatcher : public QObject
{
public:
    HoverWatcher(QWidget *view, RVLotDetailsViewController *controller) : QObject(view), controller_(controller)
    {
        view->setAttribute(Qt::WA_Hover);
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Moving onto the menu button, a child of the box, sends the box no Leave, so the button
        // stays up while the pointer is on it.
        if (event->type() == QEvent::Enter)
            controller_->mouseEntered();
        else if (event->type() == QEvent::Leave)
            controller_->mouseExited();
        // False passes the event on, so the box still handles it itself.
        return false;
    }

private:
    RVLotDetailsViewController *controller_;
};

} // namespace

RVLotDetailsViewController::RVLotDetailsViewController() : RVViewController(QStringLiteral("RVLotDetailsView"), nullptr)
{
    // The text is made with the shared formatters: made again when the decimals change.
    kit::WeakRef<RVLotDetailsViewController> weak(this);
    // The block holds the controller weakly; a strong reference would keep it alive and its
    // destructor, which removes the observer, would not run.
    kit::NotificationCenter::defaultCenter().addObserver(this, RVFormatterControllerDidChangeFormatsNotification,
                                                         nullptr, [weak](const kit::Notification &) {
                                                             if (const auto self = weak.lock())
                                                                 self->refreshDetails();
                                                         });
}

// Also done in willCleanUp(); repeated here for a controller destroyed without that call.
RVLotDetailsViewController::~RVLotDetailsViewController()
{
    kit::NotificationCenter::defaultCenter().removeObserver(this);
}

RVLot *RVLotDetailsViewController::lot() const { return representedObject().toObject<RVLot>(); }

void RVLotDetailsViewController::setRepresentedObject(const kit::Value &object)
{
    // The base class stores the object first, because lot() reads it back in both calls below.
    RVViewController::setRepresentedObject(object);
    observeLot();
    refreshDetails();
}

void RVLotDetailsViewController::observeLot()
{
    // The old observation ends before the early return, so a cleared object or a lot without an
    // instrument no longer follows the former instrument's price.
    priceObservation_.invalidate();
    RVLot *lot = this->lot();
    kit::Object *instrument = lot ? lot->instrument() : nullptr;
    if (!instrument)
        return;
    priceObservation_ = instrument->observe(u"currentQuote.price", kit::ObservingNew, this,
                                            [this](const kit::Change &) { refreshDetails(); });
}

QString RVLotDetailsViewController::lotDetails() const
{
    RVLot *lot = this->lot();
    if (!lot)
        return QString();
    RVFormatterController &formatters = RVFormatterController::sharedInstance();
    // The lot's own price is the fallback; the price of the opening transaction wins when that is
    // a trade and has one.
    kit::Decimal pricePerShare = lot->pricePerShare();
    if (const kit::Ref<kit::Object> opening = lot->openingTransaction())
        if (auto *trade = dynamic_cast<RVTradeTransaction *>(opening.get()))
            if (const std::optional<kit::Decimal> price = trade->pricePerShare())
                pricePerShare = *price;

    // An instrument that is not a quote client leaves client null, and the latest price is then
    // unknown. A NaN peak leaves date, price and distance at "N/A".
    std::optional<kit::Date> peakDate;
    auto *client = dynamic_cast<RVQuoteClient *>(lot->instrument());
    const kit::Decimal peak = lot->peakPriceAndGetDate(&peakDate, client);
    const QString na = QStringLiteral("N/A");
    QString peakDateText = na, peakPriceText = na, belowText = na;
    if (!peak.isNaN()) {
        if (peakDate)
            peakDateText = formatters.dateFormatter()->stringForObjectValue(kit::Value(*peakDate)).value_or(na);
        peakPriceText = formatted(formatters.priceFormatter(), peak);
        const kit::Value latest = client ? client->valueForKeyPath(u"currentQuote.price") : kit::Value();
        // The peak is the divisor, so it must be above zero. A peak of 50 and a latest price of 40
        // give (50 − 40) / 50 = 0.2 for the percent formatter; a latest price above the peak gives
        // a negative share.
        if (latest.isNumber() && peak > kit::Decimal(0)) {
            const kit::Decimal below = (peak - latest.toDecimal()) / peak;
            belowText = formatted(formatters.percentFormatter(), below);
        }
    }
    return kit::format(kit::localized("%@ shares at %@. Commission: %@.\nCost Basis: %@. Peak Date: %@.\nPeak Price: "
                                      "%@, Latest %@ below peak."),
                       formatted(formatters.quantityFormatter(), lot->quantity()),
                       formatted(formatters.priceFormatter(), pricePerShare),
                       formatted(formatters.amountFormatter(), lot->commission()),
                       formatted(formatters.amountFormatter(), lot->cost()), peakDateText, peakPriceText, belowText);
}

// Does nothing before the label exists; loadView() sets the first text itself.
void RVLotDetailsViewController::refreshDetails()
{
    if (detailsLabel_)
        detailsLabel_->setText(lotDetails());
}

QWidget *RVLotDetailsViewController::loadView()
{
    auto *box = new RVBorderView(QRectF(0, 0, kLotViewWidth, 54), nullptr);
    box->setObjectName(QStringLiteral("lotDetailsView"));
    view_ = box;

    auto *label = new QLabel(box);
    label->setObjectName(QStringLiteral("lotDetails"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(kit::systemFont(10));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets mouse events over the text reach the box beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    detailsLabel_ = label;

    auto *button = new RVMenuButton(box);
    button->setObjectName(QStringLiteral("lotMenuButton"));
    button->setBordered(false);
    button->setText(QStringLiteral("▾"));
    button->setAccessibleName(kit::localized("Lot actions"));
    auto *menu = new QMenu(button);
    QAction *edit = menu->addAction(kit::localized("Edit Opening Transaction…"));
    edit->setObjectName(QStringLiteral("editOpeningTransaction:"));
    QObject::connect(edit, &QAction::triggered, button, [this] { editOpeningTransaction(); });
    // The lot can change after the menu is made, so the item's state is decided each time the menu
    // opens, by the same test editOpeningTransaction() applies.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, edit] {
        RVLot *lot = this->lot();
        edit->setEnabled(lot && dynamic_cast<RVTransaction *>(lot->openingTransaction().get()));
    });
    button->setMenu(menu);
    menuButton_ = button;

    // Places the children for the current width and then sets the height from the wrapped text. At
    // a width of 190 the button starts at 170 and the label runs from 6 to 166. A label 40 high
    // asks for a box of 50. The height of 1000 is only temporary, since heightForWidth() needs
    // just the width.
    auto place = [box, label, button] {
        const int width = box->width();
        button->setGeometry(width - kButtonSize - 4, 4, kButtonSize, kButtonSize);
        label->setGeometry(6, 4, std::max(20, width - kButtonSize - 14), 1000);
        const int height = label->heightForWidth(label->width());
        label->resize(label->width(), height);
        const int wanted = height + 10;
        if (box->height() != wanted)
            kit::setFrameSize(box, QSizeF(width, wanted));
    };
    new HoverWatcher(box, this);
    // The view fits its sentence at its width.
    class Fitter : public QObject
    {
    public:
        Fitter(QWidget *watched, std::function<void()> fit) : QObject(watched), fit_(std::move(fit))
        {
            watched->installEventFilter(this);
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Fitting may resize the box and so bring another Resize here; the flag stops that one
            // from starting a second fit inside the first.
            if (event->type() == QEvent::Resize && !fitting_) {
                fitting_ = true;
                fit_();
                fitting_ = false;
            }
            return false;
        }

    private:
        std::function<void()> fit_;
        bool fitting_ = false;
    };
    new Fitter(box, place);

    // The text has to be set before place(), which measures it.
    label->setText(lotDetails());
    place();
    // Hidden until the pointer comes in.
    button->hide();
    // Applies a shading chosen before the view existed, when setAlternate() could only remember
    // it.
    setAlternate(alternate_);
    return box;
}

void RVLotDetailsViewController::setAlternate(bool alternate)
{
    // Kept even without a view, for loadView() to apply later.
    alternate_ = alternate;
    if (!view_)
        return;
    if (alternate) {
        view_->setFill(RVFill::fillWithColor(QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f)));
        view_->setXCornerRadius(5);
        view_->setYCornerRadius(5);
    } else {
        view_->setFill(nullptr);
    }
    view_->update();
}

bool RVLotDetailsViewController::editOpeningTransaction()
{
    KIT_ASSERT_MAIN_THREAD();
    RVLot *lot = this->lot();
    if (!lot)
        return false;
    // The strong reference holds the opening transaction while the cast pointer is in use and the
    // sheet is being started.
    const kit::Ref<kit::Object> opening = lot->openingTransaction();
    auto *transaction = dynamic_cast<RVTransaction *>(opening.get());
    if (!transaction)
        return false;
    QWidget *window = view_ ? view_->window() : nullptr;
    return RVRunTransactionSheetWithWindow(transaction, window);
}

void RVLotDetailsViewController::mouseEntered()
{
    RVMenuButton *button = menuButton_;
    if (!button)
        return;
    // The opacity is zero before the button is shown, so it does not flash at full strength.
    // Installing the effect deletes one left from an earlier entry.
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(0.0);
    button->setGraphicsEffect(effect);
    button->show();
    // The animation is a child of the effect it drives, so deleting the effect in the middle of a
    // fade takes the animation with it.
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(250);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RVLotDetailsViewController::mouseExited()
{
    if (menuButton_) {
        menuButton_->hide();
        // Removing the effect deletes it together with a fade still running, and the next entry
        // starts from a fresh one.
        menuButton_->setGraphicsEffect(nullptr);
    }
}

// Stops both sources of refreshes before the base class cleans up, so neither calls into a
// controller being taken down.
void RVLotDetailsViewController::willCleanUp()
{
    priceObservation_.invalidate();
    kit::NotificationCenter::defaultCenter().removeObserver(this);
    RVViewController::willCleanUp();
}
