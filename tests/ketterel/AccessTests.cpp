// Environments (scopes, assignment, the built-in names) and the access restrictions: the availability
// answers of the classes and what restricted scripts may reach.

#include "ScriptTestSupport.h"

#include "ketterel/KTAvailability.h"
#include "ketterel/KTBridge.h"
#include "ketterel/KTClosure.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"

#include "foundation/RVLog.h"

#include <gtest/gtest.h>

namespace {

// The probe answers as an application class that reports may touch: two of its selectors are allowed,
// and its "name" may be written.
void declareProbe()
{
    // The static's initializer runs on the first call only, so the declaration is made once per
    // process however many environments are built. It is not tied to an environment and stays in
    // force for the tests that run afterwards.
    static const bool declared = [] {
        // These selectors come on top of the root whitelist, so description and == still work on a
        // probe. Of the attributes, count alone is made writable: under mask 15 `p.count = 5`
        // succeeds and `p.name = 'z'` is refused.
        KTAvailability::declare(ScriptProbe::staticClass())
            .selectors({QStringLiteral("twice:"), QStringLiteral("tags"), QStringLiteral("items")})
            .writableAttributes({QStringLiteral("count")});
        return true;
    }();
    (void)declared;
}

// Builds a fresh environment with a new probe bound to p on each call, so nothing a script changes
// carries over to the next run. Pass made to get hold of that probe and inspect its state after
// the script; what the pointer held before is replaced.
kit::Ref<KTEnvironment> environmentWithProbe(std::uint32_t restrictions, kit::Ref<ScriptProbe> *made = nullptr)
{
    declareProbe();
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    const kit::Ref<ScriptProbe> probe = ScriptProbe::probeNamed(QStringLiteral("p"));
    probe->count = 3;
    environment->setValue(probe, QStringLiteral("p"));
    environment->setRestrictions(restrictions);
    if (made)
        *made = probe;
    return environment;
}

// Builds the message expected for a refused send. The column is the 1-based position where the
// sending expression starts: in `x = [1]; x addObject: 2; x;` the second x is the tenth character,
// hence 10 in that case. The line is fixed at 1, so this fits one-line scripts only.
QString denied(const char *cls, const char *selector, int column = 1)
{
    // The column fills %1 first, which leaves %2 and %3 for the call that takes both strings at
    // once.
    return QStringLiteral(
               "Evaluation Exception: line: 1 column %1: %2 does not allow access to selector %3 from script")
        .arg(column)
        .arg(QLatin1String(cls), QLatin1String(selector));
}

// Class x selector x mask: what a script may send with no restrictions and with all of them.
TEST(AccessMatrix, MasksZeroAndFifteen)
{
    struct Case
    {
        const char *script;
        QString unrestricted; // the result's text with mask 0
        QString restricted; // and with mask 15
    };
    const QString ok1 = QStringLiteral("1");
    const Case cases[] = {
        // The root whitelist holds for every object.
        {"3 == 3;", ok1, ok1},
        {"3 description;", QStringLiteral("3"), QStringLiteral("3")},
        {"'a' > 'b';", QStringLiteral("0"), QStringLiteral("0")},
        {"'abc' ++ 'd';", QStringLiteral("abcd"), QStringLiteral("abcd")},
        {"'abc' ketterelDescription;", QStringLiteral("abc"), QStringLiteral("abc")},
        {"'abc' length;", QStringLiteral("3"), denied("NSString", "length")},
        // Numbers: the root whitelist and the number list.
        {"if (1) 2;", QStringLiteral("2"), QStringLiteral("2")},
        {"3 intValue;", QStringLiteral("3"), denied("NSNumber", "intValue")},
        {"0.5 doubleValue;", QStringLiteral("0.5"), denied("NSDecimalNumber", "doubleValue")},
        // Arrays, mutable arrays inheriting the array list; the grammar's own sends are safe.
        {"[1, 2] count;", QStringLiteral("2"), QStringLiteral("2")},
        {"[1, 2] objectAtIndex: 1;", QStringLiteral("2"), QStringLiteral("2")},
        {"[1, 2][1, 0];", QStringLiteral("[1, 2]"), QStringLiteral("[1, 2]")},
        {"x = [1]; x[] = 2; x;", QStringLiteral("[1, 2]"), QStringLiteral("[1, 2]")},
        {"x = [1]; x addObject: 2; x;", QStringLiteral("[1, 2]"), denied("NSMutableArray", "addObject:", 10)},
        {"r = 0; for (e in [1, 2]) r = e; r;", QStringLiteral("2"), QStringLiteral("2")},
        // Dictionaries are available: every registered selector.
        {"#{a : 1} objectForKey: 'a';", ok1, ok1},
        {"#{a : 1} allValues;", QStringLiteral("[1]"), QStringLiteral("[1]")},
        // Sets.
        {"(p tags) count;", QStringLiteral("2"), QStringLiteral("2")},
        {"(p tags) allObjects;", QStringLiteral("[x, y]"), QStringLiteral("[x, y]")},
        // KTNull: the root whitelist and inject:into:.
        {"nil == nil;", ok1, ok1},
        {"nil inject: 1 into: 2;", ok1, ok1},
        {"nil boolValue;", QStringLiteral("0"), denied("KTNull", "boolValue")},
        // NSNull is available.
        {"(p items)[1] description;", QStringLiteral("<null>"), QStringLiteral("<null>")},
        // Closures allow calls, loops and handlers only, not even the root whitelist.
        {"f = ^{ 1; }; f();", ok1, ok1},
        {"f = ^{ 1; }; f value;", ok1, denied("KTScriptClosure", "value", 14)},
        {"f = ^{ 1; }; f == f;", ok1, denied("KTScriptClosure", "isEqualTo:", 14)},
        {"while (0) 1;", QStringLiteral("nil"), QStringLiteral("nil")},
        {"try { throw 1; } catch (e) { e; }", ok1, ok1},
        {"f = ^{ 1; }; f.x;",
         QStringLiteral(
             "NSUnknownKeyException: KTScriptClosure: this class is not key value coding-compliant for the key x."),
         QStringLiteral("Evaluation Exception: line: 1 column 14: 'x' is not a property in class KTScriptClosure")},
        // KTSystem allows every selector, also through the built-in selector closures.
        {"NSMakePoint(1, 2);", QStringLiteral("NSPoint: {1, 2}"), QStringLiteral("NSPoint: {1, 2}")},
        // Applying a selector closure is checked for its target and selector.
        {"#count([1, 2]);", QStringLiteral("2"), QStringLiteral("2")},
        {"#length('ab');", QStringLiteral("2"),
         QStringLiteral("Evaluation Exception: line: 0 column 0: NSString does not allow access to selector length "
                        "from script")},
        // Class names resolve only to available classes under bit 1.
        {"NSArray;", QStringLiteral("NSArray"),
         QStringLiteral("Evaluation Exception: line: 1 column 1: Undefined variable: NSArray")},
        {"NSDictionary;", QStringLiteral("NSDictionary"), QStringLiteral("NSDictionary")},
        {"NSNull;", QStringLiteral("NSNull"), QStringLiteral("NSNull")},
        {"KTBreakException;", QStringLiteral("KTBreakException"), QStringLiteral("KTBreakException")},
        {"(ScriptProbe probeNamed: 'x').name;", QStringLiteral("x"),
         QStringLiteral("Evaluation Exception: line: 1 column 2: Undefined variable: ScriptProbe")},
        // The application's class: its declared selectors, readable keys, its writable key.
        {"p twice: 2;", QStringLiteral("4"), QStringLiteral("4")},
        {"p half: 2;", QStringLiteral("1"), denied("ScriptProbe", "half:")},
        {"p == p;", ok1, ok1},
        {"p.name;", QStringLiteral("p"), QStringLiteral("p")},
        {"p.count = 5; p.count;", QStringLiteral("5"), QStringLiteral("5")},
        {"p.name = 'z';", QStringLiteral("(nil)"),
         QStringLiteral(
             "Evaluation Exception: line: 1 column 1: 'name' is not a writeable property in class ScriptProbe")},
    };
    // The table is run at the two extremes, no bits and all four low bits. What a single bit does
    // is covered by the EachBitAlone test.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        for (const std::uint32_t mask : {0u, 15u}) {
            SCOPED_TRACE(mask);
            // A new environment per run keeps the scripts independent: neither the x of one case
            // nor the count of 5 written to p is seen by another.
            const kit::Ref<KTEnvironment> environment = environmentWithProbe(mask);
            // The text stands for a value or for the error message, so one comparison covers both
            // outcomes: `3 intValue;` gives \"3\" with mask 0 and the refusal with mask 15.
            EXPECT_EQ(runScript(QString::fromUtf8(c.script), *environment).text(),
                      mask ? c.restricted : c.unrestricted);
        }
    }
}

