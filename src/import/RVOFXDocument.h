#pragma once

// RVOFXDocument — an OFX investment statement read into import records (RVImportRecord.h), the
// security dictionaries it describes and its default currency.
//
// Any OFX file goes first through the pre-pass (RVOFXPrePass.h), which decodes it a chunk at a time and
// builds the tree of a well-formed document; the records are read as XPath would find them in its XML,
// each transaction and security aggregate as soon as its end tag is read (then let go, so that a
// long statement never stands whole in memory), the rest from the tree left at the end
// (initWithDataThroughXML reads the whole XML with libxml2, without network, DTD or entity
// substitution: the reference the streamed reading is checked against). Read from the statement:
//
//  - ".//INVTRAN" in document order, by the aggregate around it: INVBUY (under BUYSTOCK, BUYMF,
//    BUYOPT, BUYDEBT, BUYOTHER), INVSELL (SELL...), INCOME, INVEXPENSE, RETOFCAP, REINVEST, SPLIT,
//    TRANSFER, CLOSUREOPT; then ".//INVBANKTRAN" (deposits above zero, withdrawals otherwise);
//  - ".//SECINFO" under STOCKINFO, MFINFO, DEBTINFO, OPTINFO, OTHERINFO, by UNIQUEID (a later one
//    replaces an earlier one);
//  - the first ".//CURDEF": the currency of every record that names none of its own.
//
// A record that lacks a required element, or whose date or number does not read, is left out and
// counted (droppedTransactionCount); the rest of the statement is read. Values are trimmed; numbers
// may carry "+" and leading zeros; BUYTYPE and the other codes are compared trimmed.
//
// A debt security (a trade under BUYDEBT or SELLDEBT, or any record naming a DEBTINFO security) has
// its par amount as UNITS and a percentage of par as UNITPRICE: its record's price is UNITPRICE ÷ 100,
// the price of one unit of par, so that units × price ± fees is the statement's TOTAL.
//
// Dates: "YYYYMMDD[HHMMSS[.XXX]][[±h[.mm]][:TZ]]" read whole; the zone must be well formed but the
// record keeps the day and time the file writes, in the local time zone, so a trade of 20 July is
// on 20 July wherever the statement is read.
//
// Any thread (the reading through libxml2: the main thread only); the document is read once and not
// changed afterwards.

#include "RVImportRecord.h"

#include "foundation/RVError.h"

#include "kit/Date.h"
#include "kit/Value.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace RVOFXPrePass {
struct Tree;
}

class RVOFXDocument
{
public:
    // Reads the file (at most RVOFXPrePass::kMaximumFileSize bytes); false with the error filled when
    // it cannot be read or is no OFX statement.
    // `progress` hears how far the reading has come (0 to 1), now and then, on the reading's thread.
    bool initWithContentsOfFile(const QString &path, RVError *error,
                                const std::function<void(double done)> &progress = {});
    bool initWithData(const QByteArray &data, RVError *error, const std::function<void(double done)> &progress = {});
    bool initWithString(const QString &text, RVError *error);
    // The same through the pre-pass's XML, libxml2 and XPath (what the reader did before it read the
    // tree; it takes about twice the memory).
    bool initWithDataThroughXML(const QByteArray &data, RVError *error);

    // Investment transactions in document order, then bank transactions in document order.
    const std::vector<RVImportRecord> &transactions() const { return transactions_; }
    // The records handed over (the document keeps none).
    std::vector<RVImportRecord> takeTransactions() { return std::move(transactions_); }
    // UNIQUEID → security dictionary.
    const kit::Dictionary &securitiesByIdentifier() const { return securitiesByIdentifier_; }
    kit::Array securities() const { return securitiesByIdentifier_.values(); }
    // The first CURDEF, or empty.
    const QString &currency() const { return currency_; }
    // INVTRAN and INVBANKTRAN aggregates that gave no record.
    int droppedTransactionCount() const { return dropped_; }

    // An OFX date as the reader takes it; empty for text that is no OFX date.
    static std::optional<kit::Date> dateFromString(const QString &text);

private:
    bool parseXML(const QByteArray &xml, RVError *error);
    // Reads the statement from bytes handed over (let go once decoded).
    bool readData(QByteArray &&data, RVError *error, const std::function<void(double)> &progress);

    std::vector<RVImportRecord> transactions_;
    kit::Dictionary securitiesByIdentifier_;
    QString currency_;
    int dropped_ = 0;
};
