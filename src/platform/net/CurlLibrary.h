#pragma once

namespace platform {

// libcurl is loaded, and initialised once, by the first transfer (see
// CurlLibrary.cpp); until then every libcurl call the program makes loads it,
// and fails as libcurl's own do when it cannot be loaded.

// At the program's end: the global clean-up, if a transfer loaded libcurl.
void ReleaseCurl();

} // namespace platform
