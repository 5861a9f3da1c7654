/*
 * Turns a list of holdings and a cash amount into pie slices, grouped in one of several ways. The
 * grouping builders add up amounts first, in fixed buckets or in a map sorted by name, and then
 * emit slices for the sums that pass a threshold. Funds are split by their allocation, and sectors
 * and marketCaps share addNonStock for what is not stock. The functions keep no state between
 * calls; a slice without a valid colour leaves the choice to the caller, for which fallbackColor
 * is provided.
 */
#include "RVSummaryBuilders.h"

#include "model/RVInstrument.h"

#include "kit/Bundle.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

bool isFund(const RVSummaryHolding &h) { return h.kind == u"MutualFund" || h.kind == u"ETF"; }

// A fund's shares; without an allocation all are zero, so its whole value is of unknown class.
struct Shares
{
    double s = 0, b = 0, c = 0, o = 0;
    // The part the four shares leave open: 0.6, 0.3, 0.05 and 0 leave 0.05. Rounding can leave a
    // tiny remainder even when the shares add up to 1, which is why the unknown bucket is shown
    // only above 0.01.
    double unknown() const { return 1.0 - s - b - c - o; }
};

Shares sharesOf(const RVSummaryHolding &h)
{
    if (!h.hasAllocation)
        return {};
    return {h.stocks, h.bonds, h.cash, h.other};
}

// Named sums in name order (QString's ordering, as a sorted dictionary's keys).
using NamedSums = std::map<QString, double>;

// A name seen for the first time starts at 0.
void addTo(NamedSums &sums, const QString &name, double amount) { sums[name] += amount; }

RVPieSlice slice(const QString &name, double value, const QColor &color = QColor())
{
    return RVPieSlice{name, kit::Value(value), color};
}

struct Buckets
{
    double bonds = 0, cash = 0, other = 0, unknown = 0;
};

// What sectors and market caps share: bonds, generics and the non-stock parts of funds.
bool addNonStock(const RVSummaryHolding &h, double v, Buckets &buckets)
{
    // Returns true when the holding was dealt with here, false for stocks and for kinds it does
    // not know. A fund's stock part is not added to a bucket: a fund worth 1000 with shares of 0.6
    // stocks, 0.3 bonds and 0.1 cash adds 300 and 100 here, and the caller must place the other
    // 600.
    if (h.kind == u"Bond") {
        (h.cashEquivalent ? buckets.cash : buckets.bonds) += v;
        return true;
    }
    if (h.kind == u"Generic") {
        buckets.other += v;
        return true;
    }
    if (isFund(h)) {
        const Shares f = sharesOf(h);
        buckets.bonds += v * f.b;
        buckets.other += v * f.o;
        buckets.cash += v * f.c;
        buckets.unknown += v * f.unknown();
        return true;
    }
    return false;
}

} // namespace

namespace RVSummaryBuilders {

QColor cashColor() { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f); }

// A fraction of 0.2 keeps 80 percent of each colour channel, and 1 gives black. A fraction that is
// not finite counts as 1. Alpha is left alone.
QColor blendedTowardBlack(const QColor &color, double fraction)
{
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 1.0, 0.0, 1.0);
    const QColor rgb = color.toRgb();
    return QColor::fromRgbF(float(rgb.redF() * (1.0 - f)), float(rgb.greenF() * (1.0 - f)),
                            float(rgb.blueF() * (1.0 - f)), rgb.alphaF());
}

// The seven label colours repeat, a little darker each round: index 2 takes label 2 blended by
// about 0.26, index 9 the same label by about 0.46. At index 28 the fraction reaches 1, so from
// there on the colour is black. A negative index counts as 0.
QColor fallbackColor(int index, const std::function<QColor(int)> &labelColor)
{
    const int i = std::max(0, index);
    return blendedTowardBlack(labelColor(i % 7), 0.2 + 0.2 * double(i) / 7.0);
}

