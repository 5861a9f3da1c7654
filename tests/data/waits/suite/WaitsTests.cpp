// A fixture: two waits on the clock with no reason given (faults), one that gives its reason and a
// wait for a condition (neither a fault).
TEST(Waits, All)
{
    start();
    // Enough, surely.
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(done());

    stop();
    // A fixed wait: an answer that must not come has no event to wait for.
    rvtest::runEventLoop(300);
    EXPECT_FALSE(answered());

    poke();
    ASSERT_TRUE(rvtest::waitUntil([&] { return poked(); }));
    QTest::qWait(50);
}
