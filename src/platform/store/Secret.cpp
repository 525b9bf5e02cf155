/*
 * Encrypts a secret to prefixed base64 text and back with libsodium's secretbox, under a random
 * key kept in a per-user file. ProtectSecret and UnprotectSecret both get that key through Key,
 * which has LoadKey read the file; only the protecting side lets a missing key be created. The key
 * is read again on every call, so the file is the only state the two share. Failures come back as
 * nullopt, and a key file that exists but can't be used is also reported as a settings warning.
 */
#include "platform/store/Secret.h"

#include "platform/LastError.h"
#include "platform/store/Profile.h"
#include "platform/store/SettingsWarnings.h"
#include "platform/UniqueFile.h"
#include "platform/secret/SecretString.h"

#include <sodium.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Loops because read may return fewer bytes than asked. An end of file before `len` bytes counts
// as failure, so `out` is only complete when this returns true.
bool ReadAll(int fd, unsigned char* out, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, out + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Loads the key, creating it on first need. Only a regular file of exactly
// the key's size, owned by us, counts.
bool LoadKey(unsigned char* key, bool create)
{
    // Returns 1 when libsodium is already set up, so repeating it on each load is harmless; only a
    // negative result is a failure.
    if (sodium_init() < 0)
        return false;
    const std::string path = SecretKeyPath();
    // Never a blocking open: a FIFO in its place would hang the start-up.
    UniqueFd existing(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing) {
        struct stat st{};
        const char* problem = nullptr;
        if (::fstat(existing.get(), &st) != 0 || !S_ISREG(st.st_mode))
            problem = "not a regular file";
        else if (st.st_uid != ::getuid())
            problem = "owned by another user";
        else if (st.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES)
                 || !ReadAll(existing.get(), key, crypto_secretbox_KEYBYTES))
            problem = "not a key of this program";
        if (problem)
            ReportSettingsWarning(path + " can't be used (" + problem + "); the FTP password is unavailable");
        return !problem;
    }
    if (errno == ENOTDIR)
        return false; // no settings folder: the caller says what failed
    // A symbolic link at this path ends here too: O_NOFOLLOW makes the open fail with ELOOP, not
    // ENOENT, so no new key is made.
    if (errno != ENOENT) {
        ReportSettingsWarning(path + " can't be used (" + ErrnoText(errno) + "); the FTP password is unavailable");
        return false;
    }
    if (!create)
        return false;
    if (!PrepareSettingsFolders(nullptr, nullptr))
        return false;
    // Write the new key under a temporary name and link it into place, so two
    // instances starting together agree on one key.
    std::string name;
    UniqueFd fd = CreateUniqueFile(path + ".", &name);
    if (!fd)
        return false;
    ::fchmod(fd.get(), 0600);
    SecretString fresh = SecretString::Zeroed(crypto_secretbox_KEYBYTES);
    randombytes_buf(fresh.data(), fresh.size());
    // The data is synced before the link below, so the final name isn't given to a key whose bytes
    // have not reached the disk.
    bool ok = WriteAll(fd.get(), reinterpret_cast<const unsigned char*>(fresh.data()), fresh.size())
        && ::fsync(fd.get()) == 0;
    // Close stands first so that it runs even when the write has already failed.
    ok = (fd.Close() == 0) && ok;
    // link never replaces an existing file. EEXIST means another instance got there first, and the
    // reload below then returns that instance's key, not `fresh`. Passing false there also limits
    // the recursion to one level.
    if (ok && ::link(name.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(name.c_str());
    return ok && LoadKey(key, false);
}

} // namespace

std::string SecretKeyPath()
{
    return SettingsRoot() + "/secret.key";
}

// The key, in guarded memory that is zeroed when it goes.
static std::optional<SecretString> Key(bool create)
{
    SecretString key = SecretString::Zeroed(crypto_secretbox_KEYBYTES);
    if (!LoadKey(reinterpret_cast<unsigned char*>(key.data()), create))
        return std::nullopt;
    return key;
}

std::optional<std::string> ProtectSecret(const SecretString& plain)
{
    const std::optional<SecretString> key = Key(true);
    if (!key)
        return std::nullopt;
    // Layout: nonce, authentication tag, ciphertext. A 10-byte secret gives 24 + 16 + 10 = 50
    // bytes, which become 68 base64 characters after the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    // A new nonce for each call, as secretbox must not see one twice under the same key. It isn't
    // secret and travels in front of the ciphertext.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key->data()));
    QByteArray b64 = QByteArray(reinterpret_cast<const char*>(box.data()), static_cast<qsizetype>(box.size())).toBase64();
    return std::string(kProtectedPrefix) + b64.toStdString();
}

bool IsProtectedSecret(const std::string& stored)
{
    return stored.rfind(kProtectedPrefix, 0) == 0;
}

std::optional<SecretString> UnprotectSecret(const std::string& stored)
{
    if (!IsProtectedSecret(stored))
        return std::nullopt;
    const size_t prefixLen = std::strlen(kProtectedPrefix);
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(stored.substr(prefixLen)),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& box = *decoded;
    // Keeps the unsigned subtractions below from wrapping. Exactly 40 bytes is allowed: that is an
    // empty secret.
    if (static_cast<size_t>(box.size()) < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    // No key is created here, since a new one could not open an existing box.
    const std::optional<SecretString> key = Key(false);
    if (!key)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.constData());
    // Tag and ciphertext together: for a 50-byte box this is 26, which leaves 10 bytes of clear
    // text.
    const size_t cipherLen = static_cast<size_t>(box.size()) - crypto_secretbox_NONCEBYTES;
    // Decrypted straight into guarded memory: the clear text is never in the heap.
    SecretString plain = SecretString::Zeroed(cipherLen - crypto_secretbox_MACBYTES);
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        bytes + crypto_secretbox_NONCEBYTES, cipherLen, bytes,
                                        reinterpret_cast<const unsigned char*>(key->data()));
    if (rc != 0)
        return std::nullopt;
    return plain;
}

} // namespace platform
