// The core's own sources find this before the system's header: only
// src/platform/ may use this library (see src/CMakeLists.txt).
#error "fontconfig/fontconfig.h is for src/platform/ only"
