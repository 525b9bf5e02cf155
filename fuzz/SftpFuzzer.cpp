// The SFTP session's protocol code fed a server's bytes: the version reply,
// then the replies to an upload's requests (folder check, open, writes,
// close, size check, mode, rename, size, delete). The first byte sets how
// many bytes each read returns, so packets also arrive in pieces. Besides
// the sanitizers' checks: a failure's text stays short whatever the server
// sends, and a size reported is never negative.
#include "platform/LastError.h"
#include "platform/net/SftpSession.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class ServerBytes : public platform::SftpStream {
public:
    ServerBytes(const uint8_t* data, size_t size, size_t piece) : m_data(data), m_left(size), m_piece(piece) {}

    long Read(char* buffer, size_t size) override
    {
        const size_t n = std::min({size, m_left, m_piece});
        std::memcpy(buffer, m_data, n);
        m_data += n;
        m_left -= n;
        return static_cast<long>(n);
    }
    long Write(const char*, size_t size) override { return static_cast<long>(size); }

private:
    const uint8_t* m_data;
    size_t m_left;
    size_t m_piece;
};

// A local file of three write requests and a bit.
std::string LocalFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_sftp_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        const std::string content(3 * 32768 + 100, 'x');
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

void CheckError()
{
    const platform::LastError e = platform::GetLastError();
    if (e.replyText.size() + e.text.size() > 600)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = data[0] ? data[0] : 65536;
    static const std::string local = LocalFile();
    platform::SftpSession session(nullptr, platform::FtpSession::Transport{});
    if (!session.Start(std::make_unique<ServerBytes>(data + 1, size - 1, piece))) {
        CheckError();
        return 0;
    }
    // Each step goes on whatever the last one did: a refusal leaves the
    // session usable, a broken one refuses every further step at once.
    const auto step = [](bool done) {
        if (!done)
            CheckError();
    };
    step(session.SetCurrentDirectory("cams"));
    step(session.PutFile(local, "grab.jpg.part"));
    step(session.MakeWorldReadable("grab.jpg.part"));
    step(session.RenameFile("grab.jpg.part", "grab.jpg"));
    long long fileSize = 0;
    if (session.FileSize("grab.jpg", fileSize) && fileSize < 0)
        std::abort();
    step(session.DeleteFile("grab.jpg"));
    session.Close();
    return 0;
}
