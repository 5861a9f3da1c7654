/*
 * Stores, reads and deletes credentials in the system keyring through asynchronous Qt Keychain
 * jobs, all started on the main thread. A read is made to look synchronous: the main thread
 * processes events until the job ends or the time is up, and another thread blocks on a shared
 * state that the main thread fills. Writes and deletions carry their own copies of the key and
 * secret and report nothing back to the caller. Without an application object each operation does
 * nothing.
 */
#include "RVKeychainCredentialStore.h"

#include "foundation/RVLog.h"

#include "kit/Assert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <memory>
#include <mutex>

const QString RVKeychainCredentialStore::serviceName = QStringLiteral("Ruvello");

namespace {

// Runs on the main thread: starts the read and waits for its end or the time-out.
std::optional<kit::UrlCredential> readOnMainThread(const QString &key)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *job = new QKeychain::ReadPasswordJob(RVKeychainCredentialStore::serviceName);
    // The error and data are read after the job has finished, so it must not delete itself then;
    // both exits below see to its deletion.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    bool finished = false;
    // The flag lives in this frame: an early return has to cut this connection first, or a late
    // answer would write to a dead variable.
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    // Events are processed while waiting (the answer arrives as one); not a nested event loop, which
    // a quit under way would end at once.
    QElapsedTimer waited;
    waited.start();
    while (!finished && waited.elapsed() < RVKeychainCredentialStore::kReadTimeout) {
        // User input is held back so that no click or key starts other work in the middle of the
        // caller's read; other events do run.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        if (!finished)
            QThread::msleep(1);
    }
    std::optional<kit::UrlCredential> result;
    if (!finished) {
        RVLog("%s: the Secret Service did not answer", "-[RVKeychainCredentialStore load]");
        // The job ends by itself later; it deletes itself then (and no longer tells this frame).
        QObject::disconnect(job, &QKeychain::Job::finished, job, nullptr);
        job->setAutoDelete(true);
        return result;
    }
    // A missing item is an ordinary result and is not logged. A secret without a separator also
    // gives no credential.
    if (job->error() == QKeychain::NoError)
        result = RVKeychainCredentialStore::credentialForSecret(job->binaryData());
    else if (job->error() != QKeychain::EntryNotFound)
        RVLog("%s: %@", "-[RVKeychainCredentialStore load]", job->errorString());
    job->deleteLater();
    return result;
}

// On the main thread the work runs before this returns; from elsewhere it is queued and must own
// whatever it uses.
void onMainThread(std::function<void()> work)
{
    if (kit::isMainThread())
        work();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

QString RVKeychainCredentialStore::keyForSpace(const kit::ProtectionSpace &space)
{
    // Realm and kind are in the key so that a proxy and a server on one host and port keep
    // separate items. Items stored earlier are found only while this format stays the same.
    return QStringLiteral("%1://%2:%3 %4 (%5)")
        .arg(space.protocol, space.host)
        .arg(space.port)
        .arg(space.realm, space.isProxy ? QStringLiteral("proxy") : QStringLiteral("server"));
}

QByteArray RVKeychainCredentialStore::secretForCredential(const kit::UrlCredential &credential)
{
    // User "ann" with password "pw" gives six bytes: a, n, n, NUL, p, w.
    return credential.user.toUtf8() + '\0' + credential.password.toUtf8();
}

std::optional<kit::UrlCredential> RVKeychainCredentialStore::credentialForSecret(const QByteArray &secret)
{
    // The first NUL separates, so later ones stay in the password.
    const qsizetype separator = secret.indexOf('\0');
    if (separator < 0)
        return std::nullopt;
    kit::UrlCredential credential;
    credential.user = QString::fromUtf8(secret.left(separator));
    credential.password = QString::fromUtf8(secret.mid(separator + 1));
    credential.persistence = kit::UrlCredential::Persistence::Permanent;
    return credential;
}

std::optional<kit::UrlCredential> RVKeychainCredentialStore::load(const kit::ProtectionSpace &space)
{
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString key = keyForSpace(space);
    // Waiting here for a queued call would block the very thread that has to run it.
    if (kit::isMainThread())
        return readOnMainThread(key);
    // Another thread waits for the main thread's read, never longer than the read itself may take.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<kit::UrlCredential> result;
    };
    // Owned by the waiter and the queued work together, so a read that ends after the waiter gave
    // up still writes to live memory.
    auto shared = std::make_shared<Shared>();
    onMainThread([shared, key] {
        auto result = readOnMainThread(key);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // 5000 ms for the read plus 1000 ms for the main thread to get to it. The predicate covers an
    // answer given before the wait began; after a time-out the result is still empty.
    shared->done.wait_for(lock, std::chrono::milliseconds(kReadTimeout + 1000), [&] { return shared->finished; });
    return shared->result;
}

void RVKeychainCredentialStore::save(const kit::ProtectionSpace &space, const kit::UrlCredential &credential)
{
    if (!QCoreApplication::instance())
        return;
    const QString key = keyForSpace(space);
    const QByteArray secret = secretForCredential(credential);
    onMainThread([key, secret] {
        auto *job = new QKeychain::WritePasswordJob(RVKeychainCredentialStore::serviceName);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setBinaryData(secret);
        QObject::connect(job, &QKeychain::Job::finished, job, [job] {
            if (job->error() != QKeychain::NoError)
                RVLog("%s: %@", "-[RVKeychainCredentialStore save]", job->errorString());
        });
        job->start();
    });
}

void RVKeychainCredentialStore::remove(const kit::ProtectionSpace &space)
{
    if (!QCoreApplication::instance())
        return;
    const QString key = keyForSpace(space);
    onMainThread([key] {
        auto *job = new QKeychain::DeletePasswordJob(RVKeychainCredentialStore::serviceName);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->start();
    });
}
