/*
 * Asks for a user name and password when a server or proxy challenges a request, and keeps the
 * typed credential pending until its feed proves it. The handler opens a sheet for a challenge,
 * lets a repeat of the same challenge share its result, or gives up after too many refusals. OK
 * records the credential as pending and then answers the challenge. Feed notifications decide the
 * rest: a start arms the pending entry, a failure rules out permanent storage, and an update
 * clears the refusals and stores the credential if the user's setting asked for it.
 */
#include "RVCredentialsSheetController.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"

#include "quotedata/RVQuoteFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/NotificationCenter.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Binding.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

const QString kSaveCredentialsKey = QStringLiteral("SaveCredentialsInKeyChain");

// Puts the two values into the first two "%@" of a localized text. The second search starts behind
// the inserted value, so a host that itself contains "%@" is not filled again. With "host %@ in
// realm %@", "example" and "Staff" the result is "host example in realm Staff"; a placeholder that
// is absent is skipped.
QString fill(QString text, const QString &first, const QString &second)
{
    const qsizetype at = text.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        text.replace(at, 2, first);
    const qsizetype next = text.indexOf(QStringLiteral("%@"), at >= 0 ? at + first.size() : 0);
    if (next >= 0)
        text.replace(next, 2, second);
    return text;
}

} // namespace

// ---- The sheet ----

KIT_CLASS(RVCredentialsSheetController, RVSheetController)
{
    using C = RVCredentialsSheetController;
    // The sheet's fields bind to these key names, so a key renamed here must be renamed in
    // buildCredentialsSheet() too. The prompt has no setter and is read-only.
    cls.property("username", &C::username, &C::setUsername)
        .property("password", &C::password, &C::setPassword)
        .property("prompt", &C::prompt);
}

RVCredentialsSheetController::RVCredentialsSheetController(kit::AuthenticationChallenge *challenge, DidEnd didEnd)
    : challenge_(challenge), didEnd_(std::move(didEnd))
{ }

RVCredentialsSheetController::~RVCredentialsSheetController()
{
    // The typed password goes no further than the controller.
    password_.fill(QLatin1Char(' '));
    password_.clear();
}

RVCredentialsSheetController *RVCredentialsSheetController::runWithWindow(QWidget *window,
                                                                          kit::AuthenticationChallenge *challenge,
                                                                          DidEnd didEnd)
{
    KIT_ASSERT_MAIN_THREAD();
    auto *sheet = new RVCredentialsSheetController(challenge, std::move(didEnd));
    sheet->runSheetWithWindow(window);
    return sheet;
}

QString RVCredentialsSheetController::prompt() const
{
    if (!challenge_)
        return QString();
    const kit::ProtectionSpace &space = challenge_->protectionSpace();
    const QString text = space.isProxy
        ? kit::localized("Please provide username and password for the proxy %@ in realm %@.")
        : kit::localized("Please provide username and password for the host %@ in realm %@.");
    return fill(text, space.host, space.realm);
}

// Ends the sheet, then answers the challenge, then tells the opener. If commitAndEnd() returns
// false, the challenge stays unanswered and the opener is not called.
void RVCredentialsSheetController::okPressed()
{
    if (!commitAndEnd())
        return;
    // The setting is read when OK is pressed and travels with the pending entry, so changing it
    // later does not affect this credential.
    const bool permanent = kit::UserDefaults::standard().boolForKey(kSaveCredentialsKey);
    kit::UrlCredential credential;
    credential.user = username_;
    credential.password = password_;
    // Kept for the session now; the permanent store gets it only once a server accepted it.
    credential.persistence = kit::UrlCredential::Persistence::ForSession;
    if (challenge_) {
        // The entry has to exist before the challenge is answered: the restarted feed's
        // notifications look for it, and a new challenge for the space counts as a refusal only if
        // it is found.
        RVCredentialsChallengeHandler::shared().credentialGiven(challenge_.get(), credential, permanent);
        challenge_->useCredential(credential);
    }
    if (didEnd_)
        didEnd_(1);
}

