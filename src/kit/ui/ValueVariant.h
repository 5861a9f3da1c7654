#pragma once

// Conversion between kit::Value and QVariant, for the widget boundary only (bindings, item models).
// Numbers, strings, dates and data map to the matching Qt types (a Decimal to its exact text, a date
// to a QDateTime in UTC); containers and object references travel as a kit::Value inside the variant,
// so that they come back unchanged.

#include "kit/Value.h"

#include <QMetaType>
#include <QVariant>

Q_DECLARE_METATYPE(kit::Value)

namespace kit {

QVariant toVariant(const Value &value);
Value fromVariant(const QVariant &variant);

} // namespace kit
