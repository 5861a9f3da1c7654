// Decimal against the General Decimal Arithmetic test cases (the .decTest files that ship with
// CPython's test suite), read where Python keeps them. The files test an arithmetic with a settable
// precision; a case is used when its answer does not depend on that precision: exact results (no
// "Inexact" condition) whose digits fit in 38, comparisons, quantize (our round), and the cases at
// precision 38 itself. Results are compared by value, as Decimal keeps no exponent of its own.

#include "kit/Decimal.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using kit::Decimal;
using Mode = kit::Decimal::RoundingMode;
using Status = kit::Decimal::Status;

namespace {

// Splits a test line at white space: "addx001 add 1 1 -> 2 -- note" gives six tokens. A comment
// mark counts only where a token would start, so "--" inside quotes or within a word is kept. A
// quote that is not closed takes the rest of the line.
QStringList tokens(const QString &line)
{
    QStringList out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i].isSpace())
            ++i;
        if (i >= line.size())
            break;
        if (line.mid(i, 2) == QLatin1String("--"))
            break;
        QString t;
        const QChar q = line[i];
        if (q == QLatin1Char('\'') || q == QLatin1Char('"')) {
            ++i;
            while (i < line.size()) {
                if (line[i] == q) {
                    // A doubled quote stands for one quote character within the text. A single one
                    // ends the token, which may be empty: '' still yields a token, so the
                    // positions of the operands after it hold.
                    if (i + 1 < line.size() && line[i + 1] == q) {
                        t += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t += line[i++];
            }
        } else {
            while (i < line.size() && !line[i].isSpace())
                t += line[i++];
        }
        out << t;
    }
    return out;
}

// A finite operand that Decimal holds exactly, or nothing.
std::optional<Decimal> exact(const QString &token)
{
    for (QChar c : token) {
        if (c.isLetter() && c.toLower() != QLatin1Char('e'))
            return std::nullopt; // NaN, Infinity, sNaN
    }
    if (token.contains(QLatin1Char('#')) || token.isEmpty())
        return std::nullopt;
    Decimal d;
    Status s = Status::NoError;
    // A text can be parsed and still report a status. Such a value may differ from what the file
    // says, so it is not used as an operand or as an expected result.
    if (!Decimal::fromString(QStringView(token), &d, &s) || s != Status::NoError)
        return std::nullopt;
    return d;
}

