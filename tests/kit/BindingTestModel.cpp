/*
 * Registers the two model classes with their properties, so that bindings can read and write them
 * through string keys.
 */
#include "BindingTestModel.h"

namespace bindtest {

KIT_CLASS(Item, kit::Object)
{
    cls.property("name", &Item::name, true)
        .property("price", &Item::price, true)
        .property("active", &Item::active, true)
        .property("note", &Item::note, true);
}

KIT_CLASS(Holder, kit::Object)
{
    cls.property("items", &Holder::items, true).property("subject", &Holder::subject, true);
}

} // namespace bindtest