// Under bit 4, a property read reaches registered properties only: never a method that happens to
// take no arguments.
TEST(AccessMatrix, RestrictedReadsNeverCallMethods)
{
    // Refilled by each environmentWithProbe() call, so the counters read below belong to the probe
    // of the latest environment.
    kit::Ref<ScriptProbe> probe;
    const kit::Ref<KTEnvironment> open = environmentWithProbe(0, &probe);
    // The unrestricted run shows that total really is a method that a property read can call: it
    // returns 300 and leaves one touch. Without this, the zero counts below would prove little.
    EXPECT_EQ(runScript(QStringLiteral("p.total;"), *open).text(), QLatin1String("300"));
    EXPECT_EQ(probe->touches, 1);

    // Mask 4 shows that this bit alone is enough, and mask 15 that the other bits do not change
    // the answer.
    for (const std::uint32_t mask : {4u, 15u}) {
        const kit::Ref<KTEnvironment> restricted = environmentWithProbe(mask, &probe);
        EXPECT_EQ(runScript(QStringLiteral("p.total;"), *restricted).text(),
                  QLatin1String("NSUnknownKeyException: ScriptProbe: this class is not key value coding-compliant for "
                                "the key total."));
        EXPECT_EQ(runScript(QStringLiteral("p.wipe;"), *restricted).exceptionName,
                  QLatin1String("NSUnknownKeyException"));
        // An array passes a key on to its elements, so the restriction has to hold for the
        // element's read as well as for a direct one.
        EXPECT_EQ(runScript(QStringLiteral("[p].total;"), *restricted).exceptionName,
                  QLatin1String("NSUnknownKeyException"));
        // An exception alone would not show that the method was left uncalled, as it could be
        // raised afterwards. The counter and the flag rule that out.
        EXPECT_EQ(probe->touches, 0);
        EXPECT_FALSE(probe->wiped);
        // Registered properties still read, through forwarding keys too.
        const kit::Ref<ScriptHolder> holder = kit::make<ScriptHolder>();
        // The holder answers name through its probe, so h.name reads \"p\". The same route must
        // not open up total, which is checked next together with the touch count.
        holder->probe = probe;
        restricted->setValue(holder, QStringLiteral("h"));
        EXPECT_EQ(runScript(QStringLiteral("h.name;"), *restricted).text(), QLatin1String("p"));
        EXPECT_EQ(runScript(QStringLiteral("h.total;"), *restricted).exceptionName,
                  QLatin1String("NSUnknownKeyException"));
        EXPECT_EQ(probe->touches, 0);
    }
}

