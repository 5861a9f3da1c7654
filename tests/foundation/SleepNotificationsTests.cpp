/*
 * Checks how power events become notifications, using a scripted source in place of the system's.
 * The fixture installs a factory that creates ScriptedSource objects, and a test reaches the
 * started one through its static pointer to deliver events by hand. The source and the fixture's
 * observers write to one shared log, so a test can check the order between an announcement and the
 * permission to sleep. The last test leaves the script aside and asks for the real system source.
 */
#include "foundation/RVSleepNotifications.h"

#include "kit/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using Event = kit::SleepWakeSource::Event;

namespace {

// A power-message source the test drives; it writes what happens into a shared log.
class ScriptedSource : public kit::SleepWakeSource
{
public:
    // Keeps a reference to the log, so the log has to outlive the source.
    explicit ScriptedSource(std::vector<std::string> &log, bool refuse = false) : log_(log), refuse_(refuse) { }
    bool start(Listener listener) override
    {
        log_.push_back("start");
        // A refused start leaves the listener and the static pointer untouched, so there is
        // nothing to deliver events to.
        if (refuse_)
            return false;
        listener_ = std::move(listener);
        current = this;
        return true;
    }
    void stop() override
    {
        log_.push_back("stop");
        current = nullptr;
    }
    void allowPowerChange() override { log_.push_back("allow"); }
    void deliver(Event event) { listener_(event); }

    // Set by a successful start and cleared by stop; tests may use it only in between.
    static inline ScriptedSource *current = nullptr;

private:
    std::vector<std::string> &log_;
    bool refuse_;
    Listener listener_;
};

class SleepNotifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto &center = kit::NotificationCenter::defaultCenter();
        for (const QString &name : {RVSystemWillSleep, RVSystemWillWakeUp, RVSystemDidWakeUp})
            center.addObserver(this, name, nullptr, [this](const kit::Notification &n) {
                log.push_back(n.name().toStdString());
                EXPECT_EQ(n.object(), nullptr);
                EXPECT_TRUE(n.userInfo().isEmpty());
            });
        // Reads refuse when the factory runs and not when it is installed, so a test can still set
        // it before starting.
        RVSetSleepWakeSourceFactory([this] { return std::make_unique<ScriptedSource>(log, refuse); });
    }
    // Stops the source first, while its log still exists, then drops the factory and the
    // observers, which both capture this fixture.
    void TearDown() override
    {
        RVSystemStopPostingSleepNotifications();
        RVSetSleepWakeSourceFactory(nullptr);
        kit::NotificationCenter::defaultCenter().removeObserver(this);
    }

    std::vector<std::string> log;
    bool refuse = false;
};

} // namespace

// A second start reports success without starting another source, which is why the log holds one
// "start" until the stop.
TEST_F(SleepNotifications, StartRegistersOnceAndStopAllowsANewStart)
{
    EXPECT_EQ(RVSystemStartPostingSleepNotifications(), 0);
    EXPECT_EQ(RVSystemStartPostingSleepNotifications(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));
    EXPECT_EQ(RVSystemStopPostingSleepNotifications(), 0);
    EXPECT_EQ(RVSystemStartPostingSleepNotifications(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"start", "stop", "start"}));
}

// WillSleep reaches the observers before "allow" is logged, giving them time to finish their work.
// CanSleep is allowed at once and announces nothing.
TEST_F(SleepNotifications, SleepIsAnnouncedBeforeItIsAllowedAndWakeInTwoSteps)
{
    ASSERT_EQ(RVSystemStartPostingSleepNotifications(), 0);
    log.clear();
    ScriptedSource::current->deliver(Event::WillSleep);
    EXPECT_EQ(log, (std::vector<std::string>{"RVSystemWillSleep", "allow"}));
    log.clear();
    ScriptedSource::current->deliver(Event::CanSleep);
    EXPECT_EQ(log, (std::vector<std::string>{"allow"}));
    log.clear();
    ScriptedSource::current->deliver(Event::WillWakeUp);
    ScriptedSource::current->deliver(Event::DidWakeUp);
    EXPECT_EQ(log, (std::vector<std::string>{"RVSystemWillWakeUp", "RVSystemDidWakeUp"}));
}

TEST_F(SleepNotifications, AnObserverThatThrowsStillLetsTheSystemSleep)
{
    ASSERT_EQ(RVSystemStartPostingSleepNotifications(), 0);
    auto &center = kit::NotificationCenter::defaultCenter();
    const auto id = center.addObserver(RVSystemWillSleep, nullptr, [](const kit::Notification &) {
        throw std::runtime_error("feed refused to stop");
    });
    log.clear();
    EXPECT_THROW(ScriptedSource::current->deliver(Event::WillSleep), std::runtime_error);
    // This observer was added without an owner, so the removal by owner in TearDown would not find
    // it.
    center.removeObservation(id);
    // The permission is given even though the exception also reaches the caller of deliver;
    // without it the system would be left waiting for an answer.
    EXPECT_EQ(log.back(), "allow");
}

TEST_F(SleepNotifications, ARefusingSourcePrintsTheLineAndNoSourceIsQuiet)
{
    refuse = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RVSystemStartPostingSleepNotifications(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IORegisterForSystemPower failed\n");

    // A factory that returns no source also makes the start return 1, but prints nothing, unlike a
    // source that refuses.
    RVSetSleepWakeSourceFactory([] { return std::unique_ptr<kit::SleepWakeSource>(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(RVSystemStartPostingSleepNotifications(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SystemSleepWakeSource, IsThereOnlyWithLogindAndNeverFailsToAnswer)
{
    // Without a system bus (as in most build machines) there is no source; with logind there is one
    // that starts. Either way nothing blocks or crashes.
    auto source = kit::SleepWakeSource::makeSystemSource();
    if (source) {
        EXPECT_TRUE(source->start([](Event) {}));
        source->allowPowerChange();
        source->stop();
    }
}
