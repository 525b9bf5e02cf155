#pragma once

#include <optional>
#include <string>

#include "platform/secret/SecretString.h"

// Per-user protection of a stored secret (the FTP password): authenticated
// encryption with a random key kept in a file only the user can read, under
// the settings root. The protected form starts with kProtectedPrefix.
namespace platform {

inline constexpr const char* kProtectedPrefix = "protected:v1:";

// The protected form of `plain`, or nullopt when no key can be had (the
// caller must then not store the secret at all).
std::optional<std::string> ProtectSecret(const SecretString& plain);

// True when `stored` carries the protected prefix (whether or not it can be
// decrypted here).
bool IsProtectedSecret(const std::string& stored);

// The plain secret of a protected value; nullopt when `stored` lacks the
// prefix or does not authenticate with this user's key.
std::optional<SecretString> UnprotectSecret(const std::string& stored);

// Where the key lives: <settings root>/secret.key.
std::string SecretKeyPath();

} // namespace platform
