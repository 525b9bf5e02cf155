#pragma once

#include "platform/secret/SecretString.h"

#include <chrono>
#include <string>

// The desktop's keyring (GNOME Keyring, KWallet, KeePassXC: any Secret
// Service on the session bus), through libsecret, loaded on first use.
//
// Each secret is one item with the attributes application=vornetcam,
// settings-set=<the settings set's name, empty for the default set> and
// secret=<name> ("upload" for the upload password).
//
// Never interactive: nothing here unlocks a keyring, creates one or answers
// a prompt, no Secret Service is started that is not already running, and
// every call gives up after its time bound. A locked keyring is reported as
// such and the caller keeps the secret elsewhere.
namespace platform {

enum class KeyringStatus {
    Ok,
    NotFound, // the keyring is usable but holds no such item
    Locked,   // a Secret Service runs but its keyring is locked (or there is none to store in)
    Absent,   // no session bus, no Secret Service on it, or no libsecret
    Failed,   // an error or the time bound ran out
};

struct KeyringAnswer {
    KeyringStatus status = KeyringStatus::Absent;
    std::string detail; // why, for a log line, when status is not Ok
};

inline constexpr std::chrono::milliseconds kKeyringBound{2000};

// Reads the secret `name` of `settingsSet` into `secret`.
KeyringAnswer ReadKeyringSecret(const std::string& settingsSet, const std::string& name, SecretString& secret,
                                std::chrono::milliseconds bound = kKeyringBound);

// Stores (or replaces) the secret in the default keyring, only when that
// keyring exists and is unlocked.
KeyringAnswer StoreKeyringSecret(const std::string& settingsSet, const std::string& name, const SecretString& secret,
                                 std::chrono::milliseconds bound = kKeyringBound);

// Removes the secret; NotFound when there was none.
KeyringAnswer RemoveKeyringSecret(const std::string& settingsSet, const std::string& name,
                                  std::chrono::milliseconds bound = kKeyringBound);

} // namespace platform
