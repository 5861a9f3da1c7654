#pragma once

// RVKeychainCredentialStore — where permanent credentials live: the desktop's Secret Service, through
// Qt Keychain (never a plain file: the insecure fallback stays off). One item per protection space,
// under the service "Ruvello" and a key made of the protocol, host, port, realm and kind ("proxy" or
// "server"); the secret holds the user name and the password.
//
// Reads wait for the Secret Service (at most a few seconds; no answer counts as no credential). A
// read from a thread other than the main one is carried out on the main thread. Writes and removals
// are sent on the main thread and not waited for.

#include "kit/AuthenticationChallenge.h"

#include <QString>

#include <optional>

class RVKeychainCredentialStore : public kit::CredentialStorage::PermanentStore
{
public:
    static const QString serviceName;

    std::optional<kit::UrlCredential> load(const kit::ProtectionSpace &space) override;
    void save(const kit::ProtectionSpace &space, const kit::UrlCredential &credential) override;
    void remove(const kit::ProtectionSpace &space) override;

    // The item's key of a protection space.
    static QString keyForSpace(const kit::ProtectionSpace &space);
    // The secret of a credential and back (a NUL between user and password); none for a bad secret.
    static QByteArray secretForCredential(const kit::UrlCredential &credential);
    static std::optional<kit::UrlCredential> credentialForSecret(const QByteArray &secret);

    // How long a read waits for the Secret Service, in milliseconds.
    static constexpr int kReadTimeout = 5000;
};
