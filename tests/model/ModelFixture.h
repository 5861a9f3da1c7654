/*
 * The ModelTest fixture gives a test a fresh store file and an open context before its body runs.
 * SetUp() names the file and open() creates the context, which the other helpers then work on
 * through the one context member. The factories insert or build objects there and hand back plain
 * pointers, so a caller holds no reference of its own. reopen() swaps in a new context over the
 * same file, so objects must be fetched again after it. The free functions turn short literals
 * into dates and decimals, and lots into comparable text.
 */
#pragma once

// A store of the current model in a temporary folder, with helpers to make instruments and
// portfolios and to read lots as text.

#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

// Sits in the global namespace because googletest finds it by argument-dependent lookup on
// QString; inside modeltest it would be missed.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace modeltest {

inline kit::Date day(int year, int month, int dayOfMonth, int hour = 12)
{
    // Shifts Unix time to seconds since the start of 2001 in UTC: day(2001, 1, 1, 0) gives 0, and
    // the default noon hour gives 43200.
    return kit::Date::fromTimeIntervalSinceReferenceDate(
        QDateTime(QDate(year, month, dayOfMonth), QTime(hour, 0), Qt::UTC).toSecsSinceEpoch() - 978307200.0);
}

inline kit::Decimal dec(const char *text) { return kit::Decimal(QString::fromLatin1(text)); }

// "quantity@costPerShare" of each lot, sorted.
inline QString describe(const RVLotChain::LotSet &lots)
{
    QStringList items;
    for (const kit::Ref<RVLot> &lot : lots)
        items << lot->quantity().toString() + u'@' + lot->costPerShare().toString();
    // Sorted as text, not as numbers, so "10@5" comes before "2@5" in an expected string. An empty
    // set gives an empty string.
    items.sort();
    return items.join(u' ');
}

class ModelTest : public ::testing::Test
{
protected:
    // Makes the change in an edit scope of its own, as every change of a transaction in a portfolio
    // is made: the chains it touched replay when it returns, in the undo group open now.
    template <typename Change>
    void edit(Change &&change)
    {
        RVTransactionEditScope scope(context.get(), QString());
        change();
    }

    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Ruvello.store"));
        open();
    }
    void open()
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        // Undo groups do not follow the event loop here, so a test opens and closes its own.
        context->undoManager()->setGroupsByEvent(false);
    }
    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }
    void reopen()
    {
        // Does not call save(), so a test saves first what the new context is to read.
        context->close();
        open();
    }
    RVManagedObject *stock(const QString &symbol, const QString &currency = QStringLiteral("USD"))
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(symbol));
        object->setValue(u"name", kit::Value(symbol + QStringLiteral(" Inc.")));
        object->setValue(u"currency", kit::Value(currency));
        return dynamic_cast<RVManagedObject *>(object.get());
    }
    RVPortfolio *portfolio(const QString &name = QStringLiteral("Main"),
                           const QString &currency = QStringLiteral("USD"))
    {
        // The model call takes the currency before the name, the reverse of this helper.
        return RVPortfolio::portfolioWithCurrency(currency, name, context.get()).get();
    }
    RVOpeningTransaction *buy(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &date, const char *quantity,
                              const char *price, std::optional<kit::Decimal> commission = std::nullopt,
                              bool transfer = false, RVIncomeCategory *category = nullptr)
    {
        return RVOpeningTransaction::openingTransactionWithPortfolio(p, instrument, dec(quantity), dec(price),
                                                                     std::nullopt, commission, date, transfer, category,
                                                                     QString())
            .get();
    }
    // The method comes before the commission here but after the date in the model call; it is
    // passed on unchanged.
    RVClosingTransaction *sell(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &date, const char *quantity,
                               const char *price, int method = 0, std::optional<kit::Decimal> commission = std::nullopt,
                               bool transfer = false)
    {
        return RVClosingTransaction::closingTransactionWithPortfolio(p, instrument, dec(quantity), dec(price),
                                                                     std::nullopt, commission, date, method, transfer,
                                                                     QString())
            .get();
    }
    template <typename T>
    T *insert(const char *entity)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        // Gives null when the entity's class is not a T.
        return dynamic_cast<T *>(object.get());
    }

    // Members are destroyed in reverse order, so the context is released before the folder is
    // removed.
    QTemporaryDir dir;
    QString path;
    kit::Ref<kit::ManagedObjectContext> context;
};

} // namespace modeltest
