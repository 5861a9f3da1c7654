#pragma once

// Helpers of the evaluation tests: running a script in an environment, and ScriptProbe, an
// application-like class registered with kit::Class whose properties and methods cover the types the
// bridge converts.

#include "ketterel/KTEnvironment.h"
#include "ketterel/KTObject.h"
#include "ketterel/KTValues.h"

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

// Readable test failures for texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

// What evaluating a script gave: the value (nil for none), or the platform exception that ended it.
struct ScriptResult
{
    KTObjectRef value;
    QString exceptionName; // empty when the evaluation succeeded
    QString reason;

    bool failed() const { return !exceptionName.isEmpty(); }
    // The value's ketterelDescription, "(nil)" for nil, or "<name>: <reason>" after a failure.
    QString text() const;
    // The registered class name of the value ("(nil)" for nil).
    QString className() const;
};

std::ostream &operator<<(std::ostream &out, const ScriptResult &result);

// Parses and evaluates a script as one entry (a parse failure fails the test and answers a failed
// result).
ScriptResult runScript(const QString &script, KTEnvironment &environment);
ScriptResult runScript(const QString &script, std::uint32_t restrictions = 0);

class ScriptProbe : public kit::Object
{
    KIT_OBJECT(ScriptProbe)
public:
    static kit::Ref<ScriptProbe> probeNamed(const QString &name);

    QString name;
    std::int32_t count = 0;
    kit::Decimal amount;
    QString note; // null: no note
    kit::Ref<ScriptProbe> parent;
    std::optional<kit::Date> date;

    // What the methods saw.
    int touches = 0;
    bool wiped = false;
    kit::Value lastValue;
    QString lastText;
};

// A subclass that answers the availability questions as its superclass does, unless told otherwise.
class ScriptProbeChild final : public ScriptProbe
{
    KIT_OBJECT(ScriptProbeChild)
};

// Holds a probe and answers the keys it does not know from it.
class ScriptHolder final : public kit::Object
{
    KIT_OBJECT(ScriptHolder)
public:
    kit::Ref<ScriptProbe> probe;
};
