#pragma once

// RVCredentialsSheetController — asks for a user name and password when a quote feed or download
// meets an authentication challenge, as a sheet on the main window.
//
//  - The prompt names the host (or the proxy) and the realm of the challenge's protection space.
//  - OK answers the challenge with what was typed (empty fields are sent as typed) and tells the
//    opener 1, which restarts the feed. Cancel cancels the challenge and tells the opener 0: the
//    feed stays stopped.
//  - With "SaveCredentialsInKeyChain" on, the credential is kept for the session at once and stored
//    permanently (the Secret Service) only once the feed that met the challenge has received an
//    answer with it; a credential the server refuses is never stored.
//  - After three refused answers for one protection space nobody is asked again: the challenge is
//    cancelled, the feed stays stopped and an error says why (RVCredentialsChallengeHandler).
//
// Keys (key-value observable): username, password, prompt.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "kit/AuthenticationChallenge.h"

#include <QString>

#include <functional>

class RVCredentialsSheetController : public RVSheetController
{
    KIT_OBJECT(RVCredentialsSheetController)

public:
    using DidEnd = std::function<void(int returnCode)>;

    static RVCredentialsSheetController *runWithWindow(QWidget *window, kit::AuthenticationChallenge *challenge,
                                                       DidEnd didEnd);

    RVCredentialsSheetController(kit::AuthenticationChallenge *challenge, DidEnd didEnd);
    ~RVCredentialsSheetController() override;

    QString username() const { return username_; }
    void setUsername(const QString &username) { username_ = username; }
    QString password() const { return password_; }
    void setPassword(const QString &password) { password_ = password; }
    QString prompt() const;
    kit::AuthenticationChallenge *challenge() const { return challenge_.get(); }

    void okPressed() override;
    void cancelPressed() override;

private:
    QString username_;
    QString password_;
    kit::Ref<kit::AuthenticationChallenge> challenge_;
    DidEnd didEnd_;
};

// What the main window runs for each challenge: counts the refusals per protection space, asks in the
// sheet, and promotes a credential to the permanent store once its feed was answered.
class RVCredentialsChallengeHandler
{
public:
    static RVCredentialsChallengeHandler &shared();
    static constexpr int kMaximumRefusals = 3;

    // Installs the handler as the main window's credentials-sheet runner.
    void install();
    void handleChallenge(QWidget *window, kit::AuthenticationChallenge *challenge, std::function<void(int)> didEnd);
    // The credential typed for a challenge; `permanent` once it has been accepted.
    void credentialGiven(kit::AuthenticationChallenge *challenge, const kit::UrlCredential &credential, bool permanent);
    int refusals(const kit::ProtectionSpace &space) const;
    // Forgets every count and every credential waiting for its first success (tests).
    void reset();

private:
    RVCredentialsChallengeHandler();
    struct Pending;
    struct State;
    State *state_;
};

void registerCredentialsSheet();