void RVCredentialsSheetController::cancelPressed()
{
    // The request that waits fails at once; the feed stays stopped.
    if (challenge_)
        challenge_->cancel();
    RVSheetController::cancelPressed();
    if (didEnd_)
        didEnd_(0);
}

// ---- The handler ----

struct RVCredentialsChallengeHandler::Pending
{
    kit::ProtectionSpace space;
    kit::UrlCredential credential;
    bool permanent = false;
    kit::WeakRef<kit::Object> feed;
    // Set when the feed starts again after the credential was given: only what it hears from then
    // on says anything about the credential.
    bool armed = false;
};

struct RVCredentialsChallengeHandler::State
{
    // Refusals since the space last had a success or was given up.
    std::vector<std::pair<kit::ProtectionSpace, int>> refusals;
    std::vector<Pending> pending;
    // The challenges asked about: one challenge reaches the window once for the download and once
    // for its feed, and is asked about once (the result, -1 while the sheet is up, and who waits).
    struct Asked
    {
        kit::WeakRef<kit::AuthenticationChallenge> challenge;
        int result = -1;
        std::vector<std::function<void(int)>> waiting;
    };
    std::vector<Asked> asked;
    // Which feed met which challenge.
    std::vector<std::pair<kit::WeakRef<kit::AuthenticationChallenge>, kit::WeakRef<kit::Object>>> feeds;
    int observer = 0;

    // Finds the count for a space and adds one of 0 if there is none. The reference points into
    // the vector, so it must be used before another space is added or forgotten.
    int &refusalsOf(const kit::ProtectionSpace &space)
    {
        auto it =
            std::find_if(refusals.begin(), refusals.end(), [&](const auto &entry) { return entry.first == space; });
        if (it == refusals.end()) {
            refusals.emplace_back(space, 0);
            return refusals.back().second;
        }
        return it->second;
    }
    // Clears the count and the pending credential together, so the next challenge for the space
    // starts afresh instead of counting as a refusal.
    void forget(const kit::ProtectionSpace &space)
    {
        refusals.erase(
            std::remove_if(refusals.begin(), refusals.end(), [&](const auto &entry) { return entry.first == space; }),
            refusals.end());
        pending.erase(
            std::remove_if(pending.begin(), pending.end(), [&](const Pending &entry) { return entry.space == space; }),
            pending.end());
    }
};

RVCredentialsChallengeHandler &RVCredentialsChallengeHandler::shared()
{
    static RVCredentialsChallengeHandler handler;
    return handler;
}

RVCredentialsChallengeHandler::RVCredentialsChallengeHandler() : state_(new State)
{
    auto &center = kit::NotificationCenter::defaultCenter();
    State *state = state_;
    center.addObserver(&state_->observer, RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification, nullptr,
                       [state](const kit::Notification &notification) {
                           const kit::Value value =
                               notification.userInfo().value(kit::Value(RVURLQuoteFeedChallengeKey));
                           // Remembers which feed met the challenge, since the sheet is given only
                           // the challenge. Links whose challenge is gone are dropped on the way,
                           // which keeps the list short.
                           if (auto *challenge = dynamic_cast<kit::AuthenticationChallenge *>(value.toObject())) {
                               state->feeds.erase(std::remove_if(state->feeds.begin(), state->feeds.end(),
                                                                 [](const auto &entry) { return !entry.first.lock(); }),
                                                  state->feeds.end());
                               state->feeds.emplace_back(kit::WeakRef<kit::AuthenticationChallenge>(challenge),
                                                         kit::WeakRef<kit::Object>(notification.object()));
                           }
                       });
    center.addObserver(&state_->observer, RVQuoteFeedStarted, nullptr, [state](const kit::Notification &notification) {
        for (Pending &entry : state->pending)
            if (entry.feed.lock().get() == notification.object())
                entry.armed = true;
    });
    // A feed that failed with the credential did not prove it; it stays a credential of the session.
    center.addObserver(&state_->observer, RVQuoteFeedFailedNotification, nullptr,
                       [state](const kit::Notification &notification) {
                           // The entry stays pending with permanent off. A later update still
                           // clears the refusals but stores nothing, and a new challenge for the
                           // space still counts as a refusal.
                           for (Pending &entry : state->pending)
                               if (entry.armed && entry.feed.lock().get() == notification.object())
                                   entry.permanent = false;
                       });
    // A feed that was answered with the credential: the credential is good.
    center.addObserver(&state_->observer, RVQuoteFeedDidUpdateNotification, nullptr,
                       [state](const kit::Notification &notification) {
                           // Proven entries are copied out and erased first, because forget()
                           // below erases from the same vector and would invalidate the iterator
                           // of this loop.
                           std::vector<Pending> proven;
                           for (auto it = state->pending.begin(); it != state->pending.end();) {
                               if (it->armed && it->feed.lock().get() == notification.object()) {
                                   proven.push_back(*it);
                                   it = state->pending.erase(it);
                               } else {
                                   ++it;
                               }
                           }
                           for (const Pending &entry : proven) {
                               state->forget(entry.space);
                               if (entry.permanent) {
                                   kit::UrlCredential credential = entry.credential;
                                   credential.persistence = kit::UrlCredential::Persistence::Permanent;
                                   kit::CredentialStorage::shared().setCredential(entry.space, credential);
                               }
                           }
                       });
}

