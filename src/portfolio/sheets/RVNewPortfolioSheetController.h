#pragma once

// RVNewPortfolioSheetController — asks for the name and the currency of a new portfolio and hands
// them to whoever opened it, as a dictionary with "name" (absent when empty) and "currency". The
// currency starts as the current locale's and must be a code the currency table knows: OK is
// refused otherwise, with the field marked. Cancel hands over nothing.
//
// Keys (key-value observable): name, currency, currencyOkay.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "kit/Value.h"

#include <QString>

#include <functional>

class RVNewPortfolioSheetController : public RVSheetController
{
    KIT_OBJECT(RVNewPortfolioSheetController)

public:
    using Completion = std::function<void(const kit::Dictionary &values)>;

    static RVNewPortfolioSheetController *runSheetWithWindow(QWidget *window, Completion completion);

    explicit RVNewPortfolioSheetController(Completion completion = {});

    QString name() const { return name_; }
    void setName(const QString &name) { name_ = name; }
    QString currency() const { return currency_; }
    void setCurrency(const QString &currency) { currency_ = currency; }
    bool currencyOkay() const;

    void okPressed() override;

private:
    QString name_;
    QString currency_;
    Completion completion_;
};

// The current locale's currency code; empty for a locale without one.
QString RVCurrentLocaleCurrencyCode();
