/*
 * Passes each Qt message on to the handler installed before, then checks warnings and critical
 * messages against the patterns of the living declarations. The first match, in order of
 * declaration, counts it; without one the running test fails. Messages may come from any thread,
 * so one mutex guards the declarations and their counts.
 */
#include "QtWarnings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace rvtest {

namespace {

struct Expected
{
    QRegularExpression pattern;
    int count = 0;
};

QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

std::map<int, Expected> &expected()
{
    static std::map<int, Expected> declared;
    return declared;
}

QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previous)
        previous(type, context, message);
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return;
    {
        QMutexLocker locker(&lock());
        // Only the oldest matching declaration counts a message, even if later ones match too.
        for (auto &[id, declared] : expected())
            if (declared.pattern.match(message.trimmed()).hasMatch()) {
                ++declared.count;
                return;
            }
    }
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "Qt warned, and the test did not expect it: " << message.toStdString();
}

} // namespace

// A second call would make handle its own predecessor, and it would call itself without end.
void failTestsOnQtWarnings() { previous = qInstallMessageHandler(handle); }

ExpectedQtWarning::ExpectedQtWarning(const QString &pattern)
{
    static int ids = 0;
    QMutexLocker locker(&lock());
    id_ = ++ids;
    expected()[id_] = Expected{QRegularExpression(QRegularExpression::anchoredPattern(pattern)), 0};
}

ExpectedQtWarning::~ExpectedQtWarning()
{
    QMutexLocker locker(&lock());
    expected().erase(id_);
}

int ExpectedQtWarning::count() const
{
    QMutexLocker locker(&lock());
    return expected().at(id_).count;
}

} // namespace rvtest