void RVCredentialsChallengeHandler::install()
{
    RVMainWindowController::setCredentialsSheetRunner(
        [](QWidget *window, kit::AuthenticationChallenge *challenge, std::function<void(int)> didEnd) {
            RVCredentialsChallengeHandler::shared().handleChallenge(window, challenge, std::move(didEnd));
        });
}

// Settles a challenge in one of three ways: one already asked about shares that sheet's result,
// one for a space refused too often is cancelled with 0, and otherwise a sheet opens. The
// challenge must not be null, as its protection space is read without a check.
void RVCredentialsChallengeHandler::handleChallenge(QWidget *window, kit::AuthenticationChallenge *challenge,
                                                    std::function<void(int)> didEnd)
{
    KIT_ASSERT_MAIN_THREAD();
    state_->asked.erase(std::remove_if(state_->asked.begin(), state_->asked.end(),
                                       [](const State::Asked &entry) { return !entry.challenge.lock(); }),
                        state_->asked.end());
    for (State::Asked &entry : state_->asked) {
        if (entry.challenge.lock().get() != challenge)
            continue;
        // A repeat that comes while the sheet is up waits for its result; one that comes later is
        // answered at once with the stored code.
        if (entry.result < 0)
            entry.waiting.push_back(std::move(didEnd));
        else if (didEnd)
            didEnd(entry.result);
        return;
    }
    const kit::ProtectionSpace &space = challenge->protectionSpace();
    // A challenge for a space whose typed credential has not yet been answered well is a refusal.
    const bool refused = std::any_of(state_->pending.begin(), state_->pending.end(),
                                     [&](const Pending &entry) { return entry.space == space; });
    if (refused) {
        // The refused credential is dropped, so one refusal is counted once, and cancelling the
        // next sheet does not lead to another count.
        state_->pending.erase(std::remove_if(state_->pending.begin(), state_->pending.end(),
                                             [&](const Pending &entry) { return entry.space == space; }),
                              state_->pending.end());
        // With a limit of 3, the first and second refusals bring the sheet up again and the third
        // stops. The count is then cleared by forget(), so a later update starts with three new
        // tries.
        if (++state_->refusalsOf(space) >= kMaximumRefusals) {
            // Recorded with result 0 before cancel(), so the same challenge arriving again is
            // answered 0 and opens no sheet.
            State::Asked entry;
            entry.challenge = kit::WeakRef<kit::AuthenticationChallenge>(challenge);
            entry.result = 0;
            state_->asked.push_back(std::move(entry));
            challenge->cancel();
            state_->forget(space);
            // The refused credential is not tried again by itself.
            kit::CredentialStorage::shared().removeCredential(space);
            RVAppDelegate::runAlert(
                kit::localized("The quotes could not be updated."),
                kit::localized("The server %1 refused the user name and password three times. The quotes from it stay "
                               "stopped until you update them again.")
                    .replace(QStringLiteral("%1"), space.host),
                {kit::localized("OK")});
            if (didEnd)
                didEnd(0);
            return;
        }
    }
    // Listed before the sheet opens, so a repeat of the challenge finds the entry and waits
    // instead of opening a second sheet.
    State::Asked entry;
    entry.challenge = kit::WeakRef<kit::AuthenticationChallenge>(challenge);
    state_->asked.push_back(std::move(entry));
    State *state = state_;
    // The callback holds the challenge weakly and looks its entry up again, because the vector may
    // have grown or been pruned while the sheet was open.
    kit::WeakRef<kit::AuthenticationChallenge> weak(challenge);
    RVCredentialsSheetController::runWithWindow(window, challenge, [state, weak, didEnd](int code) {
        std::vector<std::function<void(int)>> waiting;
        for (State::Asked &asked : state->asked)
            if (asked.challenge.lock().get() == weak.lock().get()) {
                // The result is stored and the waiting list moved out before the callbacks run,
                // since a callback may bring a new challenge and change the vector.
                asked.result = code;
                waiting = std::move(asked.waiting);
                asked.waiting.clear();
            }
        if (didEnd)
            didEnd(code);
        for (const auto &next : waiting)
            if (next)
                next(code);
    });
}

