// The lines of servers' answers that the program reads by hand: a WebDAV
// server's header lines (status line, Content-Type, Location) and an FTP
// server's reply lines with the size a SIZE reply, MLST's facts or a LIST
// line gives. The input is cut
// into lines as libcurl hands them over, line ends included. Besides the
// sanitizers' checks: a status or reply code has three digits, the server's
// texts kept for an error stay short, and a size read is never negative.
#include "platform/net/FtpSession.h"
#include "platform/net/WebDavSession.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using platform::FtpSession;
using platform::WebDavSession;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    WebDavSession::Response response;
    FtpSession::Reply reply;
    for (size_t start = 0; start < size;) {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        end = end < size ? end + 1 : end;
        WebDavSession::ReadHeaderLine(text + start, end - start, response);
        if (response.status != 0 && (response.status < 100 || response.status > 999))
            std::abort();
        if (response.reason.size() > 200 || response.location.size() > 200 || response.server.size() > 200 ||
            response.contentLength < -1)
            std::abort();
        FtpSession::ReadReplyLine(text + start, end - start, reply);
        if (reply.seen && (reply.code < 0 || reply.code > 999 || reply.text.size() < 3 ||
                            reply.code != (reply.text[0] - '0') * 100 + (reply.text[1] - '0') * 10 + (reply.text[2] - '0')))
            std::abort();
        long long fileSize = 0;
        if (FtpSession::SizeOfReply(reply, fileSize) && fileSize < 0)
            std::abort();
        if (FtpSession::SizeOfFacts(reply, fileSize) && fileSize < 0)
            std::abort();
        if (reply.lines.size() > FtpSession::kMaxReplyLines)
            std::abort();
        start = end;
    }
    long long listed = 0;
    if (FtpSession::SizeOfListing(std::string(text, size), "_grab.jpg", listed) && listed < 0)
        std::abort();
    return 0;
}
