#include "platform/LibraryGuard.h"

#include "platform/net/CurlLibrary.h"

#include <initializer_list>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The network stack is usable when a socket can be made (a sandbox may deny
// it). The network library itself is loaded by the first transfer.
bool SocketsAvailable()
{
    for (const int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

} // namespace

LibraryGuard::LibraryGuard() : m_started(SocketsAvailable()) {}

LibraryGuard::~LibraryGuard()
{
    // The network library's global clean-up, if a transfer loaded it.
    ReleaseCurl();
}

} // namespace platform
