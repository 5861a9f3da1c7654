#pragma once

// RVOpeningTransactionSheetController — the sheet that records or edits an opening transaction of
// one instrument in one portfolio: a buy (mode 0), a short sale (1), a transfer in, long or short (2),
// or a reinvestment paid from income with its income category (3).
//
// The user enters quantity, price per share, exchange rate, commission, date and notes, all shown
// without sign; the sheet presets the price from the instrument's current quote, the date to now, the
// exchange rate and, once quantity and price are known, the commission (RVTransactionPresets). Rows
// that do not apply are taken out: the long/short choice except for transfers, the portfolio for an
// edit, the income category except for reinvestments, the exchange rate when the trade needs none.
// OK writes in one undo group of the document ("Transaction", or "Transaction Edit"), through the
// model's factory for a new transaction, and replays the instrument's lots from the transaction's
// date (the earlier of the old and the new one for an edit). An empty, zero or negative quantity, a
// negative price or commission, a shown exchange rate that is not above zero and a missing date are
// refused with the field marked.
//
// Keys (key-value observable): portfolio, instrument, incomeCategory, quantity, pricePerShare,
// exchangeRate, commission, date, notes, isTransfer, isShort, isReinvestment, editedTransaction,
// shortIndex (0 long, 1 short), and the derived currency, shouldHideExchangeRateField,
// exchangeRateFieldOkay, shouldHidePortfolioPopUpButton, title.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/KeyValueObserving.h"

#include <QString>

#include <optional>

class RVIncomeCategory;
class RVManagedObject;
class RVOpeningTransaction;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;

class RVOpeningTransactionSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVOpeningTransactionSheetController)

public:
    enum Mode { Buy = 0, ShortSell = 1, TransferIn = 2, Reinvestment = 3 };

    // The openers: null (and nothing shown) without an instrument or a portfolio.
    static RVOpeningTransactionSheetController *runBuySheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                                      RVPortfolio *portfolio);
    static RVOpeningTransactionSheetController *runShortSellSheetWithWindow(QWidget *window,
                                                                            RVManagedObject *instrument,
                                                                            RVPortfolio *portfolio);
    static RVOpeningTransactionSheetController *runTransferInSheetWithWindow(QWidget *window,
                                                                             RVManagedObject *instrument,
                                                                             RVPortfolio *portfolio);
    static RVOpeningTransactionSheetController *runReinvestmentSheetWithWindow(QWidget *window,
                                                                               RVManagedObject *instrument,
                                                                               RVPortfolio *portfolio);
    // Edits the transaction in its own portfolio.
    static RVOpeningTransactionSheetController *runSheetWithWindow(QWidget *window, RVOpeningTransaction *transaction);

    // Null without an instrument or a portfolio.
    static kit::Ref<RVOpeningTransactionSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                             RVPortfolio *portfolio, Mode mode);
    static kit::Ref<RVOpeningTransactionSheetController> sheetWithTransaction(RVOpeningTransaction *transaction);

    RVOpeningTransactionSheetController();
    ~RVOpeningTransactionSheetController() override;

    RVPortfolio *portfolio() const;
    void setPortfolio(RVPortfolio *portfolio);
    RVManagedObject *instrument() const;
    RVOpeningTransaction *editedTransaction() const;
    Mode mode() const { return mode_; }

    QString currency() const;
    bool shouldHideExchangeRateField() const;
    bool exchangeRateFieldOkay() const;
    bool shouldHidePortfolioPopUpButton() const { return editedTransaction() != nullptr; }
    QString title() const;
    int shortIndex() const { return isShort_ ? 1 : 0; }
    void setShortIndex(int index);

    // Fills in the commission from the presets when it is empty (each field's end of editing).
    void presetCommission();
    void okPressed() override;

    // The sheet's values (the keys above).
    kit::Ref<kit::Object> incomeCategory_;
    std::optional<kit::Decimal> quantity_;
    std::optional<kit::Decimal> pricePerShare_;
    std::optional<kit::Decimal> exchangeRate_;
    std::optional<kit::Decimal> commission_;
    std::optional<kit::Date> date_;
    QString notes_;
    bool isTransfer_ = false;
    bool isShort_ = false;
    bool isReinvestment_ = false;

    // The portfolio pop-up's controller of a new transaction (set by the builder).
    kit::Ref<RVPortfolioPopUpButtonMenuController> portfolioMenu;

protected:
    // Checks the values after the fields committed; false with the message and the field to mark.
    bool validate(QString *message, QString *field) const override;

private:
    void updateExchangeRate();

    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> instrument_;
    kit::Ref<kit::Object> editedTransaction_;
    Mode mode_ = Buy;
    bool lastHideExchangeRateField_ = true;
    kit::Observation hideObservation_;
};
