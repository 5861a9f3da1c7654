#pragma once

// A Qt warning (qWarning, qCritical, and Qt's own) fails the test that is running when it comes, on
// any thread, unless that test declared it: the test mains install the handler.
//
//     rvtest::ExpectedQtWarning expected(u"QSqlDatabase: .* still in use");
//     ... the code that warns ...
//
// The pattern is a regular expression that must match the whole message. While the declaration
// lives, a matching warning is printed and counted, not failed.

#include <QString>

namespace rvtest {

// Installs the handler (once, from the test main). Warnings outside a test are printed only.
void failTestsOnQtWarnings();

class ExpectedQtWarning
{
public:
    explicit ExpectedQtWarning(const QString &pattern);
    ~ExpectedQtWarning();
    ExpectedQtWarning(const ExpectedQtWarning &) = delete;
    ExpectedQtWarning &operator=(const ExpectedQtWarning &) = delete;
    // How many warnings it has matched.
    int count() const;

private:
    int id_;
};

} // namespace rvtest
