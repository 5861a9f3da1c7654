#pragma once

// The slices of the Summary tab's pie, from a portfolio's long positions (in name order) and its
// cash. Each builder groups the holdings one way:
//
//   holdings       one slice per position, then "Cash" (dark grey) unless the cash is negative
//   asset classes  "Stocks", "Bonds", "Cash", "Other", "Unknown Asset Class", each above 0.01;
//                  funds split by their allocation, cash-equivalent bonds count as cash
//   sectors        one slice per stock sector (and the stock part of funds by their sector weights;
//                  a rest above 0.01 is "Unknown Sector"), in name order, then Bonds, Cash, Other,
//                  Unknown Asset Class above 0.01; the cash bucket starts at the cash, negative or not
//   market caps    one slice per cap class (the stock part of funds by their cap shares, each part
//                  above 0.05), in name order, then Bonds, Cash and Other above 0, Unknown Asset
//                  Class above 0.01
//   colour labels  one slice per label with a positive sum, then "No Label", then "Cash" when positive
//
// Options, indexes and other kinds are left out. Amounts are summed as doubles; the holdings slices
// keep the positions' decimal values as they are.

#include "kit/Decimal.h"
#include "kit/Value.h"

#include <QColor>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct RVSummaryHolding
{
    QString name; // the instrument's name
    kit::Decimal value; // the position's value
    QString kind; // the instrument's entity name: "Stock", "Bond", "MutualFund", ...
    bool cashEquivalent = false; // bonds
    QString sectorName; // stocks; empty: no sector
    long long marketCap = 0; // stocks, 0 to 6
    std::optional<long long> colorLabel;
    // Funds: whether they have an allocation, its shares and its sector weights.
    bool hasAllocation = false;
    double stocks = 0, bonds = 0, cash = 0, other = 0;
    std::vector<std::pair<QString, double>> sectorWeights;
    // Index 1 nano, 2 micro, 3 small, 4 mid, 5 large, 6 mega; index 0 unused.
    std::array<double, 7> capShares{};
};

struct RVPieSlice
{
    QString name;
    kit::Value value;
    QColor color; // invalid: none of its own
};

using RVPieSlices = std::vector<RVPieSlice>;

namespace RVSummaryBuilders {

// The dark grey of the cash slice.
QColor cashColor();
// The colour blended toward black by the fraction, which stops at 0 and 1.
QColor blendedTowardBlack(const QColor &color, double fraction);
// The colour of a slice without its own: label (i mod 7)'s colour blended by 0.2 + 0.2 × i / 7.
QColor fallbackColor(int index, const std::function<QColor(int)> &labelColor);

RVPieSlices holdings(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash);
RVPieSlices assetClasses(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash);
RVPieSlices sectors(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash);
RVPieSlices marketCaps(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash);
// Label names and colours (0 to 6) come from the functions.
RVPieSlices colorLabels(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash,
                        const std::function<QString(int)> &labelName, const std::function<QColor(int)> &labelColor);

} // namespace RVSummaryBuilders
