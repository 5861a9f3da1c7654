/*
 * Parses and evaluates script text for the tests and registers the kit classes those scripts work
 * on. runScript() folds three outcomes into one ScriptResult: a value, a raised exception, or a
 * parse failure that also fails the test. The registered lambdas either compute a result from
 * their arguments or write what they received into fields of the probe. A test can therefore check
 * a conversion in both directions, by the script's result and by reading the probe from C++.
 */
#include "ScriptTestSupport.h"

#include "ketterel/KTBridge.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "foundation/RVError.h"
#include "ketterel/KTParser.h"

#include <gtest/gtest.h>

#include <stdexcept>

// The failure is looked at first, because a failed result has an empty value too and would
// otherwise read as "(nil)".
QString ScriptResult::text() const
{
    if (failed())
        return exceptionName + QStringLiteral(": ") + reason;
    if (!value)
        return QStringLiteral("(nil)");
    return KTKetterelDescription(value);
}

// A failed result holds no value and so also gives "(nil)". Use failed() to tell it from a script
// that returned nil.
QString ScriptResult::className() const { return value ? value->objectClass().name() : QStringLiteral("(nil)"); }

std::ostream &operator<<(std::ostream &out, const ScriptResult &result) { return out << result.text().toStdString(); }

// The environment belongs to the caller and keeps what the script assigns, so successive calls
// with the same one build on each other.
ScriptResult runScript(const QString &script, KTEnvironment &environment)
{
    RVError error;
    const auto tree = KTParser::sharedParser().parseExpressionInString(script, &error);
    if (!tree) {
        // ADD_FAILURE records the failure without leaving the function, which has to return a
        // result. A test that expects an evaluation error therefore cannot pass by accident on a
        // script with a syntax error.
        ADD_FAILURE() << "does not parse: " << script.toStdString() << ": "
                      << error.localizedDescription().toStdString();
        // The name "parse" is what makes failed() true here, since an empty exceptionName means
        // success.
        return {{}, QStringLiteral("parse"), error.localizedDescription()};
    }
    // Only KTRaisedException becomes a result. An exception of another type that left KTEvaluate
    // would pass through to the calling test.
    try {
        return {KTEvaluate(*tree, environment), {}, {}};
    } catch (const KTRaisedException &exception) {
        return {{}, exception.name(), exception.reason()};
    }
}

ScriptResult runScript(const QString &script, std::uint32_t restrictions)
{
    // A new environment for each call, so variables of one script are not seen by the next. The
    // restrictions are set before the script runs and so hold for the whole of it.
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    environment->setRestrictions(restrictions);
    return runScript(script, *environment);
}

// ---- ScriptProbe ----

