#include "output/Publish.h"

#include "output/ActivityLog.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/net/TransferAbort.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <thread>

namespace {

// What the log says of each step, whatever the transport: users and their
// scripts know these lines.
namespace text {
constexpr char kBase[] = "Couldn't base internet connection";
constexpr char kConnect[] = "Couldn't create ftp internet connection";
constexpr char kFolder[] = "Couldn't set current ftp directory";
constexpr char kStore[] = "Couldn't upload file via ftp";
constexpr char kSizeUnknown[] = "Couldn't check the size of the uploaded ftp file";
constexpr char kReadable[] = "Couldn't perform site ftp command";
constexpr char kDeleteExisting[] = "Couldn't delete existing ftp file";
constexpr char kRename[] = "Couldn't rename ftp file";
constexpr char kPublished[] = " : Uploaded ftp file successfully";
} // namespace text

enum class Outcome { Published, Failed, TemporaryLeft };

// After Quit, or once the upload's time is up, a temporary file left on the
// server is removed over a fresh connection within this time, or left.
constexpr std::chrono::milliseconds kLastCleanUp{1000};

// False when `s` holds CR, LF or NUL, which would end a protocol line and
// start another one.
bool IsSafeName(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A server that can tell no file size is said so once per server while the
// program runs, not at every upload.
bool FirstSilenceOf(const PublishTarget& t)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    return told.insert(t.transport + " " + t.host).second;
}

// Removes what a failed upload left; its own failure is not reported, the
// upload's error is.
Outcome RemoveTemporary(Publisher& publisher, const std::string& tempName, platform::TransferAbort* abort)
{
    const platform::LastError kept = platform::GetLastError();
    // Refused on a live connection, there was nothing to remove (a store
    // refused outright) or nothing more to do. An aborted session's
    // connection is gone, whatever it says.
    const bool done = publisher.Delete(tempName) || (publisher.Connected() && !(abort && abort->Aborted()));
    platform::RestoreLastError(kept);
    return done ? Outcome::Failed : Outcome::TemporaryLeft;
}

// The stored file has the local file's size; a server that cannot tell is
// taken at its word.
bool SizeChecked(Publisher& publisher, const PublishTarget& target, const std::string& name, long long expected,
                 ActivityLog& log, platform::TransferAbort* abort)
{
    long long stored = -1;
    const bool told = publisher.StoredSize(name, stored);
    // No answer at all is the connection's end, not the server's silence.
    if (!told && ((abort && abort->Aborted()) || !publisher.Connected())) {
        log.log_error("ERROR", text::kStore);
        return false;
    }
    if (told) {
        if (stored == expected)
            return true;
        platform::SetLastFtpError(0, "the server stored " + std::to_string(stored) + " of " +
                                         std::to_string(expected) + " bytes");
        log.log_error("ERROR", text::kStore);
        return false;
    }
    if (FirstSilenceOf(target)) {
        platform::SetLastFtpError(0, "the server tells no file sizes; a short upload cannot be noticed");
        log.log_error("WARNING", text::kSizeUnknown);
    }
    return true;
}

// The steps every transport shares: store under the temporary name, check
// the size, make readable, rename over the published name, so that the
// published name always holds a whole file; remove the temporary on
// failure. A transport that replaces whole files stores under the published
// name itself and skips the renaming.
Outcome PublishSteps(Publisher& publisher, const PublishTarget& target, const std::string& localPath,
                     ActivityLog& log, platform::TransferAbort* abort)
{
    struct stat st{};
    if (::stat(localPath.c_str(), &st) != 0) {
        platform::SetLastError(errno);
        log.log_error("ERROR", text::kStore);
        return Outcome::Failed;
    }
    const std::string& name = target.fileName;
    if (publisher.StoresWhole()) {
        if (!publisher.Store(localPath, name)) {
            log.log_error("ERROR", text::kStore);
            return Outcome::Failed;
        }
        if (!SizeChecked(publisher, target, name, st.st_size, log, abort))
            return Outcome::Failed;
        if (!publisher.MakeReadable(name)) {
            platform::AddLastErrorNote("the published file may not be readable by others");
            log.log_error("WARNING", text::kReadable);
        }
        return Outcome::Published;
    }
    const std::string tempName = TemporaryName(name);
    if (!publisher.Store(localPath, tempName)) {
        log.log_error("ERROR", text::kStore);
        return RemoveTemporary(publisher, tempName, abort);
    }
    if (!SizeChecked(publisher, target, tempName, st.st_size, log, abort))
        return RemoveTemporary(publisher, tempName, abort);
    if (!publisher.MakeReadable(tempName)) {
        platform::AddLastErrorNote("the published file may not be readable by others");
        log.log_error("WARNING", text::kReadable);
    }
    // Renamed over the published file, it is never missing; only a server
    // that refuses to rename over an existing file needs it deleted first.
    if (publisher.Rename(tempName, name))
        return Outcome::Published;
    if (publisher.RenameRefusedOverExisting(name)) {
        if (!publisher.Delete(name))
            log.log_error("WARNING", text::kDeleteExisting);
        if (publisher.Rename(tempName, name))
            return Outcome::Published;
    }
    log.log_error("ERROR", text::kRename);
    return RemoveTemporary(publisher, tempName, abort);
}

// Once the program is ending or the upload's time is up, the clean-up gets
// kLastCleanUp in all, closing included: then its own abort ends it
// wherever it waits.
void RemoveLeftTemporary(const PublishTarget& target, platform::TransferAbort* abort)
{
    const bool late = abort && abort->Aborted();
    platform::TransferAbort limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog;
    if (late)
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, kLastCleanUp, [&] { return finished; }))
                limit.Abort();
        });
    const platform::LastError kept = platform::GetLastError();
    {
        std::unique_ptr<Publisher> cleaner = MakePublisher(target, late ? &limit : abort, nullptr);
        if (cleaner && cleaner->Open() && cleaner->Connect() == Publisher::Failure::None)
            cleaner->Delete(TemporaryName(target.fileName));
    }
    if (watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        wake.notify_one();
        watchdog.join();
    }
    platform::RestoreLastError(kept);
}