// Pairs each bit with a script it must stop and with scripts that belong to another bit and must
// still run, so a check that moves to the wrong bit shows up from both sides.
TEST(Restrictions, EachBitAlone)
{
    // Bit 1: class names.
    EXPECT_TRUE(runScript(QStringLiteral("NSArray;"), 1).failed());
    EXPECT_FALSE(runScript(QStringLiteral("'abc' length;"), 1).failed());
    // Bit 2: properties.
    EXPECT_FALSE(runScript(QStringLiteral("NSArray;"), 2).failed());
    // Reading x from a closure fails without restrictions too, with NSUnknownKeyException. The
    // full text is compared because failed() could not tell that error from the one bit 2
    // produces.
    EXPECT_EQ(runScript(QStringLiteral("f = ^{ 1; }; f.x;"), 2).text(),
              QLatin1String("Evaluation Exception: line: 1 column 14: 'x' is not a property in class KTScriptClosure"));
    EXPECT_FALSE(runScript(QStringLiteral("'abc' length;"), 2).failed());
    // Bit 4: sends.
    EXPECT_EQ(runScript(QStringLiteral("'abc' length;"), 4).text(), denied("NSString", "length"));
    EXPECT_FALSE(runScript(QStringLiteral("NSArray;"), 4).failed());
    // Bit 8 and the others have no effect.
    EXPECT_FALSE(
        runScript(QStringLiteral("'abc' length; NSArray; f = ^{ 1; }; f value;"), 8 | 16 | 0x80000000u).failed());
    // A class used as receiver answers for itself.
    EXPECT_EQ(runScript(QStringLiteral("NSArray arrayWithArray: [1];"), 4).text(),
              denied("NSArray", "arrayWithArray:"));
    // The dictionary class is available to scripts, so sends to the class itself pass, while the
    // array class just above refuses arrayWithArray:. Both names resolve here because bit 1 is not
    // set.
    EXPECT_EQ(runScript(QStringLiteral("NSDictionary dictionaryWithObjects: [1] forKeys: ['a'];"), 4).failed(), false);
}