RVPieSlices holdings(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash)
{
    RVPieSlices slices;
    for (const RVSummaryHolding &h : positions)
        slices.push_back(RVPieSlice{h.name, kit::Value(h.value), QColor()});
    // Zero cash still gets a slice here, whereas colorLabels asks for a positive amount.
    if (!cash.isNaN() && cash.sign() >= 0)
        slices.push_back(RVPieSlice{kit::localized("Cash"), kit::Value(cash), cashColor()});
    return slices;
}

// Kinds other than those tested add to no bucket, so their value is missing from the pie.
RVPieSlices assetClasses(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash)
{
    double stocks = 0, bonds = 0, cashSum = 0, other = 0, unknown = 0;
    for (const RVSummaryHolding &h : positions) {
        const double v = h.value.toDouble();
        if (h.kind == u"Stock") {
            stocks += v;
        } else if (h.kind == u"Bond") {
            (h.cashEquivalent ? cashSum : bonds) += v;
        } else if (h.kind == u"Generic") {
            other += v;
        } else if (isFund(h)) {
            const Shares f = sharesOf(h);
            stocks += v * f.s;
            bonds += v * f.b;
            cashSum += v * f.c;
            other += v * f.o;
            unknown += v * f.unknown();
        }
    }
    // Negative cash is left out altogether and does not reduce the sum of cash-equivalent bonds,
    // unlike in sectors and marketCaps.
    if (!cash.isNaN() && cash.sign() >= 0)
        cashSum += cash.toDouble();
    RVPieSlices slices;
    const std::pair<const char *, double> buckets[] = {
        {"Stocks", stocks}, {"Bonds", bonds}, {"Cash", cashSum}, {"Other", other}, {"Unknown Asset Class", unknown}};
    for (const auto &[name, sum] : buckets)
        if (sum > 0.01)
            slices.push_back(slice(kit::localized(name), sum));
    return slices;
}

RVPieSlices sectors(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash)
{
    NamedSums named;
    Buckets buckets;
    // Negative cash offsets cash-like holdings: -500 with a cash-equivalent bond of 800 leaves a
    // cash slice of 300. If the bucket stays negative, the threshold below drops it.
    buckets.cash = cash.isNaN() ? 0.0 : cash.toDouble();
    const QString unknownSector = kit::localized("Unknown Sector");
    for (const RVSummaryHolding &h : positions) {
        const double v = h.value.toDouble();
        if (h.kind == u"Stock") {
            addTo(named, h.sectorName.isEmpty() ? unknownSector : h.sectorName, v);
            continue;
        }
        // addNonStock has to run first, since it fills the buckets. Only funds go on from here,
        // because their stock part is still to be placed.
        if (!addNonStock(h, v, buckets) || !isFund(h))
            continue;
        const double stockPart = v * sharesOf(h).s;
        if (stockPart == 0.0)
            continue;
        if (h.sectorWeights.empty()) {
            addTo(named, unknownSector, stockPart);
            continue;
        }
        // A stock part of 600 with weights 0.5 and 0.3 adds 300 and 180 to those sectors, and the
        // rest of 0.2 adds 120 to the unknown sector. A rest of 0.01 or less is dropped as
        // rounding.
        double weights = 0.0;
        for (const auto &[sector, weight] : h.sectorWeights) {
            addTo(named, sector.isEmpty() ? unknownSector : sector, stockPart * weight);
            weights += weight;
        }
        const double rest = 1.0 - weights;
        if (rest > 0.01)
            addTo(named, unknownSector, stockPart * rest);
    }
    RVPieSlices slices;
    // The unknown sector is a name like the others in this map, so it is sorted in among them.
    for (const auto &[name, sum] : named)
        slices.push_back(slice(name, sum));
    if (buckets.bonds > 0.01)
        slices.push_back(slice(kit::localized("Bonds"), buckets.bonds));
    if (buckets.cash > 0.01)
        slices.push_back(slice(kit::localized("Cash"), buckets.cash, cashColor()));
    if (buckets.other > 0.01)
        slices.push_back(slice(kit::localized("Other"), buckets.other));
    if (buckets.unknown > 0.01)
        slices.push_back(slice(kit::localized("Unknown Asset Class"), buckets.unknown));
    return slices;
}

