/*
 * Formats a table of patterns and arguments and compares each result with its exact text. The
 * table pins down integer wrap-around, rounding, padding, positional arguments, and what comes out
 * when arguments are missing or a conversion is unknown. Each result is computed while the table
 * is being initialised; the loop then checks them one by one.
 */
#include "kit/Format.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

using kit::Decimal;
using kit::format;

TEST(Format, Conversions)
{
    // Decimal rows round exact decimal ties away from zero: 0.5 gives 1 and -1.005 gives -1.01.
    struct Case
    {
        QString got;
        const char *expected;
    } cases[] = {
        {format("%@ and %@", QStringLiteral("a"), kit::Value(3)), "a and 3"},
        {format("%d|%i|%ld|%lld", 1, -2, 3L, 4LL), "1|-2|3|4"},
        {format("%u %lu", 7u, 8ul), "7 8"},
        {format("%u", -1), "4294967295"},
        {format("%lu", -1), "18446744073709551615"},
        {format("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
        {format("%f", 1.5), "1.500000"},
        {format("%.2f", 2.675), "2.67"}, // the double 2.675 lies below the half
        {format("%.2f", Decimal("2.675")), "2.68"},
        {format("%.2f", Decimal("-1.005")), "-1.01"},
        {format("%.0f", Decimal("0.5")), "1"},
        {format("%8.3f|%-8.1f|%+.1f", 3.14159, 2.0, 1.0), "   3.142|2.0     |+1.0"},
        {format("%05d|%-5d|%5d|%+d", 42, 42, -42, 42), "00042|42   |  -42|+42"},
        {format("%s", "text"), "text"},
        {format("%s", std::string("std")), "std"},
        {format("%.2s|%5s", "abc", "ab"), "ab|   ab"},
        {format("100%%"), "100%"},
        {format("%2$@ %1$@", "world", "hello"), "hello world"},
        {format("%1$d %1$d", 5), "5 5"},
        {format("%e", 12345.678), "1.234568e+04"},
        {format("%g", 0.0001), "0.0001"},
        {format("%c", 65), "A"},
        {format("%@", kit::Value()), "(null)"},
        {format("%@ %d"), "(null) 0"},
        {format("%d", "12"), "12"},
        {format("%@", 2.5), "2.5"},
        {format("%q"), "%q"},
        {format("trailing %"), "trailing %"},
        {format("%*d", 4, 7), "   7"},
        {format("%.*f", 1, 2.25), "2.2"},
        {format("%@", QString::fromUtf8("\xc3\xa9")), "\xc3\xa9"},
        {format(QStringLiteral("%1$@-%2$d"), "x", 2), "x-2"},
    };
    // toStdString yields UTF-8, so the accented letter must come out as the two bytes c3 a9.
    for (const auto &c : cases)
        EXPECT_EQ(c.got.toStdString(), c.expected);
}
