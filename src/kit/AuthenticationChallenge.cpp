/*
 * Stores credentials by protection space and records how a challenge was answered. Lookups try the
 * session list first and then the permanent store, if one is set. A challenge takes the first
 * answer given while it is pending, and useCredential() also passes its credential to the shared
 * storage, where later requests can find it. Each class guards its changing state with its own
 * mutex.
 */
#include "AuthenticationChallenge.h"

#include <algorithm>

namespace kit {

// --- CredentialStorage ---------------------------------------------------------------------------

CredentialStorage &CredentialStorage::shared()
{
    static CredentialStorage storage;
    return storage;
}

std::optional<UrlCredential> CredentialStorage::credential(const ProtectionSpace &space) const
{
    // The pointer is copied under the lock and used after it is released. A slow store then
    // doesn't block other threads, and the copy keeps the store alive if setPermanentStore()
    // replaces it meanwhile.
    std::shared_ptr<PermanentStore> permanent;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[key, credential] : session_) {
            if (key == space)
                return credential;
        }
        permanent = permanent_;
    }
    // What the store returns is not added to the session list, so the next lookup asks the store
    // again.
    if (permanent)
        return permanent->load(space);
    return std::nullopt;
}

void CredentialStorage::setCredential(const ProtectionSpace &space, const UrlCredential &credential)
{
    // Leaves an entry already stored for the space untouched.
    if (credential.persistence == UrlCredential::Persistence::None)
        return;
    std::shared_ptr<PermanentStore> permanent;
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(session_.begin(), session_.end(), [&](const auto &entry) { return entry.first == space; });
        if (it != session_.end())
            it->second = credential;
        else
            session_.emplace_back(space, credential);
        // A permanent credential is in the session list as well by now, so lookups find it there
        // without asking the store. With no store set, that is its only copy.
        if (credential.persistence == UrlCredential::Persistence::Permanent)
            permanent = permanent_;
    }
    if (permanent)
        permanent->save(space, credential);
}

void CredentialStorage::removeCredential(const ProtectionSpace &space)
{
    std::shared_ptr<PermanentStore> permanent;
    {
        std::lock_guard lock(mutex_);
        session_.erase(
            std::remove_if(session_.begin(), session_.end(), [&](const auto &entry) { return entry.first == space; }),
            session_.end());
        permanent = permanent_;
    }
    if (permanent)
        permanent->remove(space);
}

void CredentialStorage::removeAllSessionCredentials()
{
    std::lock_guard lock(mutex_);
    // Permanent credentials remain in the store, so credential() can still return those.
    session_.clear();
}

void CredentialStorage::setPermanentStore(std::shared_ptr<PermanentStore> store)
{
    std::lock_guard lock(mutex_);
    // Nothing is copied to the new store: session entries saved earlier stay in memory only.
    permanent_ = std::move(store);
}

// --- AuthenticationChallenge ---------------------------------------------------------------------

AuthenticationChallenge::AuthenticationChallenge(ProtectionSpace space, int previousFailureCount,
                                                 std::optional<UrlCredential> proposed, UrlResponse failureResponse,
                                                 QUrl url)
    : space_(std::move(space)), previousFailureCount_(previousFailureCount), proposed_(std::move(proposed)),
      failureResponse_(std::move(failureResponse)), url_(std::move(url))
{ }

void AuthenticationChallenge::useCredential(const UrlCredential &credential)
{
    {
        std::lock_guard lock(mutex_);
        // After cancel(), for example, the answer stays Cancel and credential_ stays empty, yet
        // the credential still reaches the storage below.
        if (answer_ == Answer::None && pending_) {
            answer_ = Answer::Credential;
            credential_ = credential;
        }
    }
    // Runs outside the challenge's lock, so the two mutexes are never held together here and a
    // slow permanent store doesn't block readers of the answer.
    CredentialStorage::shared().setCredential(space_, credential);
}

void AuthenticationChallenge::continueWithoutCredential()
{
    std::lock_guard lock(mutex_);
    if (answer_ == Answer::None && pending_)
        answer_ = Answer::WithoutCredential;
}

void AuthenticationChallenge::cancel()
{
    std::lock_guard lock(mutex_);
    if (answer_ == Answer::None && pending_)
        answer_ = Answer::Cancel;
}

bool AuthenticationChallenge::isPending() const
{
    std::lock_guard lock(mutex_);
    // An answer doesn't clear this flag; only expire() does.
    return pending_;
}

AuthenticationChallenge::Answer AuthenticationChallenge::answer() const
{
    std::lock_guard lock(mutex_);
    return answer_;
}

std::optional<UrlCredential> AuthenticationChallenge::answeredCredential() const
{
    std::lock_guard lock(mutex_);
    // Set under the same lock as the answer, so a caller that has seen Answer::Credential finds a
    // value here.
    return credential_;
}

void AuthenticationChallenge::expire()
{
    std::lock_guard lock(mutex_);
    // An answer already given stays readable; only later ones are ignored.
    pending_ = false;
}

} // namespace kit
