/*
 * Checks the indenting log by collecting the lines it writes. The indent level and the handler
 * belong to the process and not to a test, so LogCapture sets the level to 0 and installs its
 * handler on construction, then undoes both on destruction. The recursive function traced() drives
 * the scope, argument and error macros, whose nesting is then compared line by line. A last test
 * changes the level from several threads at once.
 */
#include "foundation/RVLog.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Captures the log lines for one test and leaves the level at 0 afterwards.
class LogCapture
{
public:
    LogCapture()
    {
        while (RVLogIndentLevel() > 0)
            RVLogOutdent();
        RVLogSetHandler([this](const QString &line) {
            std::lock_guard<std::mutex> guard(mutex);
            lines << line;
        });
    }
    ~LogCapture()
    {
        // The handler captures this object, so it has to be gone before the members are destroyed.
        RVLogSetHandler(nullptr);
        while (RVLogIndentLevel() > 0)
            RVLogOutdent();
    }
    std::mutex mutex;
    QStringList lines;
};

// The function's name as the compiler spells it (gcc and clang write an anonymous namespace apart).
QString tracedName;

// Calls itself down to depth 0, so traced(1) opens two nested scopes, and the error is logged in
// the inner one.
void traced(int depth)
{
    tracedName = QString::fromLatin1(Q_FUNC_INFO);
    RV_LOG_SCOPE();
    RV_LOG_ARG(depth);
    if (depth > 0) {
        traced(depth - 1);
        return; // the scope guard logs "}" on every way out
    }
    RV_LOG_ERROR("bottom reached at %d", depth);
}

} // namespace

TEST(RVLog, IndentsTwoBlanksPerLevel)
{
    LogCapture log;
    RVLog("top %@", 1);
    RVLogIndent();
    RVLogIndent();
    RVLog("value %d and %@", 7, QStringLiteral("x"));
    EXPECT_EQ(RVLogIndentLevel(), 2);
    RVLogOutdent();
    RVLogOutdent();
    RVLogOutdent(); // below zero is ignored
    EXPECT_EQ(RVLogIndentLevel(), 0);
    RVLogIndent();
    RVLogOutdent();
    RVLogOutdent();
    RVLogOutdent();
    EXPECT_EQ(RVLogIndentLevel(), 0);
    // Leaving at level 0 still writes its closing brace, which is the third line expected below.
    RVLogLeave(nullptr);
    EXPECT_EQ(log.lines, QStringList({"top 1", "    value 7 and x", "}"}));
}

TEST(RVLog, TracedScopesBalance)
{
    LogCapture log;
    traced(1);
    EXPECT_EQ(RVLogIndentLevel(), 0);
    // The indexes below need all eight lines: two for entering each of the two calls, two for the
    // error and one brace per scope.
    ASSERT_EQ(log.lines.size(), 8);
    EXPECT_TRUE(tracedName.endsWith(QLatin1String("::traced(int)"))) << tracedName.toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Entering %1 {").arg(tracedName))) << log.lines[0].toStdString();
    EXPECT_EQ(log.lines[1], QStringLiteral("  depth = 1"));
    EXPECT_TRUE(log.lines[2].startsWith(QLatin1String("  Entering")));
    EXPECT_EQ(log.lines[3], QStringLiteral("    depth = 0"));
    EXPECT_TRUE(log.lines[4].startsWith(QStringLiteral("    %1: ").arg(tracedName))) << log.lines[4].toStdString();
    EXPECT_EQ(log.lines[5], QStringLiteral("      bottom reached at 0"));
    EXPECT_EQ(log.lines[6], QStringLiteral("  }"));
    EXPECT_EQ(log.lines[7], QStringLiteral("}"));
}

TEST(RVLog, LevelStaysSoundAcrossThreads)
{
    LogCapture log;
    std::vector<std::thread> threads;
    // Each thread indents before it outdents, so the level has no reason to go below zero, and
    // 16000 balanced pairs must end at 0. A lost update would leave it elsewhere.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                RVLogIndent();
                RVLogOutdent();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(RVLogIndentLevel(), 0);
}
