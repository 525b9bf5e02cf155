#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// OpenSSH's known_hosts files, read the way ssh reads them: names compared
// without case, with * and ? and !negation, hashed names ("|1|salt|hash"),
// "[host]:port" for a port other than 22, spaces or tabs between the fields,
// comments, @revoked keys. @cert-authority lines are passed over: the
// sessions check plain host keys, never certificates, so such a line neither
// vouches for a key nor makes one look changed.
namespace platform {

// SFTP host keys, in OpenSSH's known_hosts form: the program's own file,
// where a key is recorded on first use, and OpenSSH's (the user's, the
// system's), which are read and never written.
struct KnownHostsFiles {
    std::string own;
    std::vector<std::string> readOnly;
    bool operator==(const KnownHostsFiles&) const = default;
};

// The name OpenSSH looks a server up by: the bare host on port 22, else
// "[host]:port". `host` is an IPv6 address without brackets.
std::string KnownHostName(const std::string& host, int port);

// Whether a hashed name ("|1|base64 salt|base64 HMAC-SHA1") is the hash of
// `name`.
using HashedNameMatch = std::function<bool(const std::string& hashed, const std::string& name)>;

// A host key line that names the server.
struct KnownHostKey {
    std::string type; // the key's own type ("ssh-ed25519")
    std::string blob; // the key in SSH's wire form
    bool revoked = false; // an @revoked line: this key is never trusted
    size_t file = 0;   // which of the files searched
    int line = 0;      // from 1
    unsigned names = 0; // bit i: the line names the i-th name looked up
};

// The lines of a file's `content` that name any of `names` (lower case, in
// OpenSSH's form), in the order of the file, each marked as from `file`.
// Lines that do not parse are passed over, as ssh passes them over.
std::vector<KnownHostKey> FindKnownHostKeys(const std::string& content, size_t file,
                                            const std::vector<std::string>& names, const HashedNameMatch& hashed);

// What the recorded lines say of the key a server presents.
struct HostKeyVerdict {
    enum class Kind {
        Known,     // recorded, and no line has another key of its type
        New,       // no line names the server: trust on first use
        Changed,   // a line names another key of its type
        OtherType, // the lines name keys of other types only
        Revoked,   // an @revoked line names this very key
    };
    Kind kind = Kind::New;
    // The line a refusal names (an index into the records).
    size_t record = 0;
    // Known: the names (bits as in KnownHostKey::names) no line records this
    // key for yet.
    unsigned unrecorded = 0;
};

// A key that differs from a key of its type recorded for any of the names
// in any of the files is a changed key, whatever the other lines say: no
// spelling of the server and no second file can make it trusted.
HostKeyVerdict JudgeHostKey(const std::vector<KnownHostKey>& records, const std::string& type,
                            const std::string& blob, size_t nameCount);

} // namespace platform
