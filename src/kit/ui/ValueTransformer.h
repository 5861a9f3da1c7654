#pragma once

// Value transformers: named conversions that bindings apply between a model value and what a widget
// shows. A transformer is found by name: one registered under that name with setValueTransformer, else
// one made from a class registered with registerValueTransformerClass under that (class) name, which is
// how interface code names a transformer that was never registered. Made transformers are kept under
// their name. The names "NSNegateBoolean", "NSIsNil" and "NSIsNotNil" are built in.
//
//     kit::ValueTransformer::setValueTransformer(std::make_shared<UppercaseTransformer>(), u"Uppercase");
//     kit::BindingOptions options;
//     options.valueTransformerName = u"Uppercase"_s;

#include "kit/Value.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

namespace kit {

class ValueTransformer
{
public:
    virtual ~ValueTransformer();

    virtual Value transformedValue(const Value &value) const = 0;
    // Only transformers that allow it are asked to reverse; the base answers the value unchanged.
    virtual bool allowsReverseTransformation() const { return false; }
    virtual Value reverseTransformedValue(const Value &value) const { return value; }
    // The kind of value transformedValue answers, for documentation and checks ("number", "image").
    virtual QString transformedValueClass() const { return QStringLiteral("object"); }

    // Registers (or, with null, removes) a transformer under a name.
    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, QStringView name);
    // The transformer of that name, or null.
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(QStringView name);
    using Factory = std::function<std::shared_ptr<const ValueTransformer>()>;
    // Lets valueTransformerForName(className) make the transformer on first use.
    static void registerValueTransformerClass(QStringView className, Factory factory);
    static QStringList valueTransformerNames();
};

} // namespace kit