TEST(Availability, DefaultsAndDeclarations)
{
    // Nothing in these tests declares anything for this class, so it shows the defaults: the class
    // name is hidden, the root whitelist is the limit for selectors, and attributes can be read
    // but not written.
    const kit::Class &plain = ScriptHolder::staticClass();
    EXPECT_FALSE(KTAvailability::isClassAvailableFromKetterel(plain));
    for (const QString &selector : KTAvailability::rootWhitelist())
        EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(plain, selector)) << selector.toStdString();
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(plain, u"probe"));
    EXPECT_TRUE(KTAvailability::isAttributeAccessibleFromKetterel(plain, u"anything"));
    EXPECT_FALSE(KTAvailability::isAttributeWritableFromKetterel(plain, u"anything"));

    // The library's answers.
    const kit::Class &numbers = KTNumber::staticClass();
    // A class's own list adds to the root whitelist: numbers accept ifTrueDo:elseDo: from their
    // list and isEqualTo: from the root. A selector found in neither, such as sort, is refused.
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(numbers, u"ifTrueDo:elseDo:"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(KTDecimalNumber::staticClass(), u"operatorPlus:"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(numbers, u"isEqualTo:")); // the root's too
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(numbers, u"sort"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(KTMutableArray::staticClass(), u"sortBy:ascending:"));
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(KTSet::staticClass(), u"sort"));
    EXPECT_TRUE(KTAvailability::isClassAvailableFromKetterel(KTMutableDictionary::staticClass()));
    // Closures are the exception to the root whitelist, so even description is refused. This is
    // why `f == f;` fails under mask 15 in the matrix.
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(KTScriptClosure::staticClass(), u"description"));
    EXPECT_FALSE(KTAvailability::isAttributeAccessibleFromKetterel(KTSelectorClosure::staticClass(), u"selector"));
    // The answer is yes for a made-up selector too, since availability is a separate question from
    // whether the object responds. The class name stays hidden all the same; scripts reach the
    // object through the built-in name system.
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(KTSystem::staticClass(), u"anything:at:all:"));
    EXPECT_FALSE(KTAvailability::isClassAvailableFromKetterel(KTSystem::staticClass()));
    EXPECT_TRUE(KTAvailability::isClassAvailableFromKetterel(KTContinueException::staticClass()));
    EXPECT_FALSE(KTAvailability::isClassAvailableFromKetterel(KTReturnException::staticClass()));
    // Relies on dates being closed by default. The test that opens them has to close them again,
    // because declarations are shared by the whole process.
    EXPECT_FALSE(KTAvailability::isClassAvailableFromKetterel(KTDate::staticClass()));

    // A declaration answers for the class and the subclasses that answer nothing themselves.
    declareProbe();
    const kit::Class &probe = ScriptProbe::staticClass();
    // The child has no declaration of its own at this point, so the checks down to the next
    // declare() call see its parent's answers. They have to come before that call.
    const kit::Class &child = ScriptProbeChild::staticClass();
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(probe, u"twice:"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(probe, u"description"));
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(probe, u"half:"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(child, u"twice:"));
    EXPECT_TRUE(KTAvailability::isAttributeWritableFromKetterel(child, u"count"));
    EXPECT_FALSE(KTAvailability::isAttributeWritableFromKetterel(child, u"name"));

    // onlySelectors() replaces where selectors() adds: the child loses twice: from its parent and
    // description from the root whitelist, and keeps half: alone. Naming accessible attributes
    // likewise closes the unnamed ones, so count can no longer be read.
    KTAvailability::declare(child)
        .onlySelectors({QStringLiteral("half:")})
        .accessibleAttributes({QStringLiteral("name")});
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(child, u"half:"));
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(child, u"twice:"));
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(child, u"description"));
    EXPECT_TRUE(KTAvailability::isAttributeAccessibleFromKetterel(child, u"name"));
    EXPECT_FALSE(KTAvailability::isAttributeAccessibleFromKetterel(child, u"count"));
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(probe, u"half:")); // the parent is unchanged
    // Declaring a class again changes its earlier answers. With everySelector() in force, wipe
    // becomes reachable although no list names it.
    KTAvailability::declare(child).everySelector().everyAttributeAccessible();
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(child, u"wipe"));
    // An empty list does not mean that nothing is allowed. It ends the everySelector() answer, so
    // wipe is refused again, and twice: comes back through the parent.
    KTAvailability::declare(child).selectors({}).noAccessibleAttributes();
    EXPECT_FALSE(KTAvailability::isSelectorAvailableFromKetterel(child, u"wipe"));
    EXPECT_TRUE(KTAvailability::isSelectorAvailableFromKetterel(child, u"twice:"));
    EXPECT_FALSE(KTAvailability::isAttributeAccessibleFromKetterel(child, u"name"));
}