KIT_CLASS(ScriptProbe, kit::Object)
{
    // The stored properties are bound to the fields themselves, so scripts and C++ tests see the
    // same data. label has only a getter and is built from name at each read: a probe named p
    // gives <p>.
    cls.property(QStringLiteral("name"), &ScriptProbe::name, true)
        .property(QStringLiteral("label"),
                  [](const ScriptProbe &p) { return QStringLiteral("<") + p.name + QLatin1Char('>'); })
        .property(QStringLiteral("count"), &ScriptProbe::count, true)
        .property(QStringLiteral("amount"), &ScriptProbe::amount, true)
        .property(QStringLiteral("note"), &ScriptProbe::note, true)
        .property(QStringLiteral("parent"), &ScriptProbe::parent, true)
        .property(QStringLiteral("date"), &ScriptProbe::date, true)
        .classMethod(QStringLiteral("probeNamed:"), &ScriptProbe::probeNamed)
        // Results of each kind.
        .method(QStringLiteral("isPositive:"), [](const ScriptProbe &, int n) { return n > 0; })
        .method(QStringLiteral("twice:"), [](const ScriptProbe &, int n) { return 2 * n; })
        .method(QStringLiteral("half:"), [](const ScriptProbe &, double d) { return d / 2; })
        .method(QStringLiteral("scaled:"),
                [](const ScriptProbe &, const kit::Decimal &d) { return d * kit::Decimal(10); })
        .method(QStringLiteral("greet:"),
                [](const ScriptProbe &, const QString &s) { return QStringLiteral("hello ") + s; })
        .method(QStringLiteral("nothing"), [](const ScriptProbe &) { return static_cast<ScriptProbe *>(nullptr); })
        .method(QStringLiteral("noText"), [](const ScriptProbe &) { return QString(); })
        .method(QStringLiteral("touch"), [](ScriptProbe &p) { ++p.touches; })
        .method(QStringLiteral("total"),
                [](ScriptProbe &p) {
                    // The count goes up along with the result, so a test can see whether and how
                    // often the method ran. With a count of 3 the result is 300.
                    ++p.touches;
                    return p.count * 100;
                })
        .method(QStringLiteral("wipe"), [](ScriptProbe &p) { p.wiped = true; })
        .method(QStringLiteral("items"),
                [](const ScriptProbe &) {
                    // A null between two values of different types shows what becomes of a gap
                    // inside an array.
                    return kit::Value::array({1, kit::Value(), "two"});
                })
        .method(QStringLiteral("table"),
                [](const ScriptProbe &) {
                    // The keys are given out of alphabetical order and one value is itself an
                    // array, which covers key order and nested conversion.
                    return kit::Value::dictionary({{"b", 2}, {"a", kit::Value::array({1})}});
                })
        .method(QStringLiteral("tags"),
                [](const ScriptProbe &) {
                    return kit::Set{"x", "y"};
                })
        .method(QStringLiteral("flag"), [](const ScriptProbe &) { return kit::Value(true); })
        .method(QStringLiteral("bigUnsigned"),
                [](const ScriptProbe &) { return static_cast<std::uint64_t>(18446744073709551615ULL); })
        .method(QStringLiteral("shortOf:"), [](const ScriptProbe &, short s) { return s; })
        .method(QStringLiteral("unsignedOf:"), [](const ScriptProbe &, unsigned u) { return u; })
        .method(QStringLiteral("floatOf:"), [](const ScriptProbe &, float f) { return f; })
        // Arguments of each kind, recorded.
        .method(QStringLiteral("takeInt:"), [](ScriptProbe &p, int n) { p.lastValue = n; })
        .method(QStringLiteral("takeChar:"), [](ScriptProbe &p, signed char c) { p.lastValue = static_cast<int>(c); })
        .method(QStringLiteral("takeBool:"), [](ScriptProbe &p, bool b) { p.lastValue = b; })
        .method(QStringLiteral("takeDouble:"), [](ScriptProbe &p, double d) { p.lastValue = d; })
        .method(QStringLiteral("takeDecimal:"), [](ScriptProbe &p, const kit::Decimal &d) { p.lastValue = d; })
        .method(QStringLiteral("takeText:"),
                [](ScriptProbe &p, const QString &s) {
                    p.lastValue = s;
                    // lastText keeps a null string apart from an empty one: null is recorded as
                    // "(null)", an empty string as empty.
                    p.lastText = s.isNull() ? QStringLiteral("(null)") : s;
                })
        .method(QStringLiteral("takeDate:"), [](ScriptProbe &p, const kit::Date &d) { p.lastValue = d; })
        .method(QStringLiteral("takeList:"), [](ScriptProbe &p, const kit::Array &a) { p.lastValue = a; })
        .method(QStringLiteral("takeNumbers:"),
                [](ScriptProbe &p, const std::vector<int> &v) {
                    // The sum shows that the elements arrived as ints: the numbers 1, 2 and 3
                    // leave 6 in lastValue.
                    int sum = 0;
                    for (int i : v)
                        sum += i;
                    // Set after the loop, so an empty list records 0 rather than leaving the
                    // previous value in place.
                    p.lastValue = sum;
                })
        .method(QStringLiteral("takeTable:"), [](ScriptProbe &p, const kit::Dictionary &d) { p.lastValue = d; })
        .method(QStringLiteral("takeValue:"), [](ScriptProbe &p, const kit::Value &v) { p.lastValue = v; })
        .method(QStringLiteral("takeProbe:"),
                [](ScriptProbe &p, ScriptProbe *other) { p.lastText = other ? other->name : QStringLiteral("(none)"); })
        .method(QStringLiteral("takePoint:"),
                [](ScriptProbe &p, const KTPoint &point) {
                    // The coordinates are widened to double, so the recorded array has one number
                    // type whatever the fields of KTPoint are.
                    p.lastValue = kit::Value::array({static_cast<double>(point.x), static_cast<double>(point.y)});
                })
        .method(QStringLiteral("add:to:"), [](const ScriptProbe &, int a, int b) { return a + b; })
        // Failures of the application's own.
        .method(QStringLiteral("fail"),
                [](const ScriptProbe &) -> int { throw std::runtime_error("the probe failed"); })
        .method(QStringLiteral("complain"), [](const ScriptProbe &) {
            // The counterpart of fail: that method throws a plain C++ exception, while this one
            // raises with a name and a reason of its own.
            KTRaise(QStringLiteral("ProbeException"), QStringLiteral("the probe complains"));
        });
}

// Sets the name alone. The other fields keep their defaults: count 0, no parent, no date and a
// null note.
kit::Ref<ScriptProbe> ScriptProbe::probeNamed(const QString &name)
{
    kit::Ref<ScriptProbe> probe = kit::make<ScriptProbe>();
    probe->name = name;
    return probe;
}

// Registers nothing of its own, so what it offers comes from ScriptProbe.
KIT_CLASS(ScriptProbeChild, ScriptProbe) { }

KIT_CLASS(ScriptHolder, kit::Object)
{
    // The forwarding refers to the property by its key, so the two strings must stay equal. A key
    // such as name is then answered by the probe held here.
    cls.property(QStringLiteral("probe"), &ScriptHolder::probe, true).forwardUndefinedKeysTo(QStringLiteral("probe"));
}