// The exponent of a number as written: 1.20E+3 has exponent 1.
std::optional<int> writtenExponent(const QString &token)
{
    // The exponent has to come from the text, because 1 and 1.00 are the same Decimal but ask
    // quantize for different numbers of places.
    const QString lower = token.toLower();
    const qsizetype e = lower.indexOf(QLatin1Char('e'));
    const QString mantissa = e < 0 ? lower : lower.left(e);
    bool ok = true;
    const int exponent = e < 0 ? 0 : lower.mid(e + 1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
    // For 1.20E+3 the mantissa has 4 characters with the point at index 1, so 4 - 1 - 1 = 2 digits
    // follow it and the result is 3 - 2 = 1. Likewise 0.01 gives -2.
    return exponent - static_cast<int>(point < 0 ? 0 : mantissa.size() - point - 1);
}

// Mode::Down is the files' "floor" and Mode::Up their "ceiling", towards minus and plus infinity:
// floor takes -2.5 to -3. The files' own "down" and "up" go towards and away from zero, so they
// get no mode here, like any other name not listed.
std::optional<Mode> modeNamed(const QString &name)
{
    if (name == QLatin1String("half_up"))
        return Mode::Plain;
    if (name == QLatin1String("half_even"))
        return Mode::Bankers;
    if (name == QLatin1String("floor"))
        return Mode::Down;
    if (name == QLatin1String("ceiling"))
        return Mode::Up;
    return std::nullopt;
}

// Shared by the runs over the files. A case is counted as checked when its result was compared,
// whether or not it matched.
struct Tally
{
    int checked = 0;
    int skipped = 0;
};

// Reads one file from top to bottom. Directives change the settings for the cases that follow
// them, and each case is either compared or counted as skipped. A failed comparison does not stop
// the run. The function returns void because ASSERT_TRUE needs that.
void runFile(const QString &path, Tally &tally)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QTextStream in(&file);
    // These values hold until the file sets its own.
    int precision = 9;
    QString rounding = QStringLiteral("half_up");
    bool extended = true;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // A directive is a word followed directly by a colon, as in "precision: 9". A case has a
        // space after its id, so a colon further along in a quoted operand does not turn it into a
        // directive.
        if (colon > 0 && !line.left(colon).contains(QLatin1Char(' '))) {
            const QString key = line.left(colon).toLower();
            const QString value = line.mid(colon + 1).trimmed().toLower();
            if (key == QLatin1String("precision"))
                precision = value.toInt();
            else if (key == QLatin1String("rounding"))
                rounding = value;
            else if (key == QLatin1String("extended"))
                extended = value == QLatin1String("1");
            continue;
        }
        const QStringList t = tokens(line);
        const qsizetype arrow = t.indexOf(QStringLiteral("->"));
        // An id, an operation and at least one operand come before the arrow, so its index is 3 or
        // more; a line with no arrow gives -1 and is skipped here too.
        if (arrow < 3 || arrow + 1 >= t.size() || !extended) {
            ++tally.skipped;
            continue;
        }
        const QString id = t[0], op = t[1].toLower();
        const QStringList operands = t.mid(2, arrow - 2);
        const QString expectedText = t[arrow + 1];
        const QStringList conditions = t.mid(arrow + 2);
        auto has = [&](const char *c) { return conditions.contains(QLatin1String(c), Qt::CaseInsensitive); };
        const std::string where = (QFileInfo(path).fileName() + QLatin1Char(' ') + id).toStdString();

        const bool binary = op == QLatin1String("add") || op == QLatin1String("subtract") ||
            op == QLatin1String("multiply") || op == QLatin1String("divide") || op == QLatin1String("compare") ||
            op == QLatin1String("quantize");
        const bool unary = op == QLatin1String("minus") || op == QLatin1String("abs") || op == QLatin1String("plus");
        if ((!binary && !unary) || operands.size() != (binary ? 2 : 1)) {
            ++tally.skipped;
            continue;
        }
        const std::optional<Decimal> a = exact(operands[0]);
        // A unary operation gets a zero as its second operand, so the check below depends on the
        // first alone and the failure message can print both.
        const std::optional<Decimal> b = binary ? exact(operands[1]) : std::optional<Decimal>(Decimal());
        if (!a || !b) {
            ++tally.skipped;
            continue;
        }
        // This has to come before the expected result is read: that is an infinity or NaN, which
        // exact() refuses, and the case would be skipped. Decimal is expected to report x/0 and
        // 0/0 with the same status.
        if (op == QLatin1String("divide") && (has("Division_by_zero") || has("Division_undefined"))) {
            Status s;
            EXPECT_TRUE(a->dividing(*b, &s).isNaN()) << where;
            EXPECT_EQ(s, Status::DivideByZero) << where;
            ++tally.checked;
            continue;
        }
        if (has("Invalid_operation") || has("Overflow") || has("Underflow") || has("Subnormal") || has("Clamped")) {
            ++tally.skipped;
            continue;
        }
        if (op == QLatin1String("compare")) {
            EXPECT_EQ(a->compare(*b), expectedText.toInt()) << where;
            ++tally.checked;
            continue;
        }
        const std::optional<Decimal> expected = exact(expectedText);
        if (!expected) {
            ++tally.skipped;
            continue;
        }
        if (op == QLatin1String("quantize")) {
            // round counts places after the point, the negative of the exponent: quantizing to
            // 0.001 has exponent -3 and calls round(3), while 217 to 1E+1 calls round(-1), which
            // gives 220 with half_up. The file's precision does not matter here, as a result too
            // long for it is marked Invalid_operation and was skipped above.
            const std::optional<int> exponent = writtenExponent(operands[1]);
            const std::optional<Mode> mode = modeNamed(rounding);
            if (!exponent || !mode) {
                ++tally.skipped;
                continue;
            }
            EXPECT_EQ(a->round(-*exponent, *mode), *expected) << where;
            ++tally.checked;
            continue;
        }
        // Answers that depend on the precision of the file are only comparable at 38 digits.
        const bool inexact = has("Inexact");
        const std::optional<Mode> mode = modeNamed(rounding);
        // "Rounded" without "Inexact" means that only zeros were dropped, so the value is the same
        // at any precision and the case is kept if the answer fits. An inexact answer is kept only
        // at 38 digits and with a mode that Decimal has.
        if ((inexact || has("Rounded")) && !(precision == Decimal::kMaxDigits && mode)) {
            if (inexact || expected->digitCount() > Decimal::kMaxDigits) {
                ++tally.skipped;
                continue;
            }
        }
        // A case without a matching mode gets this far only when no nonzero digit was lost, so the
        // choice of mode cannot change its value.
        const Mode m = mode.value_or(Mode::Plain);
        // Stays at NoError for minus, abs and plus, which take no status.
        Status s = Status::NoError;
        Decimal got;
        if (op == QLatin1String("add"))
            got = a->adding(*b, &s, m);
        else if (op == QLatin1String("subtract"))
            got = a->subtracting(*b, &s, m);
        else if (op == QLatin1String("multiply"))
            got = a->multiplying(*b, &s, m);
        else if (op == QLatin1String("divide"))
            got = a->dividing(*b, &s, m);
        else if (op == QLatin1String("minus"))
            got = a->negate();
        else if (op == QLatin1String("abs"))
            got = a->abs();
        else
            got = *a;
        EXPECT_EQ(got, *expected) << where << ": " << a->toStdString() << " " << op.toStdString() << " "
                                  << b->toStdString();
        // When digits were lost, the value is compared but the status is left open.
        if (!inexact) {
            EXPECT_EQ(s, Status::NoError) << where;
        }
        ++tally.checked;
    }
}

} // namespace

