#pragma once

namespace platform {

// libcurl is loaded, and initialised once, by the first transfer (see
// CurlLibrary.cpp). Loads it now; false when it cannot be loaded or
// initialised, and then every libcurl call fails as libcurl's own do.
bool LoadCurl();

// At the program's end: the global clean-up, if a transfer loaded libcurl.
void ReleaseCurl();

} // namespace platform