// What a report may reach when the application opens a library class to it (as the reports do for
// dates): every selector the class registers, and nothing beyond them.
TEST(Availability, AnOpenedClassReachesOnlyWhatItRegisters)
{
    const kit::Class &dates = KTDate::staticClass();
    // Opening the class makes its name resolve under bit 1 and its registered selectors pass under
    // bit 4, with no selector list given.
    KTAvailability::declare(dates).classAvailable(true);
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    environment->setRestrictions(KTRestrictAll);
    // Starts 60 seconds after the reference date and adds 60, which gives 120. The script needs
    // the class name, a send to the class and sends to the instance, all under full restrictions.
    EXPECT_EQ(runScript(QStringLiteral("d = NSDate dateWithTimeIntervalSinceReferenceDate: 60; "
                                       "(d addTimeInterval: 60) timeIntervalSinceReferenceDate;"),
                        *environment)
                  .text(),
              QLatin1String("120"));
    // The message says that the date does not respond, not that access is denied. The limit here
    // is what the class registers, so registering another selector on dates would open it to
    // reports as well.
    EXPECT_EQ(
        runScript(QStringLiteral("(NSDate date) writeToFile: 'x' atomically: 1;"), *environment).text(),
        QLatin1String("Evaluation Exception: line: 1 column 1: NSDate does not respond to writeToFile:atomically:"));
    EXPECT_EQ(runScript(QStringLiteral("(NSDate date) setValue: 1 forKeyPath: 'x';"), *environment).text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: NSDate does not respond to setValue:forKeyPath:"));
    // Undoes the opening for the rest of the process; the defaults test expects dates to be
    // unavailable.
    KTAvailability::declare(dates).classAvailable(false);
    // The environment is the one that just ran date scripts. Its failure now shows that
    // availability is looked up when a script runs and not fixed when the environment is made.
    EXPECT_TRUE(runScript(QStringLiteral("NSDate date;"), *environment).failed());
}

TEST(Environments, AssignmentRule)
{
    const kit::Ref<KTEnvironment> outer = KTEnvironment::environment();
    const kit::Ref<KTEnvironment> inner = KTEnvironment::environmentWithParent(outer);
    outer->setValue(KTNumber::numberWithInt(1), QStringLiteral("x"));
    // Assignment finds the nearest scope that holds the name ...
    inner->setValue(KTNumber::numberWithInt(2), QStringLiteral("x"));
    // The write through inner replaced the 1 held by outer with 2, and the store of inner stays
    // without an x of its own.
    EXPECT_EQ(KTDescription(outer->valueForSymbol(QStringLiteral("x")).get()), QLatin1String("2"));
    EXPECT_FALSE(inner->store().contains(QStringLiteral("x")));
    // ... else stores in this scope; localSetValue always does.
    inner->setValue(KTNumber::numberWithInt(3), QStringLiteral("y"));
    EXPECT_FALSE(outer->valueForSymbol(QStringLiteral("y")));
    // Gives inner its own x, which hides the outer one: inner now reads 4 while outer keeps 2.
    inner->localSetValue(KTNumber::numberWithInt(4), QStringLiteral("x"));
    EXPECT_EQ(KTDescription(inner->valueForSymbol(QStringLiteral("x")).get()), QLatin1String("4"));
    EXPECT_EQ(KTDescription(outer->valueForSymbol(QStringLiteral("x")).get()), QLatin1String("2"));

    // Built-in names can be shadowed but never changed.
    EXPECT_EQ(runScript(QStringLiteral("nil = 5; nil;"), *outer).text(), QLatin1String("5"));
    // This run does not use outer, where nil now means 5, so it sees the built-in value again.
    EXPECT_EQ(runScript(QStringLiteral("nil;")).className(), QLatin1String("KTNull"));
    EXPECT_EQ(KTEnvironment::builtInEnvironment().valueForSymbol(QStringLiteral("nil")).get(), KTNull::null());

    // Closures update the variables of the scopes they close over; new names stay in the call.
    EXPECT_EQ(runScript(QStringLiteral("x = 1; f = ^{ x = 2; y = 3; }; f(); x;"), *outer).text(), QLatin1String("2"));
    // The call did assign y, but no enclosing scope held that name, so it was stored in the scope
    // of the call and went away with it.
    EXPECT_FALSE(outer->valueForSymbol(QStringLiteral("y")));

    // nil cannot be stored.
    try {
        // The store has to throw. If it returns, the next line records the failure, since falling
        // out of the try block would otherwise pass unnoticed.
        outer->setValue(KTObjectRef(), QStringLiteral("z"));
        ADD_FAILURE() << "nil was stored";
    } catch (const KTRaisedException &exception) {
        EXPECT_EQ(exception.name(), QLatin1String("NSInvalidArgumentException"));
    }
}

TEST(Environments, RestrictionsOfScopes)
{
    const kit::Ref<KTEnvironment> restricted = KTEnvironment::environment();
    restricted->setRestrictions(15);
    // A scope made with init (or with a parent only) has no restrictions whatever its parent's.
    EXPECT_EQ(KTEnvironment::environmentWithParent(restricted)->restrictions(), 0u);
    // A mask passed explicitly is taken as it stands and not combined with the parent's: the
    // result is 4, although the parent has 15.
    EXPECT_EQ(KTEnvironment::environmentWithParent(restricted, {}, 4)->restrictions(), 4u);
    // Pushed scopes, and so every closure call, take the scope's restrictions.
    const KTObjectRef value = KTNumber::numberWithInt(1);
    // Values and names are matched by position, here one of each. Unlike environmentWithParent(),
    // this carries the mask of 15 over.
    const auto pushed =
        restricted->environmentByPushingValues(std::span<const KTObjectRef>(&value, 1), {QStringLiteral("a")});
    EXPECT_EQ(pushed->restrictions(), 15u);
    EXPECT_EQ(pushed->parentEnvironment(), restricted.get());
    EXPECT_EQ(KTDescription(pushed->valueForSymbol(QStringLiteral("a")).get()), QLatin1String("1"));

    // A closure made in a restricted scope runs restricted, wherever it is called from.
    EXPECT_FALSE(runScript(QStringLiteral("f = ^{ 'abc' length; };"), *restricted).failed());
    // Running the definition succeeded because the body of the closure is checked when it is
    // called. The closure is now moved to an environment without restrictions to see which scope
    // counts.
    const KTObjectRef f = restricted->valueForSymbol(QStringLiteral("f"));
    const kit::Ref<KTEnvironment> open = KTEnvironment::environment();
    open->setValue(f, QStringLiteral("f"));
    // Column 8 is the place of 'abc' in the script that defined f, not a position in `f();`, which
    // is shorter than that.
    EXPECT_EQ(runScript(QStringLiteral("f();"), *open).text(), denied("NSString", "length", 8));
}

TEST(Environments, UnretainedValues)
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    kit::Ref<ScriptProbe> probe = ScriptProbe::probeNamed(QStringLiteral("held elsewhere"));
    // Watches the probe without owning it, so the test can tell when the last strong reference is
    // gone.
    const kit::WeakRef<ScriptProbe> watch(probe);
    environment->setUnretainedValue(probe.get(), QStringLiteral("p"));
    // Messages and property reads go to the object ...
    EXPECT_EQ(runScript(QStringLiteral("p twice: 3;"), *environment).text(), QLatin1String("6"));
    EXPECT_EQ(runScript(QStringLiteral("p.name;"), *environment).text(), QLatin1String("held elsewhere"));
    // The message runs before the rename, so lastText must show the old name and name the new one.
    // It also shows that p can be passed as an argument, not just used as a receiver.
    EXPECT_EQ(runScript(QStringLiteral("p takeProbe: p; p.name = 'renamed';"), *environment).failed(), false);
    EXPECT_EQ(probe->lastText, QLatin1String("held elsewhere"));
    EXPECT_EQ(probe->name, QLatin1String("renamed"));
    // ... which the environment does not keep alive.
    probe.reset();
    // Holds only if neither the environment nor the earlier takeProbe: call kept a strong
    // reference to the probe.
    EXPECT_TRUE(watch.expired());
    // The name p is still bound after the object has died. Using it must raise a script exception
    // instead of reaching freed memory.
    EXPECT_EQ(runScript(QStringLiteral("p twice: 3;"), *environment).text(),
              QLatin1String("NSInvalidArgumentException: the object behind an unretained reference is gone"));
}