namespace {

// On CI the files must be there (scripts/bootstrap installs them): a missing one fails the test
// rather than skipping it; elsewhere a machine without them skips.
bool runningOnCI() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

} // namespace

TEST(DecimalDecTest, GeneralDecimalArithmeticCases)
{
    const QString dir = QStringLiteral(RV_DECTEST_DIR);
    // An empty path is tested on its own because QDir takes it as the current directory, which
    // exists.
    if (dir.isEmpty() || !QDir(dir).exists()) {
        if (runningOnCI())
            FAIL()
                << "CPython's decimaltestdata folder was not found (install libpython3.11-testsuite: scripts/bootstrap)";
        GTEST_SKIP() << "CPython's decimaltestdata folder was not found (install libpython3.11-testsuite); skipping";
    }
    Tally tally;
    for (const char *name : {"add.decTest", "subtract.decTest", "multiply.decTest", "divide.decTest", "compare.decTest",
                             "quantize.decTest", "minus.decTest", "abs.decTest", "plus.decTest", "dqAdd.decTest",
                             "dqMultiply.decTest", "dqDivide.decTest", "dqQuantize.decTest"}) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        // A file that is absent is passed over elsewhere, but on CI it is recorded as a failure
        // and the remaining files still run.
        if (QFile::exists(path))
            runFile(path, tally);
        else if (runningOnCI())
            ADD_FAILURE() << "missing " << path.toStdString();
    }
    // Without this, a change that made the reader skip nearly all cases would let the test pass
    // having compared next to nothing.
    EXPECT_GT(tally.checked, 1000);
    std::printf("decTest: %d cases checked, %d not applicable\n", tally.checked, tally.skipped);
}
