#pragma once

#include "ketterel/KTError.h"
#include "foundation/RVError.h"

#include <QRegularExpression>
#include <QString>

// The message of a script error without its "line %d column %d: " prefix.
inline QString errorMessage(const RVError &error)
{
    static const QRegularExpression prefix(QStringLiteral("^line \\d+ column \\d+: "));
    QString text = error.localizedDescription();
    return text.remove(prefix);
}
