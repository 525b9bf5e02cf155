// One publish of a 100 KB file over WebDAV on loopback against Apache httpd
// (mod_dav over mod_ssl): the whole safe sequence (PROPFIND of the folder,
// PUT under the temporary name, MOVE over the published name, the check that
// the temporary name is gone) against a bare libcurl PUT + MOVE of the same
// file over the same kind of connection, on a fresh handle.
#include "BenchSupport.h"

#include "output/ActivityLog.h"
#include "settings/Settings.h"
#include "common/ApacheServer.h"
#include "output/Upload.h"
#include "platform/store/Profile.h"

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
        platform::SetRegistryKey("Vornet Technologies", "");
        std::vector<char> bytes(100 * 1024);
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        std::ofstream(file.file("frame.jpg"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        why = ApacheServer::Unavailable();
        if (why.empty() && !server.Start())
            why = "Apache did not start";
        settings.SetTransport("webdav");
        settings.hostname = server.Host();
        settings.username = server.User();
        settings.password = server.Password();
        settings.caFile = server.CAFile();
        settings.filename = "grab.jpg";
    }
    std::string Path() const { return file.file("frame.jpg"); }

    TempConfigHome home;
    TempDir file;
    ApacheServer server;
    std::string why;
    UploadSettings settings;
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

void BM_WebDavPublish(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.why.empty()) {
        state.SkipWithError(f.why.c_str());
        return;
    }
    const std::string published = f.server.Root() + "/grab.jpg";
    std::remove(published.c_str());
    ActivityLog log;
    {
        QuietStderr quiet;
        for (auto _ : state)
            UploadFile(f.settings, f.Path(), time(nullptr), log);
    }
    struct stat st{};
    if (::stat(published.c_str(), &st) != 0 || st.st_size != 100 * 1024)
        state.SkipWithError("upload did not publish the file");
}
BENCHMARK(BM_WebDavPublish)->Unit(benchmark::kMillisecond);

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The same connection options as the upload's: one PUT, one MOVE.
void BM_BareCurlPutMove(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.why.empty()) {
        state.SkipWithError(f.why.c_str());
        return;
    }
    const std::string base = "https://" + f.server.Host() + "/";
    const std::string destination = "Destination: " + base + "bare.jpg";
    for (auto _ : state) {
        FILE* in = std::fopen(f.Path().c_str(), "rb");
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_USERNAME, f.settings.username.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, f.settings.password.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_CAINFO, f.settings.caFile.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(h, CURLOPT_URL, (base + "_bare.jpg").c_str());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, in);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(100 * 1024));
        long status = 0;
        if (curl_easy_perform(h) != CURLE_OK)
            state.SkipWithError("bare PUT failed");
        curl_slist* headers = curl_slist_append(nullptr, destination.c_str());
        headers = curl_slist_append(headers, "Overwrite: T");
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "MOVE");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status / 100 != 2)
            state.SkipWithError("bare MOVE failed");
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        std::fclose(in);
    }
}
BENCHMARK(BM_BareCurlPutMove)->Unit(benchmark::kMillisecond);

const bool kRatio = (bench::AddRatio("webdav_publish_vs_bare_put_move", "BM_WebDavPublish", "BM_BareCurlPutMove", 1.5),
                     true);

} // namespace
