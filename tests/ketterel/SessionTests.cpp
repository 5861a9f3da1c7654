// Sessions: the "on" handler for property changes, collections and their elements, notifications and
// messages; handler errors that stay in the handler; script files.

#include "ScriptTestSupport.h"

#include "ketterel/KTBridge.h"
#include "ketterel/KTClosure.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTException.h"
#include "ketterel/KTObserving.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTSession.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An object with an ordered to-many property that announces its changes.
class ScriptBasket final : public kit::Object
{
    KIT_OBJECT(ScriptBasket)
public:
    const kit::Array &members() const { return members_; }
    // Replaces the array without announcing it. The test below uses it before observation starts
    // and later goes through setValueForKey, where the change is observed.
    void setMembers(const kit::Array &members) { members_ = members; }
    void add(const kit::Ref<ScriptProbe> &probe)
    {
        // Taken before the array grows, so it is the index the new member will get: with three
        // members, 3.
        const kit::IndexSet at(members_.size());
        // willChange and didChange must enclose the change and agree in kind, indexes and key.
        // Observers depend on the pair to see the state before and after.
        willChange(kit::ChangeKind::Insertion, at, u"members");
        members_.emplace_back(probe);
        didChange(kit::ChangeKind::Insertion, at, u"members");
    }
    void removeAt(std::size_t index)
    {
        // The index must be below the number of members, because erase needs an iterator to an
        // existing element.
        const kit::IndexSet at(index);
        willChange(kit::ChangeKind::Removal, at, u"members");
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
        didChange(kit::ChangeKind::Removal, at, u"members");
    }

private:
    kit::Array members_;
};

KIT_CLASS(ScriptBasket, kit::Object)
{
    cls.property(QStringLiteral("members"), &ScriptBasket::members, &ScriptBasket::setMembers);
}

// Gives each test its own session with two script variables: p, a probe, and seen, an array to
// which handlers append what they were told. Log lines are collected in log so that tests can
// check errors that do not reach the caller.
class Sessions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handler captures this fixture, so TearDown has to take it out again before the
        // fixture is destroyed.
        RVLogSetHandler([this](const QString &line) { log << line; });
        session = std::make_unique<KTSession>();
        p = ScriptProbe::probeNamed(QStringLiteral("p"));
        session->environment().setValue(p, QStringLiteral("p"));
        session->environment().setValue(KTMutableArray::arrayWithObjects({}), QStringLiteral("seen"));
    }
    void TearDown() override
    {
        // The session goes first, while the log handler is still in place, so a line logged during
        // its end still lands in log. A test that has already reset the session can pass through
        // here as well.
        session.reset();
        RVLogSetHandler({});
    }

    ScriptResult run(const char *script) { return runScript(QString::fromUtf8(script), session->environment()); }
    // Reads the array by running a script in the same environment, so the result has the script
    // notation, such as [[p, first]].
    QString seen() { return run("seen;").text(); }
    // Goes through setValueForKey because assigning the C++ field directly would notify nobody.
    // The ASSERT leaves only this helper on failure, not the test that called it.
    void setName(ScriptProbe &probe, const char *name)
    {
        QString error;
        ASSERT_TRUE(probe.setValueForKey(kit::Value(name), u"name", &error)) << error.toStdString();
    }

    QStringList log;
    std::unique_ptr<KTSession> session;
    kit::Ref<ScriptProbe> p;
};

TEST_F(Sessions, PropertyChanges)
{
    // The closure stores old and new as a pair, so the first rename from p to first must appear as
    // [p, first].
    ASSERT_FALSE(
        run("on update: 'name' in: p do: ^(c) { seen addObject: [c objectForKey: 'old', c objectForKey: 'new']; };")
            .failed());
    setName(*p, "first");
    EXPECT_EQ(seen(), QLatin1String("[[p, first]]"));

    // A second closure replaces the first without a second observation.
    ASSERT_FALSE(run("on update: 'name' in: p do: ^(c) { seen addObject: (c objectForKey: 'new') ++ '!'; };").failed());
    // One handler after two registrations for the same key and object. Had both stayed, the next
    // change would add two entries to seen instead of the single second!.
    EXPECT_EQ(session->eventHandler().changeHandlerCount(), 1u);
    setName(*p, "second");
    EXPECT_EQ(seen(), QLatin1String("[[p, first], second!]"));

    // nil in place of a closure removes the handler, so the third name leaves seen as it was and
    // the count drops to 0.
    ASSERT_FALSE(run("on update: 'name' in: p do: nil;").failed());
    setName(*p, "third");
    EXPECT_EQ(seen(), QLatin1String("[[p, first], second!]"));
    EXPECT_EQ(session->eventHandler().changeHandlerCount(), 0u);
}

