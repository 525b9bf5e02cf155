#include "platform/LibraryGuard.h"

#include <curl/curl.h>

namespace platform {

LibraryGuard::LibraryGuard() : m_started(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

LibraryGuard::~LibraryGuard()
{
    // Only a successful start-up is undone.
    if (m_started)
        curl_global_cleanup();
}

} // namespace platform
