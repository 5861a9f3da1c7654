/*
 * Keeps a process-wide registry of value transformers, found by name. A lookup first tries the
 * ready instances, then makes one from a registered factory and stores it, so later lookups get
 * the same object. One mutex guards both maps and is released while a factory runs.
 */
#include "ValueTransformer.h"

#include <QStringList>

#include <map>
#include <mutex>

namespace kit {

namespace {

class NegateBooleanTransformer final : public ValueTransformer
{
public:
    Value transformedValue(const Value &value) const override { return Value(!value.toBool()); }
    bool allowsReverseTransformation() const override { return true; }
    // Negation is its own inverse, so both directions do the same.
    Value reverseTransformedValue(const Value &value) const override { return Value(!value.toBool()); }
    QString transformedValueClass() const override { return QStringLiteral("number"); }
};

class IsNilTransformer final : public ValueTransformer
{
public:
    explicit IsNilTransformer(bool negate) : negate_(negate) { }
    // Comparing with the flag inverts the answer when it is set: a null value gives true with
    // negate_ false, and false with negate_ true.
    Value transformedValue(const Value &value) const override { return Value(value.isNull() != negate_); }
    QString transformedValueClass() const override { return QStringLiteral("number"); }

private:
    bool negate_;
};

struct Registry
{
    std::mutex mutex;
    std::map<QString, std::shared_ptr<const ValueTransformer>> named;
    std::map<QString, ValueTransformer::Factory> factories;

    // Runs inside the initialisation of a function-local static, which C++ makes thread-safe, so
    // the mutex is not needed here.
    Registry()
    {
        named[QStringLiteral("NSNegateBoolean")] = std::make_shared<NegateBooleanTransformer>();
        named[QStringLiteral("NSIsNil")] = std::make_shared<IsNilTransformer>(false);
        named[QStringLiteral("NSIsNotNil")] = std::make_shared<IsNilTransformer>(true);
    }
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

ValueTransformer::~ValueTransformer() = default;

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, QStringView name)
{
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    if (transformer)
        r.named[name.toString()] = std::move(transformer);
    else
        r.named.erase(name.toString());
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(QStringView name)
{
    Registry &r = registry();
    Factory factory;
    {
        std::lock_guard guard(r.mutex);
        const QString key = name.toString();
        if (auto it = r.named.find(key); it != r.named.end())
            return it->second;
        auto f = r.factories.find(key);
        if (f == r.factories.end())
            return nullptr;
        // Copied so that it can be called after the lock is released; std::mutex is not recursive,
        // and a factory that looked up another name would otherwise lock it twice.
        factory = f->second;
    }
    // Made outside the lock: a factory may itself ask for transformers.
    std::shared_ptr<const ValueTransformer> made = factory ? factory() : nullptr;
    if (made) {
        std::lock_guard guard(r.mutex);
        // Another thread, or the factory itself, may have stored an instance meanwhile. emplace()
        // keeps the existing one, so all callers get the same object and this one is discarded.
        auto [it, inserted] = r.named.emplace(name.toString(), made);
        return it->second;
    }
    // A null result is not stored, so the next lookup calls the factory again.
    return nullptr;
}

void ValueTransformer::registerValueTransformerClass(QStringView className, Factory factory)
{
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    // Replaces an earlier factory of that name, but an instance already stored under it still wins
    // in lookups.
    r.factories[className.toString()] = std::move(factory);
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    QStringList names;
    for (const auto &[name, t] : r.named)
        names << name;
    for (const auto &[name, f] : r.factories)
        if (!r.named.count(name))
            names << name;
    names.sort();
    return names;
}

} // namespace kit
