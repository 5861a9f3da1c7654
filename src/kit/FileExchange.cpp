/*
 * Swaps what two paths name, either with one system call or with three renames through a spare
 * name. Both ways go through detail::sys, where faults can be injected, and report a failure as
 * text built from errno. The one-call swap never falls back to the renames; it tells the caller
 * through a flag instead.
 */
#include "FileExchange.h"

#include "FileWriting.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kit {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Writes *code only on failure, copying errno before message building can change it.
bool renamePath(const QByteArray &from, const QByteArray &to, int *code)
{
    if (detail::sys::rename(from.constData(), to.constData()) == 0)
        return true;
    *code = errno;
    return false;
}

} // namespace

namespace detail {

namespace {
QString &failureForTesting()
{
    static QString reason;
    return reason;
}
} // namespace

void setExchangeFailureForTesting(const QString &reason) { failureForTesting() = reason; }

bool exchangeFilesByRenaming(const QString &a, const QString &b, QString *error)
{
    const QByteArray pathA = QFile::encodeName(a);
    const QByteArray pathB = QFile::encodeName(b);
    QString reason;
    const QString temporary = freeTemporaryNameBeside(a, QStringLiteral("exchange"), &reason);
    if (temporary.isEmpty())
        return fail(error, QStringLiteral("Could not move %1 aside: %2").arg(a, reason));
    const QByteArray pathT = QFile::encodeName(temporary);
    int code = 0;
    if (!renamePath(pathA, pathT, &code))
        return fail(error, QStringLiteral("Could not move %1 aside: %2").arg(a, errnoText(code)));
    // With X at a and Y at b, the spare name now holds X and a is free; this step puts Y at a, the
    // next puts X at b.
    if (!renamePath(pathB, pathA, &code)) {
        int ignored = 0;
        renamePath(pathT, pathA, &ignored);
        return fail(error, QStringLiteral("Could not move %1 to %2: %3").arg(b, a, errnoText(code)));
    }
    if (!renamePath(pathT, pathB, &code)) {
        int ignored = 0;
        // Y must be back at b before X returns to a, since renaming X over a would otherwise
        // destroy Y. The undo's own errors are dropped so that the message gives the first cause.
        if (renamePath(pathA, pathB, &ignored))
            renamePath(pathT, pathA, &ignored);
        return fail(error, QStringLiteral("Could not move %1 to %2: %3").arg(a, b, errnoText(code)));
    }
    return true;
}

} // namespace detail

bool exchangeFiles(const QString &a, const QString &b, QString *error, bool *unsupported)
{
    if (unsupported)
        *unsupported = false;
    if (!QFileInfo::exists(a) || !QFileInfo::exists(b))
        return fail(error, QStringLiteral("Both files must exist to exchange %1 and %2.").arg(a, b));
    if (!detail::failureForTesting().isEmpty())
        return fail(error, detail::failureForTesting());
    const QByteArray pathA = QFile::encodeName(a);
    const QByteArray pathB = QFile::encodeName(b);
    if (detail::sys::exchange(pathA.constData(), pathB.constData()) == 0)
        return true;
    const int code = errno;
    // These codes mean the swap itself is unavailable; others, such as EACCES, leave the flag
    // false.
    if ((code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) && unsupported)
        *unsupported = true;
    return fail(error, QStringLiteral("Could not exchange %1 and %2: %3").arg(a, b, errnoText(code)));
}

} // namespace kit
