#pragma once

// Helpers of the import suites: the shared OFX files, inline statements, reading records.

#include "TestEnvironment.h"

#include "import/RVImportRecord.h"
#include "import/RVOFXDocument.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace importtest {

// A file of the shared collection's OFX folder.
inline QString sharedOFX(const QString &relative) { return rvtest::sharedDataPath(QStringLiteral("ofx/") + relative); }

// An OFX 1.x statement in USD around the transactions and the securities.
inline QByteArray statement(const QByteArray &transactions, const QByteArray &securities = {},
                            const QByteArray &currency = "USD")
{
    QByteArray s = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\nCHARSET:1252\n"
                   "COMPRESSION:NONE\nOLDFILEUID:NONE\nNEWFILEUID:NONE\n\n"
                   "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><TRNUID>1<INVSTMTRS><DTASOF>20240101<CURDEF>";
    s += currency;
    s += "<INVACCTFROM><BROKERID>b<ACCTID>1</INVACCTFROM><INVTRANLIST><DTSTART>20240101<DTEND>20240201\n";
    s += transactions;
    s += "\n</INVTRANLIST></INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1>";
    if (!securities.isEmpty()) {
        s += "<SECLISTMSGSRSV1><SECLIST>";
        s += securities;
        s += "</SECLIST></SECLISTMSGSRSV1>";
    }
    s += "</OFX>\n";
    return s;
}

// A STOCKINFO for the CUSIP, with ticker and name when given.
inline QByteArray stockInfo(const QByteArray &cusip, const QByteArray &ticker = "", const QByteArray &name = "",
                            const QByteArray &aggregate = "STOCKINFO")
{
    QByteArray s = "<" + aggregate + "><SECINFO><SECID><UNIQUEID>" + cusip + "<UNIQUEIDTYPE>CUSIP</SECID>";
    if (!name.isEmpty())
        s += "<SECNAME>" + name;
    if (!ticker.isEmpty())
        s += "<TICKER>" + ticker;
    s += "</SECINFO></" + aggregate + ">";
    return s;
}

inline const kit::Value &field(const kit::Value &record, QLatin1String key) { return record.toDictionary().value(key); }

inline QString decimalText(const kit::Value &record, QLatin1String key)
{
    const kit::Value &v = field(record, key);
    return v.isNumber() ? v.toDecimal().toString() : QStringLiteral("-");
}

// A record's value under the name of the dictionary the readers made before the typed record.
inline kit::Value field(const RVImportRecord &record, QLatin1String key) { return record.description().value(key); }

inline QString decimalText(const RVImportRecord &record, QLatin1String key)
{
    const kit::Value v = field(record, key);
    return v.isNumber() ? v.toDecimal().toString() : QStringLiteral("-");
}

// The records as the dictionaries of their descriptions, to compare readings whole.
inline kit::Value descriptions(const std::vector<RVImportRecord> &records)
{
    kit::Array all;
    all.reserve(records.size());
    for (const RVImportRecord &record : records)
        all.emplace_back(record.description());
    return kit::Value(std::move(all));
}

} // namespace importtest
