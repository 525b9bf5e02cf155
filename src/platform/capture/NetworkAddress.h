#pragma once

#include "platform/secret/SecretString.h"

#include <string>
#include <string_view>

namespace platform {

// A network camera's address as the user typed or pasted it. Cameras' manuals
// give addresses with the login in them (rtsp://admin:secret@host/...); the
// login is taken out, to be kept apart and encrypted, and the address is
// shown, logged and used as the camera's id without it.
class NetworkAddress {
public:
    enum class Scheme { None, Rtsp, Http };

    struct Parts {
        std::string address; // without the login
        std::string username;
        SecretString password;
    };

    // rtsp:// and rtsps:// are Rtsp; http:// and https:// are Http (a stream
    // or a snapshot, as the server answers); anything else is None.
    static Scheme SchemeOf(std::string_view address);
    // The login typed into the address (percent-decoded), and the address
    // without it. An address without a login comes back as it is.
    static Parts Split(std::string_view typed);
    // The address without any login in it, for the log and the window.
    static std::string Displayed(std::string_view address);
};

} // namespace platform