TEST_F(Sessions, ClosuresMadeInsideCallsKeepWorking)
{
    // The closure is created inside a function and runs only after that call has returned. It must
    // still find seen and be called when p changes later.
    ASSERT_FALSE(
        run("function watch(x) { on update: 'count' in: x do: ^(c) { seen addObject: (c objectForKey: 'new'); }; } "
            "watch(p);")
            .failed());
    QString error;
    ASSERT_TRUE(p->setValueForKey(kit::Value(7), u"count", &error));
    EXPECT_EQ(seen(), QLatin1String("[7]"));
}

TEST_F(Sessions, AFailingHandlerIsLoggedAndStaysInTheHandler)
{
    // Two ways to fail, each on its own key: reading an undefined variable for name, and a break
    // with no loop around it for count.
    ASSERT_FALSE(run("on update: 'name' in: p do: \\c => nope;").failed());
    ASSERT_FALSE(run("on update: 'count' in: p do: ^(c) { break; };").failed());
    // The change is made by a script: the handler's error does not end that script.
    EXPECT_EQ(run("p.name = 'changed'; 'went on';").text(), QLatin1String("went on"));
    EXPECT_EQ(p->name, QLatin1String("changed"));
    // Only name has changed so far, so the handler for count has not run and there is exactly one
    // line.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QLatin1String("The handler of name failed: line: 1 column ")) &&
                log[0].endsWith(QLatin1String("Undefined variable: nope")))
        << log[0].toStdString();

    // Nor does it reach C++ code that made the change.
    QString error;
    // The setter still reports success, although its observer failed. The stray break is logged as
    // an uncaught thrown value.
    EXPECT_TRUE(p->setValueForKey(kit::Value(3), u"count", &error));
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].contains(QLatin1String("uncaught thrown value"))) << log[1].toStdString();
}

// Writes down each change it is given at once, one line each: kind, new and old, probes by name.
class ScriptRecorder final : public kit::Object
{
    KIT_OBJECT(ScriptRecorder)
public:
    // Holds finished text rather than the change dictionaries, so renaming a probe later does not
    // alter what was recorded before.
    QStringList lines;
};

KIT_CLASS(ScriptRecorder, kit::Object)
{
    // The order is kind, new, old. Renaming b to bee gives "1 bee b".
    cls.method(QStringLiteral("record:"), [](ScriptRecorder &recorder, const kit::Dictionary &change) {
        auto text = [](const kit::Value &value) -> QString {
            if (value.isNull())
                return QStringLiteral("-");
            if (value.isArray()) {
                QStringList names;
                // The members must be ScriptProbe objects, since each one is converted and its
                // name read without a check.
                for (const kit::Value &member : value.toArray())
                    names << member.toObject<ScriptProbe>()->name;
                return QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char(']');
            }
            return value.description();
        };
        recorder.lines << text(change.value(kit::Value("kind"))) + QLatin1Char(' ') +
                text(change.value(kit::Value("new"))) + QLatin1Char(' ') + text(change.value(kit::Value("old")));
    });
}

