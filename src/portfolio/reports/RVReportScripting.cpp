/*
 * Names, selector by selector, the messages a script may send to portfolios, lots, the report,
 * dates and map tables, then gives the portfolio model a function that packs its lots by
 * instrument into a KTMapTable. The parts belong together: openLotsByInstrumentAtDate: is opened
 * on the portfolio, and count and objectForKey: on the table it answers. A new method meant for
 * templates needs its selector in the matching list.
 */
#include "RVReportScripting.h"

#include "RVPortfolioReport.h"

#include "ketterel/KTAvailability.h"
#include "ketterel/KTBridge.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTValues.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVLot.h"

void RVRegisterReportScripting()
{
    KTAvailability::declare(RVAbstractPortfolio::staticClass())
        .selectors({QStringLiteral("incomeTransactionsBetween:and:"), QStringLiteral("closedLotsBetweenDate:andDate:"),
                    QStringLiteral("instruments"), QStringLiteral("openLotsForInstrument:beforeDate:"),
                    QStringLiteral("cashAtDate:"), QStringLiteral("openLotsByInstrumentAtDate:"),
                    QStringLiteral("transactionsBetweenDate:andDate:"),
                    QStringLiteral("tradeTransactionsBetweenDate:andDate:")});
    KTAvailability::declare(RVLot::staticClass())
        .selectors({QStringLiteral("valueAtDate:"), QStringLiteral("unrealizedGainBetweenDate:andDate:")});
    KTAvailability::declare(RVScriptedPortfolioReport::staticClass())
        .selectors({QStringLiteral("format:withDecimals:"), QStringLiteral("formatPrice:"),
                    QStringLiteral("formatAmount:"), QStringLiteral("formatQuantity:"), QStringLiteral("formatDate:"),
                    QStringLiteral("formatExchangeRate:"), QStringLiteral("roundAmount:"),
                    QStringLiteral("transactionTableOfPortfolio:fromDate:toDate:")});
    // Not the classes by name (an available class may be sent every message): only these messages.
    KTAvailability::declare(KTDate::staticClass())
        .selectors({QStringLiteral("timeIntervalSinceReferenceDate"), QStringLiteral("timeIntervalSinceDate:"),
                    QStringLiteral("earlierDate:"), QStringLiteral("laterDate:"), QStringLiteral("compare:"),
                    QStringLiteral("isEqualToDate:"), QStringLiteral("addTimeInterval:")});
    KTAvailability::declare(KTMapTable::staticClass())
        .selectors({QStringLiteral("count"), QStringLiteral("objectForKey:")});

    // The function captures nothing, so the model can call it long after this registration has
    // returned.
    RVAbstractPortfolio::setLotsByInstrumentObjectMaker(
        [](const RVAbstractPortfolio::LotsByInstrument &lotsByInstrument) {
            kit::Ref<KTMapTable> table = KTMapTable::mapTable();
            for (const auto &[instrument, lots] : lotsByInstrument) {
                // The table is keyed by the instrument object, so lots without an instrument are
                // left out altogether.
                if (!instrument)
                    continue;
                // The lots go in as references, not copies: a script's valueAtDate: reaches the
                // model's own lot.
                kit::Array members;
                members.reserve(lots.size());
                for (const kit::Ref<RVLot> &lot : lots)
                    members.emplace_back(kit::Ref<kit::Object>(lot));
                // The array is wrapped as a language object first. An instrument with lots A and B
                // gives an array of A and B, in the model's order.
                table->setObject(KTObjectForValue(kit::Value(std::move(members))), kit::Ref<kit::Object>(instrument));
            }
            return kit::Ref<kit::Object>(table);
        });
}
