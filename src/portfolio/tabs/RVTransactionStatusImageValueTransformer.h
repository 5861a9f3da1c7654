#pragma once

// Turns a transaction's error text into the warning image "error_triangle", and no error into no
// image. One-way; one shared instance that the Transactions tab's status column uses directly (it is
// not registered under a name).

#include "kit/ui/ValueTransformer.h"

#include <memory>

class RVTransactionStatusImageValueTransformer : public kit::ValueTransformer
{
public:
    static std::shared_ptr<const RVTransactionStatusImageValueTransformer> sharedInstance();

    kit::Value transformedValue(const kit::Value &value) const override;
    bool allowsReverseTransformation() const override { return false; }
    QString transformedValueClass() const override { return QStringLiteral("image"); }
};