TEST_F(Sessions, CollectionsAndTheirElements)
{
    const kit::Ref<ScriptBasket> basket = kit::make<ScriptBasket>();
    const kit::Ref<ScriptProbe> a = ScriptProbe::probeNamed(QStringLiteral("a"));
    const kit::Ref<ScriptProbe> b = ScriptProbe::probeNamed(QStringLiteral("b"));
    const kit::Ref<ScriptProbe> c = ScriptProbe::probeNamed(QStringLiteral("c"));
    // Filled before the handler is registered, so the three members reach it with the first call
    // and not as insertions.
    basket->setMembers({kit::Value(a), kit::Value(b), kit::Value(c)});
    session->environment().setValue(basket, QStringLiteral("basket"));
    const kit::Ref<ScriptRecorder> recorder = kit::make<ScriptRecorder>();
    // The closure leads to a C++ method instead of a script, which lets the recorder format the
    // change while the notification is being delivered.
    session->environment().setValue(KTClosure::closureWithTarget(recorder, QStringLiteral("record:")),
                                    QStringLiteral("record"));
    auto seenChanges = [&] { return recorder->lines.join(QStringLiteral(" | ")); };

    ASSERT_FALSE(run("on update: 'members' relativeTo: 'name' in: basket do: record;").failed());
    // Once at once, with the collection under "new".
    EXPECT_EQ(seenChanges(), QLatin1String("- [a,b,c] -"));

    // Each step adds one line, except the last. The rename gives kind 1, the insertion of d kind
    // 2, the rename of d shows that new members are observed too, and the removal of a gives kind
    // 3 with a under old. The rename of the removed a gives nothing.
    setName(*b, "bee");
    const kit::Ref<ScriptProbe> d = ScriptProbe::probeNamed(QStringLiteral("d"));
    basket->add(d);
    setName(*d, "dd");
    basket->removeAt(0);
    setName(*a, "gone"); // no longer observed
    EXPECT_EQ(seenChanges(), QLatin1String("- [a,b,c] - | 1 bee b | 2 [d] - | 1 dd d | 3 - [a]"));

    // A new collection: the elements of the old one are left, the new ones observed.
    recorder->lines.clear();
    QString error;
    // a comes back under the name gone, which it got while it was outside the basket. The change
    // therefore reads [gone] for new and [bee,c,dd] for old.
    ASSERT_TRUE(basket->setValueForKey(kit::Value(kit::Array{kit::Value(a)}), u"members", &error))
        << error.toStdString();
    // c is no longer a member, so its rename must leave no line, while the rename of a right after
    // it must leave one.
    setName(*c, "cc");
    setName(*a, "again");
    EXPECT_EQ(seenChanges(), QLatin1String("1 [gone] [bee,c,dd] | 1 again gone"));

    // Removal has to end both kinds of observation, so the two steps that follow try a member's
    // name and then the collection itself.
    ASSERT_FALSE(run("on update: 'members' relativeTo: 'name' in: basket do: nil;").failed());
    setName(*a, "quiet");
    basket->add(b);
    EXPECT_EQ(seenChanges(), QLatin1String("1 [gone] [bee,c,dd] | 1 again gone"));
}

TEST_F(Sessions, Notifications)
{
    const kit::Ref<ScriptProbe> sender = ScriptProbe::probeNamed(QStringLiteral("sender"));
    session->environment().setValue(sender, QStringLiteral("sender"));
    // Ping is registered without a sender and so arrives from whichever object posts it. Pong
    // below is tied to sender, and the same notification from p must be ignored.
    ASSERT_FALSE(
        run("on notification: 'Ping' do: ^(n) { seen addObject: [n name, n.object.name, n.userInfo objectForKey: 'k']; };")
            .failed());
    ASSERT_FALSE(run("on notification: 'Pong' fromObject: sender do: ^(n) { seen addObject: (n name); };").failed());

    kit::NotificationCenter &center = kit::NotificationCenter::defaultCenter();
    // The handler reads the name, the sender and the user info, which gives the entry [Ping, p,
    // 1].
    center.post(QStringLiteral("Ping"), p, kit::Dictionary{{kit::Value("k"), kit::Value(1)}});
    center.post(QStringLiteral("Pong"), p); // from another sender
    center.post(QStringLiteral("Pong"), sender);
    EXPECT_EQ(seen(), QLatin1String("[[Ping, p, 1], Pong]"));

    ASSERT_FALSE(run("on notification: 'Ping' do: nil;").failed());
    center.post(QStringLiteral("Ping"), p);
    // Only the handler for Ping was removed, so the one for Pong remains.
    EXPECT_EQ(session->eventHandler().notificationHandlerCount(), 1u);

    // Ending the session ends its registrations.
    const int before = center.observationCount();
    // One registration is left at this point, so the center's count must fall by exactly one.
    session.reset();
    EXPECT_EQ(center.observationCount(), before - 1);
    // Posts the notification once more after its handler's session is gone. Nothing may be called
    // here.
    center.post(QStringLiteral("Pong"), sender);
}

