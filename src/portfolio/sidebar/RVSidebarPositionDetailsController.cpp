/*
 * Shows the figures of one selected position, followed by a view for each of its lots. The lot
 * views belong to controllers held in a list, which is emptied and filled again when the selection
 * changes, filled on activation and emptied on deactivation and clean-up. Some row labels also
 * carry a currency that depends on the position, so they are rewritten at the same moments as the
 * lots are added. Rows are found again by object names built from their keys.
 */
#include "RVSidebarPositionDetailsController.h"

#include "RVLotDetailsViewController.h"

#include "gui/RVDetailView.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ui/View.h"
#include "model/RVLot.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVPosition.h"

#include <QLabel>

#include <algorithm>
#include <utility>

KIT_CLASS(RVSidebarPositionDetailsController, RVSidebarDetailsController) { }

RVSidebarPositionDetailsController::RVSidebarPositionDetailsController()
    : RVSidebarDetailsController(QStringLiteral("position"), kit::localized("Position"))
{ }

RVSidebarPositionDetailsController::~RVSidebarPositionDetailsController() = default;

// The type check matters as much as the count: a single selected object that is not a position
// leaves the pane out.
bool RVSidebarPositionDetailsController::isApplicableToSelectedObjects(const kit::Array &objects) const
{
    return objects.size() == 1 && objects.front().toObject<RVPosition>() != nullptr;
}

RVPosition *RVSidebarPositionDetailsController::selectedPosition() const
{
    const kit::Array objects = representedSelectedObjects();
    return objects.size() == 1 ? objects.front().toObject<RVPosition>() : nullptr;
}

RVDetailView *RVSidebarPositionDetailsController::makeDetailView()
{
    RVDetailView *view = RVSidebarDetailsController::makeDetailView();
    view->setObjectName(QStringLiteral("positionPane"));
    // Keys used again in labelCurrencies must match these exactly, since a label it can't find is
    // passed over without notice.
    for (const char *key : {"quantity", "buyPrice", "commission", "costPerShare", "costBasis", "value", "gain",
                            "daysGain", "daysGainPercent"})
        view->addRow(rowWithTextFieldAndLabelForKey(QString::fromLatin1(key), false));
    view->addSubview(verticalSpacingView());
    for (const char *key : {"peakDate", "peakPrice", "currentQuote.price", "peakChangePercent"})
        view->addRow(rowWithTextFieldAndLabelForKey(QString::fromLatin1(key), false));
    view->addSubview(separatorView());
    view->doLayout();
    return view;
}

void RVSidebarPositionDetailsController::selectionDidChange()
{
    // Removal comes first because addLotDetailViews only appends; the other way round would take
    // the new views away too.
    removeLotDetailViews();
    addLotDetailViews();
    labelCurrencies();
}

void RVSidebarPositionDetailsController::willActivate()
{
    RVSidebarDetailsController::willActivate();
    // Adds without removing, so it counts on the list having been emptied, as willDeactivate
    // leaves it.
    addLotDetailViews();
    labelCurrencies();
}

void RVSidebarPositionDetailsController::labelCurrencies()
{
    RVDetailView *view = detailView();
    if (!view)
        return;
    RVPosition *position = selectedPosition();
    const RVAbstractPortfolio *portfolio = position ? position->portfolio() : nullptr;
    const QString own = portfolio ? portfolio->currency() : QString();
    // An instrument without a currency code falls back to the portfolio's. In a EUR portfolio
    // holding a USD instrument the buy price is marked USD and the cost per share EUR; with no
    // position both are empty and the labels return to their plain text.
    QString traded = position ? RVInstrumentCurrencyCode(position->instrument()) : QString();
    if (traded.isEmpty())
        traded = own;
    bool relabelled = false;
    // The prices of the instrument are in its currency, the cost per share in the portfolio's.
    for (const auto &[key, currency] : {std::pair{"buyPrice", traded}, std::pair{"costPerShare", own},
                                        std::pair{"peakPrice", traded}, std::pair{"currentQuote.price", traded}}) {
        auto *label = view->findChild<QLabel *>(QStringLiteral("label:") + QLatin1String(key));
        if (!label)
            continue;
        // The table's text, kept the first time, with the currency after it.
        if (!label->property("plainText").isValid())
            label->setProperty("plainText", label->text());
        // Starting from the stored text keeps suffixes from piling up: "Price (USD)" becomes
        // "Price (EUR)", not "Price (USD) (EUR)".
        const QString plain = label->property("plainText").toString();
        const QString text = currency.isEmpty() ? plain : kit::format(kit::localized("%@ (%@)"), plain, currency);
        // Compared before setText, and once true it stays true, so a pass that changes no label
        // costs no layout.
        relabelled = relabelled || label->text() != text;
        label->setText(text);
        if (auto *field = view->findChild<QWidget *>(QLatin1String(key)))
            field->setAccessibleName(text);
    }
    // The labels' column is as wide as its widest label: laid out again for the longer ones.
    if (relabelled)
        view->doLayout();
}

void RVSidebarPositionDetailsController::willDeactivate()
{
    removeLotDetailViews();
    RVSidebarDetailsController::willDeactivate();
}

void RVSidebarPositionDetailsController::willCleanUp()
{
    removeLotDetailViews();
    RVSidebarDetailsController::willCleanUp();
}

void RVSidebarPositionDetailsController::addLotDetailViews()
{
    KIT_ASSERT_MAIN_THREAD();
    RVPosition *position = selectedPosition();
    if (!position)
        return;
    RVDetailView *view = detailView();
    if (!view)
        return;
    // Sorting a copy leaves the position's own order alone, and the references hold the lots
    // meanwhile. Lots of the same date keep the order the position has them in.
    std::vector<kit::Ref<RVLot>> lots(position->lots().begin(), position->lots().end());
    std::stable_sort(lots.begin(), lots.end(),
                     [](const kit::Ref<RVLot> &a, const kit::Ref<RVLot> &b) { return a->date() < b->date(); });
    bool alternate = true;
    for (const kit::Ref<RVLot> &lot : lots) {
        auto controller = kit::make<RVLotDetailsViewController>();
        controller->setRepresentedObject(kit::Value(lot.get()));
        controller->setAlternate(alternate);
        alternate = !alternate;
        QWidget *lotView = controller->view();
        // The width follows the pane less 20, but not below 100: a pane 300 wide gives 280, one 90
        // wide gives 100. The height stays as the view made it.
        kit::setFrame(lotView, QRectF(0, 0, std::max(100, view->width() - 20), lotView->height()));
        view->addSubview(lotView);
        lotView->show();
        // This reference keeps the controller alive past the loop, and it is how
        // removeLotDetailViews finds the view again.
        lotDetailsControllers_.push_back(controller);
    }
    view->doLayout();
}

// Does nothing on an empty list, so deactivation followed by clean-up may both call it.
void RVSidebarPositionDetailsController::removeLotDetailViews()
{
    // Let go on the next pass: a lot view's own menu may be what led here.
    for (const kit::Ref<RVLotDetailsViewController> &controller : lotDetailsControllers_) {
        // Hidden at once; the view goes with the controller's clean-up (deleteLater).
        if (controller->isViewLoaded())
            controller->view()->hide();
        controller->cleanUp();
    }
    lotDetailsControllers_.clear();
}
