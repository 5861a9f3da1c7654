#pragma once

// RVClosingTransactionSheetController — the two-page sheet that records or edits a closing
// transaction of one instrument in one portfolio: a sell (mode 0, closing long lots) or a short
// cover (mode 1, closing short lots). Transfers out have a sheet of their own.
//
//  - Page 1, the trade: quantity, price per share, exchange rate (only when the trade needs one),
//    commission, date, cost-basis method and notes, all without sign; a new closing also offers the
//    portfolio. The quantity starts as the whole open position of the direction, the price as the
//    current quote, the date as now, the method as the "DefaultCostBasisMethod" default; the rate and
//    the commission come from RVTransactionPresets (closing rules).
//  - Next commits the fields (a refused value keeps page 1 with its field marked) and shows page 2:
//    the open lots the closing would take, in the order the model's closing takes them
//    (RVLotChain::orderLotsForClosing), with the quantity taken from each, their cost basis, and the
//    resulting proceeds, cost basis and gain. With Specific Lot Identification (code 5) and more than
//    one lot the user sets the quantity taken from each lot; the others are spread to keep the sum at
//    the closing's quantity, and no cell takes more than its own lot.
//  - OK writes in one undo group of the document ("Transaction", or "Transaction Edit"): the signed
//    quantity (negative for a sell), the values, the lot specifiers for code 5 (negative for a cover;
//    none for the other codes), and replays the instrument's lots from the date (the earlier of the
//    old and the new one for an edit).
//  - Bad input: an empty, zero or negative quantity, a negative price or commission, a shown
//    exchange rate that is empty or not above zero and a missing date are refused with the field
//    marked; a quantity above what the direction holds is lowered to it.
//
// Keys (key-value observable): portfolio, instrument, quantity, pricePerShare, exchangeRate,
// commission, date, notes, costBasisMethod, editedTransaction, lots, openAmount, page, and the derived
// currency, shouldHideExchangeRateField, exchangeRateFieldOkay, title, closeAmount, costBasis,
// proceeds, gain, maxQuantity, specificIdentification, costBasisMethodEnabled.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/KeyValueObserving.h"

#include <QString>

#include <optional>
#include <vector>

class RVClosingTransaction;
class RVManagedObject;
class RVOpeningTransaction;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;

class RVClosingTransactionSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVClosingTransactionSheetController)

public:
    enum Mode { Sell = 0, ShortCover = 1 };

    // One open lot of page 2. Quantities are absolute.
    struct LotRow
    {
        kit::Decimal quantity;
        kit::Decimal pricePerShare;
        kit::Decimal costPerShare;
        kit::Date date;
        kit::Decimal cost;
        kit::Ref<kit::Object> openingTransaction;
        kit::Decimal sellQuantity;
        kit::Decimal costBasis;
    };

    // The openers: null (and nothing shown) without an instrument or a portfolio.
    static RVClosingTransactionSheetController *runSellSheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                                       RVPortfolio *portfolio);
    static RVClosingTransactionSheetController *runShortCoverSheetWithWindow(QWidget *window,
                                                                             RVManagedObject *instrument,
                                                                             RVPortfolio *portfolio);
    // Edits a closing that is not a transfer in its own portfolio.
    static RVClosingTransactionSheetController *runSheetWithWindow(QWidget *window, RVClosingTransaction *transaction);

    static kit::Ref<RVClosingTransactionSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                             RVPortfolio *portfolio, Mode mode);
    static kit::Ref<RVClosingTransactionSheetController> sheetWithTransaction(RVClosingTransaction *transaction);

    RVClosingTransactionSheetController();
    ~RVClosingTransactionSheetController() override;

    RVPortfolio *portfolio() const;
    void setPortfolio(RVPortfolio *portfolio);
    RVManagedObject *instrument() const;
    RVClosingTransaction *editedTransaction() const;
    Mode mode() const { return mode_; }
    bool shouldHidePortfolioPopUpButton() const { return editedTransaction() != nullptr; }

    QString currency() const;
    bool shouldHideExchangeRateField() const;
    bool exchangeRateFieldOkay() const;
    QString title() const;

    std::optional<kit::Decimal> closeAmount() const;
    kit::Decimal openAmount() const { return openAmount_; }
    std::optional<kit::Decimal> costBasis() const;
    std::optional<kit::Decimal> proceeds() const;
    std::optional<kit::Decimal> gain() const;
    // What the direction holds at the sheet's date (for an edit, with what the edited closing took);
    // nothing without open lots.
    std::optional<kit::Decimal> maxQuantity() const;
    // Lowers a quantity above maxQuantity() to it.
    void lowerQuantityToMaximum();
    bool specificIdentification() const;
    bool costBasisMethodEnabled() const { return true; }

    int costBasisMethod() const { return costBasisMethod_; }
    // Recomputes the lot rows when the code changes.
    void setCostBasisMethod(int method);

    const std::vector<LotRow> &lots() const { return lots_; }
    // The rows as dictionaries ("quantity", "pricePerShare", "costPerShare", "date", "cost",
    // "openingTransaction", "sellQuantity", "costBasis"), the "lots" key.
    kit::Array lotDictionaries() const;
    // The user set the quantity taken from a lot (code 5): the cell is held to the closing's quantity
    // and to its own lot, and the other rows are spread after it.
    void setSellQuantityOfLot(int row, const std::optional<kit::Decimal> &quantity);

    // 1 the trade, 2 the lots.
    int page() const { return page_; }
    void nextButtonPressed();
    void backButtonPressed();

    // Fills in the commission from the presets when it is empty (each field's end of editing).
    void presetCommission();
    void okPressed() override;

    // The sheet's values (the keys above).
    std::optional<kit::Decimal> quantity_;
    std::optional<kit::Decimal> pricePerShare_;
    std::optional<kit::Decimal> exchangeRate_;
    std::optional<kit::Decimal> commission_;
    std::optional<kit::Date> date_;
    QString notes_;

    // The portfolio pop-up's controller of a new transaction (set by the builder).
    kit::Ref<RVPortfolioPopUpButtonMenuController> portfolioMenu;

protected:
    bool validate(QString *message, QString *field) const override;

private:
    void updateExchangeRate();
    void calculateLots();
    void updateCostBasis();
    // Commits the fields and lowers the quantity to the maximum; false (page 1 marked) when a value
    // is refused.
    bool commitAndCheck();

    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> instrument_;
    kit::Ref<kit::Object> editedTransaction_;
    Mode mode_ = Sell;
    int costBasisMethod_ = -1;
    int page_ = 1;
    std::vector<LotRow> lots_;
    kit::Decimal openAmount_;
    kit::Observation hideObservation_;
};
