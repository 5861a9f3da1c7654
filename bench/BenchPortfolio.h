#pragma once
// The benchmarks' documents: a store opened without undo, stocks, and a mixed history.

#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QDateTime>

#include <vector>

// A context on a new store at `path`, registering no undo.
inline kit::Ref<kit::ManagedObjectContext> openBenchContext(const QString &path)
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error);
    context->undoManager()->disableUndoRegistration();
    return context;
}

// `count` US dollar stocks, symbols "S0", "S1"…, named by `nameFormat` with their number ("Stock %1").
inline std::vector<RVManagedObject *> addStocks(kit::ManagedObjectContext *context, int count,
                                                const QString &nameFormat = QStringLiteral("Stock %1"))
{
    std::vector<RVManagedObject *> stocks;
    for (int i = 0; i < count; ++i) {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
        object->setValue(u"name", kit::Value(nameFormat.arg(i)));
        object->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        stocks.push_back(dynamic_cast<RVManagedObject *>(object.get()));
    }
    return stocks;
}

// A portfolio's history of `count` transactions over the given instruments, every kind in turn for
// each instrument: three buys of 10 (a note each), a sale of 4 and a dividend, at prices from 10.25
// to 49.25, one every `spacingSeconds` from `start`. Made in one bulk insertion; the caller updates
// the lots and processes the changes.

inline void addMixedHistory(RVPortfolio *portfolio, const std::vector<RVManagedObject *> &instruments,
                            RVIncomeCategory *category, int count, const QDateTime &start, qint64 spacingSeconds)
{
    kit::ManagedObjectContext *context = portfolio->managedObjectContext();
    RVPortfolio::BulkInsertion insertion(portfolio, QString());
    for (int n = 0; n < count; ++n) {
        RVManagedObject *instrument = instruments[std::size_t(n) % instruments.size()];
        const kit::Date date = kit::Date::fromQDateTime(start.addSecs(qint64(n) * spacingSeconds));
        const kit::Decimal price(QStringLiteral("%1.25").arg(10 + n % 40));
        switch ((n / int(instruments.size())) % 5) {
        case 3:
            RVClosingTransaction::closingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(-4), price,
                                                                  std::nullopt, kit::Decimal(1), date, 0, false,
                                                                  QString());
            break;
        case 4: {
            auto *income = dynamic_cast<RVIncomeTransaction *>(context->insertNewObject(u"IncomeTransaction").get());
            income->setInstrument(instrument);
            income->setIncomeCategory(category);
            income->setAmount(kit::Decimal(QStringLiteral("%1.10").arg(n % 30)));
            income->setDate(date);
            income->setPortfolio(portfolio);
            break;
        }
        default:
            RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(10), price,
                                                                  std::nullopt, kit::Decimal(1), date, false, nullptr,
                                                                  QStringLiteral("note %1").arg(n));
        }
    }
    insertion.finish();
}
