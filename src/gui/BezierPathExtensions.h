#pragma once

#include "kit/ui/BezierPath.h"

#include <QRectF>

// A rounded rectangle of one radius: the radius is limited to half the smaller
// side; four arcs around the corners of the rectangle inset by the radius, from
// the minimum-x, minimum-y corner counter-clockwise (in a y-up space), joined by
// straight lines and closed. With the radius at half the smaller side it is a
// capsule.
kit::BezierPath bezierPathWithRoundedRectInRect(const QRectF &rect, double radius);