TEST(Environments, BuiltInNames)
{
    struct Case
    {
        const char *script;
        const char *text;
    };
    const Case cases[] = {
        {"nil;", "nil"},
        {"system;", "KTSystem"},
        {"NSNotFound;", "2147483647"},
        {"NSOrderedAscending;", "-1"},
        {"NSOrderedDescending;", "1"},
        {"NSTitledWindowMask;", "1"},
        {"NSTexturedBackgroundWindowMask;", "256"},
        {"NSStatusWindowLevel;", "25"},
        {"NSSubmenuWindowLevel;", "3"},
        {"NSBackingStoreBuffered;", "2"},
        {"NSCompositeSourceOver;", "2"},
        {"NSCompositePlusLighter;", "13"},
        {"NSDefaultRunLoopMode;", "kCFRunLoopDefaultMode"},
        {"NSMakePoint(1, 2);", "NSPoint: {1, 2}"},
        {"NSMakeSize(10, 20.5);", "NSSize: {10, 20.5}"},
        {"NSMakeRect(0, 0, 10, 20);", "NSRect: {{0, 0}, {10, 20}}"},
        {"CGRectMake(1, 2, 3, 4);", "CGRect: {{1, 2}, {3, 4}}"},
        {"CGSizeMake(1, 2);", "CGSize: {1, 2}"},
        {"NSMakePoint('a', 2);", "NSInvalidArgumentException: Invalid Type"},
    };
    // Runs each script without a prepared environment, so the names have to come from the built-in
    // ones. The failing NSMakePoint case fits the same table because text() also gives the
    // exception.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runScript(QString::fromUtf8(c.script)).text(), QString::fromUtf8(c.text));
    }
    const ScriptResult yes = runScript(QStringLiteral("YES;"));
    // Checks the type of the number behind YES, an integer, which the text comparisons above do
    // not look at.
    EXPECT_EQ(KTCast<KTNumber>(yes.value.get())->type(), KTNumber::Type::Int);

    QStringList lines;
    // The handler captures lines by reference and is installed globally, so it must be removed
    // before lines goes out of scope.
    RVLogSetHandler([&](const QString &line) { lines << line; });
    runScript(QStringLiteral("NSLog('a'); system log: [1, nil];"));
    // Comes before the assertion because a failing ASSERT_EQ returns at once and would leave the
    // handler pointing at a dead list.
    RVLogSetHandler(nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QLatin1String("a"));
    // Looks for nil inside the logged array without fixing the format of the whole line.
    EXPECT_TRUE(lines[1].contains(QLatin1String("nil"))) << lines[1].toStdString();
}

} // namespace

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"

