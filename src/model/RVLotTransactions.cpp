// The lot's way back to the trade transactions behind it.

#include "RVLot.h"

#include "RVCachedCast.h"
#include "kit/ManagedObject.h"

namespace {

// The trade's transaction while it exists: a deleted one (kept only for undo) counts as gone.
kit::Ref<kit::Object> transactionOf(const RVTradeSnapshotPtr &trade)
{
    kit::Ref<kit::Object> transaction = trade ? trade->transaction.lock() : kit::Ref<kit::Object>();
    if (auto *object = RVCachedCast<kit::ManagedObject>(transaction.get()); object && object->isDeleted())
        return {};
    return transaction;
}

} // namespace

kit::Ref<kit::Object> RVLot::openingTransaction() const { return transactionOf(opening_); }

kit::Ref<kit::Object> RVLot::closingTransaction() const { return transactionOf(closingTrade()); }
