#pragma once

// Turns a quote client's status code into the warning image "error_triangle" (status 1) or nothing.
// One-way. Interface code names it by its class name.

#include "kit/ui/ValueTransformer.h"

#include <memory>

class RVInstrumentStatusImageValueTransformer : public kit::ValueTransformer
{
public:
    static std::shared_ptr<const RVInstrumentStatusImageValueTransformer> sharedInstance();

    kit::Value transformedValue(const kit::Value &value) const override;
    bool allowsReverseTransformation() const override { return false; }
    QString transformedValueClass() const override { return QStringLiteral("image"); }
};