#include <QTemporaryDir>

namespace {

// The stored attributes and relationships of a managed object are data: restricted reads reach them
// as they reach registered properties, and still never anything else.
TEST(AccessMatrix, RestrictedReadsReachStoredKeysOfManagedObjects)
{
    using T = kit::AttributeType;
    // Each relationship names the other as its inverse, so next and previous describe one link
    // between two notes from either end.
    kit::ManagedObjectModel model(1, QStringLiteral("1"));
    model.entity("Note")
        .attribute("text", T::String)
        .attribute("amount", T::Decimal)
        .toOne("next", "Note", "previous")
        .toOne("previous", "Note", "next");
    model.finish();
    ASSERT_TRUE(model.isFinished());
    // Declared before the context so that it is destroyed after it: the directory is removed once
    // the context that opened the store in it is gone.
    QTemporaryDir dir;
    const auto context = kit::make<kit::ManagedObjectContext>(model);
    kit::StoreError error;
    ASSERT_TRUE(context->open(dir.filePath(QStringLiteral("notes.store")),
                              kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        << error.message.toStdString();
    kit::Ref<kit::ManagedObject> first = context->insertNewObject(u"Note");
    kit::Ref<kit::ManagedObject> second = context->insertNewObject(u"Note");
    first->setValue(u"text", kit::Value(QStringLiteral("first")));
    first->setValue(u"amount", kit::Value(kit::Decimal(QStringLiteral("12.5"))));
    second->setValue(u"text", kit::Value(QStringLiteral("second")));
    // Links first to second and leaves the next of second unset. That is why `n.next.text;` gives
    // \"second\" and `n.next.next;` gives nil.
    first->setObject(u"next", second.get());

    // The amount case also needs the plus operator to be allowed on decimals under bit 4: 12.5 + 1
    // gives 13.5. The key entity is not among the attributes and relationships declared for Note,
    // so it has to be refused.
    const struct
    {
        const char *script;
        const char *result;
    } cases[] = {
        {"n.text;", "first"},
        {"n.amount + 1;", "13.5"},
        {"n.next.text;", "second"},
        {"n.next.next;", "(nil)"},
        {"n.entity;",
         "NSUnknownKeyException: ManagedObject: this class is not key value coding-compliant for the key entity."},
    };
    for (const std::uint32_t mask : {4u, 15u}) {
        SCOPED_TRACE(mask);
        // The environment is new for each mask, while the notes are shared between the runs, which
        // works because the scripts only read them.
        const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        environment->setValue(first, QStringLiteral("n"));
        environment->setRestrictions(mask);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.script);
            const ScriptResult result = runScript(QString::fromUtf8(c.script), *environment);
            // The start of the expected text selects the check. For a refused key the exception
            // name alone is compared, and the full text is printed only if that fails.
            if (QByteArray(c.result).startsWith("NSUnknownKeyException"))
                EXPECT_EQ(result.exceptionName, QLatin1String("NSUnknownKeyException")) << result.text().toStdString();
            else
                EXPECT_EQ(result.text(), QString::fromUtf8(c.result));
        }
    }
}

} // namespace