RVPieSlices marketCaps(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash)
{
    const QStringList &capNames = RVStock::marketCapStrings();
    NamedSums named;
    Buckets buckets;
    buckets.cash = cash.isNaN() ? 0.0 : cash.toDouble();
    for (const RVSummaryHolding &h : positions) {
        const double v = h.value.toDouble();
        if (h.kind == u"Stock") {
            // A cap outside the list of names counts as class 0.
            const long long cap = h.marketCap >= 0 && h.marketCap < capNames.size() ? h.marketCap : 0;
            addTo(named, capNames[int(cap)], v);
            continue;
        }
        if (!addNonStock(h, v, buckets) || !isFund(h))
            continue;
        const double stockPart = v * sharesOf(h).s;
        // Works on a copy, because index 0 is filled with whatever the six known classes leave
        // open. With 0.7 large and 0.2 mid, a stock part of 600 gives 420, 120 and 60 for class 0;
        // a fund without cap shares puts its whole stock part there.
        std::array<double, 7> shares = h.capShares;
        double known = 0.0;
        for (int i = 1; i < 7; ++i)
            known += shares[std::size_t(i)];
        shares[0] = 1.0 - known;
        for (int i = 0; i < 7 && i < capNames.size(); ++i) {
            const double amount = stockPart * shares[std::size_t(i)];
            // The limit applies to the amount, not to the share. It also drops the negative
            // remainder that arises when the known shares exceed 1.
            if (amount > 0.05)
                addTo(named, capNames[i], amount);
        }
    }
    RVPieSlices slices;
    for (const auto &[name, sum] : named)
        slices.push_back(slice(name, sum));
    if (buckets.bonds > 0.0)
        slices.push_back(slice(kit::localized("Bonds"), buckets.bonds));
    if (buckets.cash > 0.0)
        slices.push_back(slice(kit::localized("Cash"), buckets.cash, cashColor()));
    if (buckets.other > 0.0)
        slices.push_back(slice(kit::localized("Other"), buckets.other));
    if (buckets.unknown > 0.01)
        slices.push_back(slice(kit::localized("Unknown Asset Class"), buckets.unknown));
    return slices;
}

RVPieSlices colorLabels(const std::vector<RVSummaryHolding> &positions, const kit::Decimal &cash,
                        const std::function<QString(int)> &labelName, const std::function<QColor(int)> &labelColor)
{
    // Sums 0 to 6 belong to the labels; 7 collects holdings with no label or one out of range.
    std::array<double, 8> sums{};
    for (const RVSummaryHolding &h : positions) {
        const bool labelled = h.colorLabel && *h.colorLabel >= 0 && *h.colorLabel < 7;
        sums[labelled ? std::size_t(*h.colorLabel) : 7] += h.value.toDouble();
    }
    RVPieSlices slices;
    for (int i = 0; i < 8; ++i) {
        // Written as a negated comparison so that a NaN sum is skipped too.
        if (!(sums[std::size_t(i)] > 0.0))
            continue;
        const QString name = i < 7 ? labelName(i) : kit::localized("No Label");
        const QColor color = i < 7 ? labelColor(i) : QColor(Qt::white);
        slices.push_back(slice(name, sums[std::size_t(i)], blendedTowardBlack(color, 0.2)));
    }
    if (!cash.isNaN() && cash.sign() > 0)
        slices.push_back(RVPieSlice{kit::localized("Cash"), kit::Value(cash.toDouble()), cashColor()});
    return slices;
}

} // namespace RVSummaryBuilders