void PublishBounded(const PublishTarget& t, const std::string& localPath, time_t deliveryTime, ActivityLog& log,
                    platform::TransferAbort* abort)
{
    // A name that would inject protocol commands is refused before anything
    // is sent, under the step the value belongs to.
    if (!IsSafeName(t.directory)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Directory refused");
        log.log_error("ERROR", text::kFolder);
        return;
    }
    if (!IsSafeName(t.fileName)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Filename refused");
        log.log_error("ERROR", text::kStore);
        return;
    }
    // An unknown transport never falls back to another one.
    std::unique_ptr<Publisher> publisher =
        MakePublisher(t, abort, [&log](const std::string& notice) { log.log_success("", notice); });
    if (!publisher || !publisher->FilesUsable()) {
        log.log_error("ERROR", text::kConnect);
        return;
    }
    // The session closes on every path; each failure is logged first, while
    // its detail is still the last error.
    if (!publisher->Open()) {
        log.log_error("ERROR", text::kBase);
        return;
    }
    if (t.passwordLost) {
        platform::SetLastFtpError(0, "the stored FTP password cannot be decrypted: enter it again in Setup");
        log.log_error("ERROR", text::kConnect);
        return;
    }
    switch (publisher->Connect()) {
    case Publisher::Failure::None:
        break;
    case Publisher::Failure::Connection:
        log.log_error("ERROR", text::kConnect);
        return;
    case Publisher::Failure::Folder:
        log.log_error("ERROR", text::kFolder);
        return;
    }
    const Outcome outcome = PublishSteps(*publisher, t, localPath, log, abort);
    if (outcome == Outcome::Published)
        log.log_success("", platform::ClockTime(deliveryTime) + text::kPublished);
    // A failure that took the connection with it (a lost connection, Quit
    // or the time limit during the store) leaves the partial file: a
    // connection of its own removes it, silently.
    if (outcome == Outcome::TemporaryLeft) {
        publisher->Close();
        RemoveLeftTemporary(t, abort);
    }
}

} // namespace

void Publish(const PublishTarget& target, const std::string& localPath, time_t deliveryTime, ActivityLog& log,
             platform::TransferAbort* abort)
{
    platform::TransferAbort own;
    platform::TransferAbort* bound = abort ? abort : &own;
    bound->SetTimeLimit(target.timeLimit);
    PublishBounded(target, localPath, deliveryTime, log, bound);
    bound->LiftTimeLimit();
}

// "_" goes on the file's own name, so that the temporary file lies in the
// published file's folder and never names it: "cams/grab.jpg" is stored as
// "cams/_grab.jpg".
std::string TemporaryName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "_" + name : name.substr(0, slash + 1) + "_" + name.substr(slash + 1);
}
