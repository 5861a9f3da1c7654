#pragma once

// Plain registered objects for the binding, array-controller and item-model tests.

#include "kit/Class.h"

#include <optional>

namespace bindtest {

class Item : public kit::Object
{
    KIT_OBJECT(Item)
public:
    Item(QString n = {}, kit::Decimal p = {}) : name(std::move(n)), price(p) { }
    QString name;
    kit::Decimal price;
    bool active = false;
    std::optional<QString> note;
};

class Holder : public kit::Object
{
    KIT_OBJECT(Holder)
public:
    kit::Array items;
    kit::Value subject; // anything, null included
};

inline kit::Ref<Item> item(const char *name, const char *price)
{
    return kit::make<Item>(QString::fromUtf8(name), kit::Decimal(price));
}

} // namespace bindtest
