#pragma once

// Turns any value, null included, into NO: switches a bound property off whatever the model says.
// There is one instance; every way of getting one (sharedInstance, alloc, copy) answers it.

#include "kit/ui/ValueTransformer.h"

#include <memory>

class RVAlwaysFalseValueTransformer : public kit::ValueTransformer
{
public:
    static std::shared_ptr<const RVAlwaysFalseValueTransformer> sharedInstance();
    // Creation: the one instance, made under a lock when there is none yet.
    static std::shared_ptr<const RVAlwaysFalseValueTransformer> alloc();
    std::shared_ptr<const RVAlwaysFalseValueTransformer> copy() const { return sharedInstance(); }

    kit::Value transformedValue(const kit::Value &value) const override;
    bool allowsReverseTransformation() const override { return false; }
    QString transformedValueClass() const override { return QStringLiteral("number"); }

private:
    RVAlwaysFalseValueTransformer() = default;
};
