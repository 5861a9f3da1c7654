/*
 * Maps a transaction's error value to a picture: null or a marker gives no image, and anything
 * else gives the same warning triangle, since only the presence of a value is tested, not its
 * text.
 */
#include "RVTransactionStatusImageValueTransformer.h"

#include "kit/KeyValueCoding.h"
#include "kit/ui/ImageObject.h"

std::shared_ptr<const RVTransactionStatusImageValueTransformer> RVTransactionStatusImageValueTransformer::
    sharedInstance()
{
    // Made once (thread-safe static), kept for the whole run.
    static const auto instance = std::make_shared<const RVTransactionStatusImageValueTransformer>();
    return instance;
}

kit::Value RVTransactionStatusImageValueTransformer::transformedValue(const kit::Value &value) const
{
    if (value.isNull() || kit::isMarker(value))
        return kit::Value();
    return kit::Value(kit::ImageObject::imageNamed(QStringLiteral("error_triangle")));
}