TEST_F(Sessions, MessagesToTheHandler)
{
    // The number of colons in the message name matches the number of closure parameters: add:to:
    // has two, ping has none. Sending on add: 2 to: 3 then calls the first closure with 2 and 3.
    ASSERT_FALSE(run("on message: 'add:to:' do: \\x, y => x + y;").failed());
    ASSERT_FALSE(run("on message: 'ping' do: ^{ 'pong'; };").failed());
    ASSERT_FALSE(run("on message: 'pair:with:' do: \\x, y => [x, y];").failed());
    EXPECT_EQ(run("on add: 2 to: 3;").text(), QLatin1String("5"));
    EXPECT_EQ(run("on ping;").text(), QLatin1String("pong"));
    EXPECT_EQ(run("on pair: nil with: 3;").text(), QLatin1String("[nil, 3]")); // nil reaches the closure
    EXPECT_EQ(run("on other: 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: KTEventHandler does not respond to other:"));
    // ping: with a colon is a different message from ping, so the closure registered for ping does
    // not answer it.
    EXPECT_EQ(run("on ping: 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: KTEventHandler does not respond to ping:"));
    ASSERT_FALSE(run("on message: 'ping' do: nil;").failed());
    // Once its closure is removed, ping fails as an unknown message does, rather than returning
    // nil.
    EXPECT_TRUE(run("on ping;").failed());
    // The handler's own methods and the root's come first.
    EXPECT_EQ(run("on isEqualTo: on;").text(), QLatin1String("1"));
}

TEST_F(Sessions, ObserversOfEveryMember)
{
    const kit::Ref<ScriptProbe> q = ScriptProbe::probeNamed(QStringLiteral("q"));
    session->environment().setValue(q, QStringLiteral("q"));
    // The observer is the handler object itself, reached as on. The observation arrives as an
    // ordinary message with four arguments, which the registered closure receives in the same
    // order.
    ASSERT_FALSE(run("on message: 'observeValueForKeyPath:ofObject:change:context:' do: ^(k, o, c, x) {"
                     "  seen addObject: [k, o.name, c objectForKey: 'new', x];"
                     "};"
                     "[p, q] addObserver: on toAllObjectsForKeyPath: 'count' options: 3 context: 'ctx';")
                     .failed());
    // Two members of the array, hence two observations from the one call.
    EXPECT_EQ(KTObservationCount(), 2u);
    QString error;
    // Only q changes, so seen gets a single entry, which names q and carries the context given at
    // registration.
    ASSERT_TRUE(q->setValueForKey(kit::Value(4), u"count", &error));
    EXPECT_EQ(seen(), QLatin1String("[[count, q, 4, ctx]]"));
    ASSERT_FALSE(run("[p, q] removeObserver: on fromAllObjectsForKeyPath: 'count';").failed());
    EXPECT_EQ(KTObservationCount(), 0u);
    // With both observations removed, the change from 4 to 5 must leave seen untouched.
    ASSERT_TRUE(q->setValueForKey(kit::Value(5), u"count", &error));
    EXPECT_EQ(seen(), QLatin1String("[[count, q, 4, ctx]]"));
}

TEST_F(Sessions, ScriptFiles)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its contents are on disk before the session
    // reads them. The ASSERT leaves only the lambda.
    auto write = [&](const char *name, const char *text) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("good.ketterel", "x = 20; x + 1;");
    write("bad.ketterel", "x = ;");
    // The result is that of the last statement: x is 20, so x + 1 gives 21.
    EXPECT_EQ(
        KTKetterelDescription(session->evaluateContentsOfFileAtPath(dir.filePath(QStringLiteral("good.ketterel")))),
        QLatin1String("21"));
    // The file ran in the session's own environment, so its variable x can still be read
    // afterwards.
    EXPECT_EQ(KTKetterelDescription(session->environment().valueForSymbol(QStringLiteral("x"))), QLatin1String("20"));

    // A syntax error gives an empty result and a log line with the file name and position, not an
    // exception. In "x = ;" the semicolon at column 5 is the first token that does not fit.
    EXPECT_FALSE(session->evaluateContentsOfFileAtPath(dir.filePath(QStringLiteral("bad.ketterel"))));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QLatin1String("bad.ketterel: line 1 column 5: syntax error")))
        << log[0].toStdString();

    const kit::Bundle bundle(dir.path());
    // A script in a bundle is named without its extension: good finds good.ketterel in the
    // directory.
    EXPECT_EQ(KTKetterelDescription(session->evaluateScript(QStringLiteral("good"), bundle)), QLatin1String("21"));
    EXPECT_FALSE(session->evaluateScript(QStringLiteral("missing"), bundle));
    // The second line comes from the missing script, which like the syntax error is logged and
    // gives an empty result.
    EXPECT_EQ(log.size(), 2);
    // Unlike the file calls above, evaluateExpression lets the error out to its caller. The text
    // "nope;" is valid syntax, so the parser returns a tree and the failure arises only in
    // evaluation.
    EXPECT_THROW(session->evaluateExpression(
                     *KTParser::sharedParser().parseExpressionInString(QStringLiteral("nope;"), nullptr)),
                 KTRaisedException);
}

} // namespace
