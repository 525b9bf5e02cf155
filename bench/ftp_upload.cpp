// One upload of a 100 KB file on loopback in each transport (plain FTP in
// active and passive mode, FTP over TLS against pyftpdlib, SFTP against
// OpenSSH): the whole safe sequence (login, store under the temporary name,
// chmod, delete, rename) against a bare libcurl upload of the same file in
// the same transport on a fresh handle.
#include "BenchSupport.h"

#include "output/ActivityLog.h"
#include "settings/Settings.h"
#include "common/FtpServer.h"
#include "common/SshServer.h"
#include "output/Upload.h"
#include "platform/store/Profile.h"

#include <curl/curl.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The values serve as benchmark argument and as index into the Fixture's arrays, so
// BM_UploadFile/2 is the TLS run. kModes is the count and must stay last.
enum Mode { kActive, kPassive, kTls, kSftp, kModes };

// A server per mode, started on first use.
struct Fixture {
    Fixture()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        platform::SetRegistryKey("Vornet Technologies", "");
        // The size 100 * 1024 = 102400 bytes is repeated in the published file's check and in the
        // bare upload's CURLOPT_INFILESIZE_LARGE; change them together. The fixed seed gives the
        // same content in every run.
        std::vector<char> bytes(100 * 1024);
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::ofstream(file.file("frame.jpg"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Path() const { return file.file("frame.jpg"); }

    // Empty when the mode's server runs, else why not.
    std::string Start(Mode mode)
    {
        if (started[mode])
            return why[mode];
        // Set before the attempt, so a failed start is remembered with its reason and both
        // benchmarks skip the mode without trying again.
        started[mode] = true;
        auto& s = settings[mode];
        s.filename = "grab.jpg";
        s.passive = mode == kPassive || mode == kTls;
        if (mode == kSftp) {
            why[mode] = SshServer::Unavailable();
            // sshd is only started when Unavailable gave no reason against it. The settings below
            // are filled in either way, but callers skip the mode when a reason is returned.
            if (why[mode].empty() && !ssh.Start())
                why[mode] = "sshd did not start";
            s.SetTransport("sftp");
            s.hostname = ssh.Host();
            s.username = ssh.User();
            s.password = ssh.Password();
            root[mode] = ssh.Root();
            return why[mode];
        }
        // Active and passive mode share the plain server. Whichever comes second finds its port
        // already set and only fills in its own settings.
        FtpServer& server = mode == kTls ? tls : plain;
        if (!server.Port()) {
            FtpServer::Options o;
            o.tls = mode == kTls;
            if (!server.Start(o))
                why[mode] = "FTP server did not start";
        }
        s.SetTransport(mode == kTls ? "tls" : "none");
        s.caFile = mode == kTls ? tls.CertFile() : "";
        s.hostname = server.Host();
        s.username = server.User();
        s.password = server.Password();
        root[mode] = server.Root();
        return why[mode];
    }

    // Declared first, so it is constructed before the servers and destroyed after them.
    TempConfigHome home;
    TempDir file;
    FtpServer plain, tls;
    SshServer ssh;
    bool started[kModes] = {};
    std::string why[kModes], root[kModes];
    UploadSettings settings[kModes];
};

// Constructed by the first benchmark that runs and kept until the program exits, so both
// benchmarks use the same servers, file and settings.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

// The activity log echoes every line to standard error; keep it off the
// benchmark's output while it runs.
class QuietStderr {
public:
    // Standard error is swapped at descriptor level for the whole process, so messages from other
    // threads and libraries vanish too while an object lives. The duplicate keeps the real one for
    // the destructor to put back.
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

void BM_UploadFile(benchmark::State& state)
{
    Fixture& f = Shared();
    const Mode mode = static_cast<Mode>(state.range(0));
    if (const std::string why = f.Start(mode); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string published = f.root[mode] + "/grab.jpg";
    // A file left by an earlier run would otherwise satisfy the check after the loop.
    std::remove(published.c_str());
    ActivityLog log;
    {
        QuietStderr quiet;
        for (auto _ : state)
            UploadFile(f.settings[mode], f.Path(), time(nullptr), log);
    }
    // Success is judged by the file in the server's directory: it must exist under its final name
    // with the full 102400 bytes.
    struct stat st{};
    if (::stat(published.c_str(), &st) != 0 || st.st_size != 100 * 1024)
        state.SkipWithError("upload did not publish the file");
}
BENCHMARK(BM_UploadFile)->DenseRange(kActive, kSftp)->Unit(benchmark::kMillisecond);

// The same transport options as the upload's, one request.
void BM_BareCurlUpload(benchmark::State& state)
{
    Fixture& f = Shared();
    const Mode mode = static_cast<Mode>(state.range(0));
    if (const std::string why = f.Start(mode); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const auto& s = f.settings[mode];
    // In an SFTP URL "/~/" stands for the login's home directory. The separate name bare.jpg keeps
    // this upload away from the grab.jpg that the other benchmark checks.
    const std::string url = (mode == kSftp ? "sftp://" + s.hostname + "/~/" : "ftp://" + s.hostname + "/") +
                            "bare.jpg";
    const std::string knownHosts = KnownHostsPath();
    if (mode == kSftp) {
        // The upload records the host key that the bare client then requires.
        ActivityLog log;
        QuietStderr quiet;
        UploadFile(s, f.Path(), time(nullptr), log);
    }
    for (auto _ : state) {
        // Opening the file and creating the handle are inside the timed loop. A new handle has no
        // connection to reuse, so each iteration connects and logs in again.
        FILE* in = std::fopen(f.Path().c_str(), "rb");
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, s.username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
        if (mode == kSftp) {
            curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
            curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
        } else {
            // "-" asks libcurl for active mode with its default local address; a null pointer
            // selects passive mode.
            curl_easy_setopt(h, CURLOPT_FTPPORT, s.passive ? nullptr : "-");
        }
        if (mode == kTls) {
            // Requires TLS for both the control and the data connection, so the transfer fails
            // rather than falling back to plain FTP.
            curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
        }
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, in);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(100 * 1024));
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("bare upload failed");
        curl_easy_cleanup(h);
        std::fclose(in);
    }
}
BENCHMARK(BM_BareCurlUpload)->DenseRange(kActive, kSftp)->Unit(benchmark::kMillisecond);

// The comma operator makes all four calls during static initialisation and leaves true as the
// value. The numbers at the ends of the names are Mode values, so reordering the enum would pair
// the targets with other transports.
const bool kRatio = (bench::AddRatio("ftp_upload_vs_bare_stor", "BM_UploadFile/0", "BM_BareCurlUpload/0", 2.0),
                     bench::AddRatio("ftp_passive_upload_vs_bare", "BM_UploadFile/1", "BM_BareCurlUpload/1", 1.5),
                     bench::AddRatio("ftps_upload_vs_bare", "BM_UploadFile/2", "BM_BareCurlUpload/2", 1.5),
                     bench::AddRatio("sftp_upload_vs_bare", "BM_UploadFile/3", "BM_BareCurlUpload/3", 1.5), true);

} // namespace
