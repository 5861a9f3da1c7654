// The test mains' handler: a Qt warning fails the running test unless the test declared it.

#include "QtWarnings.h"

#include <QtGlobal>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(QtWarnings, AnUndeclaredWarningFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE(qWarning("an undeclared warning"),
                            "Qt warned, and the test did not expect it: an "
                            "undeclared warning");
    EXPECT_NONFATAL_FAILURE(qCritical("a critical message"), "a critical message");
}

TEST(QtWarnings, ADeclaredWarningIsCountedAndTheRestStillFail)
{
    const rvtest::ExpectedQtWarning expected(QStringLiteral("the store at .* is busy"));
    qWarning("the store at /tmp/x is busy");
    qWarning("the store at /tmp/y is busy");
    EXPECT_EQ(expected.count(), 2);
    // The pattern matches the whole message, and debug output is never a failure.
    EXPECT_NONFATAL_FAILURE(qWarning("the store at /tmp/x is busy now"), "busy now");
    qDebug("a debug line");
}

TEST(QtWarnings, ADeclarationEndsWithItsScope)
{
    {
        const rvtest::ExpectedQtWarning expected(QStringLiteral("scoped"));
        qWarning("scoped");
    }
    EXPECT_NONFATAL_FAILURE(qWarning("scoped"), "scoped");
}

} // namespace
