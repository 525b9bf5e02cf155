// The core's own sources find this before the system's header: only
// src/platform/ may use this library (see src/CMakeLists.txt).
#error "libssh2.h is for src/platform/ only"
