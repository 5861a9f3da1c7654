/*
 * Supplies the vertical case of the shared axis code, with dimension 1 and the flag true.
 */
#include "CMYAxis.h"

CMYAxis::CMYAxis() = default;
CMYAxis::~CMYAxis() = default;

QSizeF CMYAxis::preferredSize() const { return QSizeF(width_, 0.0); }

void CMYAxis::drawInContext(kit::GraphicsContext &context) { drawValueAxis(context, true, alignment_); }

CMXYAxis::ValueTicks CMYAxis::currentValueTicks() { return valueTicks(1, valueTickSlotCount(true)); }
