#pragma once

// What report templates may reach (every restriction is on while a report expands): the read-only
// queries of portfolios and folders, the values of lots, the report's formatting methods, dates
// (comparing and arithmetic, nothing else) and the map of open lots by instrument. Key reads
// follow the language's default (readable, never writable).
//
//   portfolio  incomeTransactionsBetween:and:, closedLotsBetweenDate:andDate:, instruments,
//              openLotsForInstrument:beforeDate:, cashAtDate:, openLotsByInstrumentAtDate:,
//              transactionsBetweenDate:andDate:, tradeTransactionsBetweenDate:andDate:
//   lot        valueAtDate:, unrealizedGainBetweenDate:andDate:
//   report     format:withDecimals:, formatPrice:, formatAmount:, formatQuantity:, formatDate:,
//              formatExchangeRate:, roundAmount:, transactionTableOfPortfolio:fromDate:toDate:
//   NSDate     timeIntervalSinceReferenceDate, timeIntervalSinceDate:, earlierDate:, laterDate:,
//              compare:, isEqualToDate:, addTimeInterval:
//   NSMapTable (what openLotsByInstrumentAtDate: answers) count, objectForKey:
//
// Neither class is available by name: an available class could be sent every message.
//
// Call once at start-up, before the first report (registerPortfolioInterface does).

void RVRegisterReportScripting();
