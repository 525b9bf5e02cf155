// One FTP upload of a 100 KB file on loopback against pyftpdlib: the whole
// safe sequence (login, STOR under the temporary name, SITE, DELE, RNFR/RNTO)
// against a bare libcurl STOR of the same file on a fresh handle.
#include "BenchSupport.h"

#include "app/CSampleGrabberCB.h"
#include "common/FtpServer.h"
#include "output/FtpUpload.h"

#include <curl/curl.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fixture {
    Fixture()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ok = server.Start();
        std::vector<char> bytes(100 * 1024);
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::ofstream(file.file("frame.jpg"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        settings.strFtpHostname = server.Host();
        settings.strFtpUsername = server.User();
        settings.strFtpPassword = server.Password();
        settings.strFtpFilename = "grab.jpg";
    }
    std::string Path() const { return file.file("frame.jpg"); }

    FtpServer server;
    TempDir file;
    CSetupDlg::Applied settings;
    bool ok = false;
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

// The activity log echoes every line to standard error; keep it off the
// benchmark's output while it runs.
class QuietStderr {
public:
    QuietStderr() : m_saved(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

void BM_FtpUploadFile(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("FTP server did not start");
        return;
    }
    const std::string published = f.server.Root() + "/grab.jpg";
    std::remove(published.c_str());
    CSampleGrabberCB log;
    {
        QuietStderr quiet;
        for (auto _ : state)
            FtpUploadFile(f.settings, f.Path(), time(nullptr), log);
    }
    struct stat st{};
    if (::stat(published.c_str(), &st) != 0 || st.st_size != 100 * 1024)
        state.SkipWithError("upload did not publish the file");
}
BENCHMARK(BM_FtpUploadFile)->Unit(benchmark::kMillisecond);

void BM_BareCurlStor(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("FTP server did not start");
        return;
    }
    const std::string url = "ftp://" + f.server.Host() + "/bare.jpg";
    for (auto _ : state) {
        FILE* in = std::fopen(f.Path().c_str(), "rb");
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, f.server.User().c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, f.server.Password().c_str());
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, in);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(100 * 1024));
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("bare upload failed");
        curl_easy_cleanup(h);
        std::fclose(in);
    }
}
BENCHMARK(BM_BareCurlStor)->Unit(benchmark::kMillisecond);

const bool kRatio = (bench::AddRatio("ftp_upload_vs_bare_stor", "BM_FtpUploadFile", "BM_BareCurlStor", 2.0), true);

} // namespace