// Starts the trial of a typed credential. It replaces an earlier entry for the same space and
// begins unarmed, so nothing counts as proof until the feed's next start.
void RVCredentialsChallengeHandler::credentialGiven(kit::AuthenticationChallenge *challenge,
                                                    const kit::UrlCredential &credential, bool permanent)
{
    Pending entry;
    entry.space = challenge->protectionSpace();
    entry.credential = credential;
    entry.permanent = permanent;
    for (const auto &[weakChallenge, feed] : state_->feeds)
        if (weakChallenge.lock().get() == challenge)
            entry.feed = feed;
    state_->pending.erase(std::remove_if(state_->pending.begin(), state_->pending.end(),
                                         [&](const Pending &other) { return other.space == entry.space; }),
                          state_->pending.end());
    state_->pending.push_back(entry);
}

int RVCredentialsChallengeHandler::refusals(const kit::ProtectionSpace &space) const
{
    for (const auto &[key, count] : state_->refusals)
        if (key == space)
            return count;
    return 0;
}

// The observers stay registered. Callbacks waiting on an open sheet are dropped without being
// called.
void RVCredentialsChallengeHandler::reset()
{
    state_->refusals.clear();
    state_->pending.clear();
    state_->asked.clear();
    state_->feeds.clear();
}

// ---- The builder ----

namespace {

// Builds the sheet's contents. The cast is unchecked, so this builder may be registered only for
// RVCredentialsSheetController.
void buildCredentialsSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVCredentialsSheetController &>(owner);
    window.setWindowTitle(kit::localized("Authentication Required"));
    auto *layout = new QVBoxLayout(&window);
    // The text is read once here; it depends on the challenge, which is fixed when the sheet is
    // created.
    auto *prompt = new QLabel(sheet.prompt(), &window);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    prompt->setMinimumWidth(340);
    layout->addWidget(prompt);

    auto *form = new QFormLayout();
    auto *username = new QLineEdit(&window);
    username->setObjectName(QStringLiteral("username"));
    username->setAccessibleName(kit::localized("User Name"));
    kit::bind(username, kit::ValueBinding, &sheet, u"username");
    form->addRow(kit::localized("User Name:"), username);
    auto *password = new QLineEdit(&window);
    password->setObjectName(QStringLiteral("password"));
    password->setAccessibleName(kit::localized("Password"));
    password->setEchoMode(QLineEdit::Password);
    kit::bind(password, kit::ValueBinding, &sheet, u"password");
    form->addRow(kit::localized("Password:"), password);
    layout->addLayout(form);

    window.addOKAndCancelButtons(layout);
    window.adjustSize();
}

} // namespace

void registerCredentialsSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVCredentialsSheet"), buildCredentialsSheet);
}
