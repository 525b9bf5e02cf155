#pragma once

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include <jpeglib.h>
#include <jerror.h>

namespace platform {

// libjpeg reports a fatal error by calling error_exit, which must not return;
// the library's own ends the process. This one keeps the library's message
// (and errno, for a failed write) and longjmps to `jump`. Each user sets
// `jump` with its own setjmp, which must be in a frame that is still live
// when the library fails: the function that makes the library calls, with no
// local that has a destructor between the setjmp and those calls.
//
//     JpegErrorTrap trap;
//     cinfo.err = trap.Install(JpegErrorTrap::EarlyEnd::Fail);
//     if (setjmp(trap.jump)) { /* destroy or abort cinfo; trap.message says why */ }
//
// Warnings and trace messages are never printed.
struct JpegErrorTrap {
    // Data that ends early is only a warning to the library, which fills the
    // rest of the picture with grey; that picture is not the file's.
    enum class EarlyEnd {
        Fail, // treated as a fatal error
        Flag, // the decode goes on; endedEarly is set
    };

    jpeg_error_mgr pub;  // first: the library's cinfo->err points here
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int savedErrno;      // errno when the error was raised
    bool endedEarly;
    EarlyEnd earlyEnd;

    // Resets the trap and returns the manager for cinfo.err, before
    // jpeg_create_compress/decompress.
    jpeg_error_mgr* Install(EarlyEnd policy)
    {
        jpeg_std_error(&pub);
        pub.error_exit = ErrorExit;
        pub.emit_message = EmitMessage;
        pub.output_message = [](j_common_ptr) {};
        message[0] = '\0';
        savedErrno = 0;
        endedEarly = false;
        earlyEnd = policy;
        return &pub;
    }

    static JpegErrorTrap& Of(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrorTrap*>(cinfo->err); }

    // Back to the setjmp with `message` as it stands: for a limit of the
    // caller's own checked in a library callback.
    [[noreturn]] void Jump() { longjmp(jump, 1); }

private:
    [[noreturn]] static void ErrorExit(j_common_ptr cinfo)
    {
        JpegErrorTrap& trap = Of(cinfo);
        trap.savedErrno = errno;
        (*cinfo->err->format_message)(cinfo, trap.message);
        trap.Jump();
    }

    static void EmitMessage(j_common_ptr cinfo, int level)
    {
        if (level >= 0)
            return; // trace messages
        ++cinfo->err->num_warnings;
        if (cinfo->err->msg_code != JWRN_JPEG_EOF)
            return;
        JpegErrorTrap& trap = Of(cinfo);
        if (trap.earlyEnd == EarlyEnd::Fail)
            ErrorExit(cinfo);
        trap.endedEarly = true;
    }
};

static_assert(std::is_standard_layout_v<JpegErrorTrap> && offsetof(JpegErrorTrap, pub) == 0,
              "cinfo->err must lead back to the trap");

} // namespace platform
