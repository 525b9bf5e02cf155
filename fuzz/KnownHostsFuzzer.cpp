// A known_hosts file's content, searched for a server on another port by
// name and by address, then judged against a key it records and a key it
// does not. Hashed names ("|1|salt|hash") match here when the hash is the
// salt and the name together, a stand-in for the HMAC that libssh2 computes
// in the program. Besides the sanitizers' checks: every line found names a
// server looked up, has a key of its own type, and a verdict that names a
// line names one of those found.
#include "platform/net/KnownHosts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform;

namespace {

void Check(const std::vector<KnownHostKey>& found, const std::string& type, const std::string& blob, size_t names)
{
    const HostKeyVerdict v = JudgeHostKey(found, type, blob, names);
    const bool namesLine = v.kind == HostKeyVerdict::Kind::Changed || v.kind == HostKeyVerdict::Kind::Revoked ||
        v.kind == HostKeyVerdict::Kind::OtherType;
    if (namesLine && v.record >= found.size())
        std::abort();
    if (v.kind == HostKeyVerdict::Kind::New && !found.empty()) {
        for (const KnownHostKey& k : found)
            if (!k.revoked)
                std::abort();
    }
    if (v.unrecorded >> names)
        std::abort();
    if (v.kind == HostKeyVerdict::Kind::Known) {
        bool recorded = false;
        for (const KnownHostKey& k : found)
            recorded = recorded || (!k.revoked && k.type == type && k.blob == blob);
        if (!recorded)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> names = {KnownHostName("cam.example.net", 2222),
                                            KnownHostName("192.0.2.7", 2222)};
    const HashedNameMatch hashed = [](const std::string& field, const std::string& name) {
        const size_t bar = field.find('|', 3);
        return bar != std::string::npos && field.substr(bar + 1) == field.substr(3, bar - 3) + name;
    };
    const std::vector<KnownHostKey> found = FindKnownHostKeys(content, 1, names, hashed);
    for (const KnownHostKey& k : found) {
        const auto* p = reinterpret_cast<const unsigned char*>(k.blob.data());
        if (k.file != 1 || k.line < 1 || k.names == 0 || k.names >> names.size() || k.type.empty() ||
            k.blob.size() < 4 + k.type.size() || k.blob.compare(4, k.type.size(), k.type) != 0 ||
            (size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3]) != k.type.size())
            std::abort();
    }
    const std::string other("\0\0\0\x0bssh-ed25519\0\0\0\x20"
                            "abcdefghijklmnopqrstuvwxyz012345",
                            4 + 11 + 4 + 32);
    Check(found, "ssh-ed25519", other, names.size());
    if (!found.empty())
        Check(found, found.front().type, found.front().blob, names.size());
    return 0;
}
