#pragma once

// Authentication challenges and the credentials that answer them.
//
// A server that asks for credentials produces an AuthenticationChallenge, handed to the client of
// the transfer while the request waits. The client answers it there and then (useCredential,
// continueWithoutCredential, cancel), or keeps it and answers later: a later credential is kept in
// the CredentialStorage, so that the next request to the same protection space uses it by itself.
// A request whose challenge has no answer by the time the client's callback returns goes on
// without a credential and so ends with the server's 401 answer. A challenge is an Object, so that
// it can travel in a notification's user info.

#include "Object.h"
#include "Url.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kit {

struct ProtectionSpace
{
    QString host;
    int port = -1;
    QString protocol; // "http", "https"
    QString realm; // as the server names it
    QString authenticationMethod; // "Basic", "Digest", "NTLM", ...
    bool isProxy = false;

    bool operator==(const ProtectionSpace &other) const = default;
};

struct UrlCredential
{
    // None: not kept in the CredentialStorage. A credential that a server accepted is still reused
    // by the thread's access manager for that server and realm for the rest of the run.
    enum class Persistence { None, ForSession, Permanent };

    QString user;
    QString password;
    Persistence persistence = Persistence::ForSession;
};

// Credentials by protection space, for the whole process; safe to use from any thread. Session
// credentials stay in memory; permanent ones go to the permanent store when one is set (the
// application sets one over the desktop's secret service), otherwise they too last for the session.
class CredentialStorage
{
public:
    class PermanentStore
    {
    public:
        virtual ~PermanentStore() = default;
        virtual std::optional<UrlCredential> load(const ProtectionSpace &space) = 0;
        virtual void save(const ProtectionSpace &space, const UrlCredential &credential) = 0;
        virtual void remove(const ProtectionSpace &space) = 0;
    };

    static CredentialStorage &shared();

    std::optional<UrlCredential> credential(const ProtectionSpace &space) const;
    void setCredential(const ProtectionSpace &space, const UrlCredential &credential);
    void removeCredential(const ProtectionSpace &space);
    void removeAllSessionCredentials();
    void setPermanentStore(std::shared_ptr<PermanentStore> store);

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<ProtectionSpace, UrlCredential>> session_;
    std::shared_ptr<PermanentStore> permanent_;
};

class AuthenticationChallenge : public Object
{
public:
    enum class Answer { None, Credential, WithoutCredential, Cancel };

    AuthenticationChallenge(ProtectionSpace space, int previousFailureCount, std::optional<UrlCredential> proposed,
                            UrlResponse failureResponse, QUrl url);

    const ProtectionSpace &protectionSpace() const { return space_; }
    // How many times credentials for this request were refused before.
    int previousFailureCount() const { return previousFailureCount_; }
    // The stored credential for the space, if there is one.
    const std::optional<UrlCredential> &proposedCredential() const { return proposed_; }
    // The answer that carried the challenge, when there was one.
    const UrlResponse &failureResponse() const { return failureResponse_; }
    const QUrl &url() const { return url_; }

    // Answers. Only the first answer counts for the waiting request; a credential is always kept in
    // the shared CredentialStorage (unless its persistence is None).
    void useCredential(const UrlCredential &credential);
    void continueWithoutCredential();
    void cancel();

    // Whether a request still waits for the answer.
    bool isPending() const;
    Answer answer() const;
    std::optional<UrlCredential> answeredCredential() const;
    // The transfer stops waiting: later answers no longer reach that request.
    void expire();

private:
    ProtectionSpace space_;
    int previousFailureCount_;
    std::optional<UrlCredential> proposed_;
    UrlResponse failureResponse_;
    QUrl url_;
    mutable std::mutex mutex_;
    bool pending_ = true;
    Answer answer_ = Answer::None;
    std::optional<UrlCredential> credential_;
};

using AuthenticationChallengeRef = Ref<AuthenticationChallenge>;

} // namespace kit
