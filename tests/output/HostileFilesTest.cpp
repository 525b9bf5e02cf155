// Files the program opens by name that are not files, a full $TMP for an
// upload, and the debris an earlier run left behind.
#include "common/MainDialogFixture.h"
#include "common/SmallTmpfs.h"
#include "output/TemporaryFiles.h"
#include "output/UploadQueue.h"
#include "platform/RegularFile.h"
#include "platform/ReplaceFile.h"

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What stands where a file is expected.
enum class Kind { Fifo, DevZero, Folder };

// Each kind hurts a naive reader differently: opening a fifo for reading blocks until a writer
// comes, /dev/zero has no end, and a folder opens but cannot be read. The function returns void
// because ASSERT_EQ needs that; a failed ASSERT leaves Plant but not the calling test.
void Plant(const std::string& path, Kind kind)
{
    switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Kind::DevZero: fs::create_symlink("/dev/zero", path); break;
    case Kind::Folder: fs::create_directory(path); break;
    }
}

// The shared check: never blocks, never reads without end, says why.
TEST(RegularFile, RefusesWhatIsNotARegularFileAtOnce)
{
    TempDir dir;
    struct Row {
        const char* name;
        Kind kind;
        const char* problem;
    } const rows[] = {
        {"fifo", Kind::Fifo, "not a regular file"},
        {"zero", Kind::DevZero, "not a regular file"},
        {"folder", Kind::Folder, "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Plant(dir.file(row.name), row.kind);
        std::string problem;
        // The limit is generous for a slow machine: the check should return at once, and an open
        // that waits for a writer would not return at all.
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(platform::CheckRegularFile(dir.file(row.name), 1 << 20, &problem));
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(problem, row.problem);
    }
    // 2048 bytes against a limit of 1024 is refused, with the limit given in KB; further down the
    // same file passes under a limit of 4096.
    std::ofstream(dir.file("big")) << std::string(2048, 'x');
    std::string problem;
    EXPECT_FALSE(platform::CheckRegularFile(dir.file("big"), 1024, &problem));
    EXPECT_EQ(problem, "larger than 1 KB");
    EXPECT_FALSE(platform::CheckRegularFile(dir.file("missing"), 1024, &problem));
    // A failed system call is reported as the errno number and its text, here ENOENT.
    EXPECT_EQ(problem, "2: No such file or directory");
    std::string bytes;
    platform::UniqueFd fd = platform::OpenRegularFile(dir.file("big"), 4096, &problem);
    // The descriptor is tested before use, since reading through an empty one would blame
    // ReadBounded for a failed open.
    ASSERT_TRUE(fd);
    EXPECT_TRUE(platform::ReadBounded(fd.get(), 4096, &bytes, &problem));
    EXPECT_EQ(bytes.size(), 2048u);
}

// A link planted in a folder others can write is followed only when it is
// ours or the folder owner's (the kernel's fs.protected_symlinks rule, which
// cannot help a program that resolves links itself). As root: "another
// user" is nobody, by chown.
TEST(PlantedLink, IsFollowedOnlyWhenOursOrTheFolderOwners)
{
    // getpwnam returns a pointer to static storage that a later call may overwrite, so the two ids
    // are copied out.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;
    const gid_t otherGroup = nobody->pw_gid;
    // If both groups were the same, the group_writable_others_group row would not describe a
    // foreign group at all.
    ASSERT_NE(otherGroup, ::getegid());
    // A foreign link is refused where others can write: mode 01777, mode 0777, or 0775 with a
    // foreign group. It is followed when its owner also owns the folder, or when the folder is
    // 0755 and ours, as nobody else could have planted it there. Our own link is followed even in
    // a sticky, world-writable folder.
    const struct Row {
        const char* name;
        mode_t mode;
        bool folderOwnedByOther;
        bool groupOfOther;
        bool linkOwnedByOther;
        bool followed;
    } rows[] = {
        {"sticky_world_writable_others_link", 01777, false, false, true, false},
        {"sticky_world_writable_own_link", 01777, false, false, false, true},
        {"world_writable_others_link", 0777, false, false, true, false},
        {"group_writable_others_group", 0775, false, true, true, false},
        {"folder_owners_link", 0755, true, false, true, true},
        {"closed_folder", 0755, false, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir shared, elsewhere;
        const std::string victim = elsewhere.file("victim.txt");
        std::ofstream(victim) << "mine";
        const std::string link = shared.file("grab.jpg");
        fs::create_symlink(victim, link);
        // lchown changes the link itself, where chown would change the victim file behind it. A
        // group of -1 leaves the group as it is.
        ASSERT_EQ(::lchown(link.c_str(), row.linkOwnedByOther ? other : 0, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(shared.path().c_str(), row.folderOwnedByOther ? other : 0,
                          row.groupOfOther ? otherGroup : ::getegid()),
                  0);
        // chmod sets the exact mode, sticky bit included, whatever the umask.
        ASSERT_EQ(::chmod(shared.path().c_str(), row.mode), 0);

        EXPECT_EQ(platform::MayFollowLink(link), row.followed);
        platform::FileReplacement out;
        // Cleared so that the EACCES checked below must come from BeginReplace and not from an
        // earlier call.
        errno = 0;
        const bool begun = platform::BeginReplace(link, &out);
        EXPECT_EQ(begun, row.followed);
        if (begun) {
            // The replacement aims at the file behind the link, so a finished write would keep the
            // link in place.
            EXPECT_EQ(out.target, victim);
            // Abandoning must also clear away anything begun beside the victim; the folder listing
            // below accepts victim.txt alone.
            platform::AbandonReplace(out);
        } else {
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(out.refusedLink, link);
        }
        // A refused link leaves everything as it was, the link included.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(NamesIn(elsewhere.path()), std::vector<std::string>{"victim.txt"});
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
        ::chmod(shared.path().c_str(), 0700);
    }
}

// Runs `body` in a child process whose address space is capped `headroom`
// bytes above what it uses now; the child's exit status, or -signal when
// a signal ended it (an abort).
int InChildWithLittleMemory(size_t headroom, const std::function<int()>& body)
{
    // The cap goes on a child because a lowered hard limit cannot be raised again without
    // privileges and would starve the tests that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        size_t used = 0;
        std::ifstream status("/proc/self/status");
        // A line such as "VmSize: 20480 kB" yields 20480 from the text after the seven characters
        // of the label, and the shift by 10 turns it into 20971520 bytes. stoull skips the blanks
        // and stops at the unit.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                used = std::stoull(line.substr(7)) << 10;
        // Soft and hard limit are the same. From here on the child leaves through _exit, which
        // skips the exit handlers and buffered output inherited from the parent; an escaped
        // exception becomes status 99.
        const rlimit cap{used + headroom, used + headroom};
        ::setrlimit(RLIMIT_AS, &cap);
        // Nothing may leave the child for the test runner's own code.
        try {
            ::_exit(body());
        } catch (...) {
            ::_exit(99);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An abort comes back as -6 (SIGABRT), which cannot be mistaken for one of the body's own
    // results, since exit statuses are not negative.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A file larger than the memory left: reading it is a failure to report
// (ENOMEM), never an abort.
TEST(RegularFile, MemoryTooShortForAFileIsAnError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation instead of throwing";
#endif
    TempDir dir;
    const std::string big = dir.file("big");
    {
        std::ofstream out(big);
    }
    // Extending the empty file makes it 64 MiB long without filling the disk, as the new part is a
    // hole.
    ASSERT_EQ(::truncate(big.c_str(), 64 << 20), 0);
    // With 16 MiB to spare the 64 MiB content cannot fit, while the 256 MiB limit allows it, so
    // memory is the one thing that can run out. The exit status tells the steps apart: 2 for a
    // failed open, 3 for a read that succeeded or gave the wrong error.
    EXPECT_EQ(InChildWithLittleMemory(16 << 20,
                                      [&] {
                                          std::string problem, bytes;
                                          int err = 0;
                                          platform::UniqueFd fd = platform::OpenRegularFile(big, 256 << 20, &problem);
                                          if (!fd)
                                              return 2;
                                          const bool read = platform::ReadBounded(fd.get(), 256 << 20, &bytes,
                                                                                  &problem, &err);
                                          return !read && err == ENOMEM && problem == "12: Cannot allocate memory"
                                                     ? 0
                                                     : 3;
                                      }),
              0);
}

class HostileFilesTest : public MainDialogFixture {
protected:
    void SetUp() override
    {
        MainDialogFixture::SetUp();
        dlg->m_lbLog->clear();
        // With upload alone switched on, the picture exists just as a temporary file, which is
        // what these tests look for afterwards.
        setup->working.saveFile = 0;
        setup->working.ftpUpload = 1;
        // An upload that cannot connect: nothing listens on port 1.
        setup->applied.upload.hostname = "127.0.0.1:1";
    }

    // Passes a plain grey frame straight to CopyBitmap, without arming a grab or going through
    // posted events.
    void Deliver(int width = 64, int height = 48)
    {
        std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(width) * height), 0x80);
        dlg->Camera().grabberCB.Width = width;
        dlg->Camera().grabberCB.Height = height;
        dlg->Camera().CopyBitmap(0.0, frame.data(), static_cast<long>(frame.size()));
        // The wait is bounded: an upload stuck on a fifo fails the test after 20 seconds instead
        // of blocking it for good.
        EXPECT_TRUE(dlg->Camera().WaitForUploadsIdle(std::chrono::seconds(20))) << "no upload hangs";
    }

    // Declaration order matters: the folders exist before the variables name them, and the
    // variables go first at the end. As members they are in place before SetUp runs.
    TempDir tmp, cache, files;
    ScopedEnv tmpEnv{"TMP", tmp.path()};
    ScopedEnv cacheEnv{"XDG_CACHE_HOME", cache.path()};
};

// The CA file and the private key are opened by the transfer library by
// name, blocking: each is checked first and a bad one is one line.
TEST_F(HostileFilesTest, CaFileAndKeyFileAreCheckedBeforeTheUpload)
{
    struct Row {
        const char* name;
        const char* security;
        // A pointer to member lets one loop fill either caFile or keyFile, depending on the row.
        std::string UploadSettings::*setting;
        const char* settingName;
        Kind kind;
        const char* problem;
    } const rows[] = {
        {"ca_fifo", "tls", &UploadSettings::caFile, "FTP/CAFile", Kind::Fifo, "not a regular file"},
        {"ca_zero", "tls", &UploadSettings::caFile, "FTP/CAFile", Kind::DevZero, "not a regular file"},
        {"key_fifo", "sftp", &UploadSettings::keyFile, "FTP/KeyFile", Kind::Fifo, "not a regular file"},
        {"key_zero", "sftp", &UploadSettings::keyFile, "FTP/KeyFile", Kind::DevZero, "not a regular file"},
        {"key_folder", "sftp", &UploadSettings::keyFile, "FTP/KeyFile", Kind::Folder, "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = files.file(row.name);
        Plant(path, row.kind);
        setup->applied.upload.SetTransport(row.security);
        // Both paths are cleared so that the previous row's bad file cannot cause the error
        // expected from this one.
        setup->applied.upload.caFile.clear();
        setup->applied.upload.keyFile.clear();
        setup->applied.upload.*row.setting = path;
        dlg->m_lbLog->clear();
        Deliver();
        // The exact list matters: one line naming the setting, the path and the problem, and no
        // second line from a connection attempt.
        EXPECT_EQ(LogLines(), QStringList{QString::fromStdString("ERROR : Couldn't create ftp internet connection ("
                                                                 + std::string(row.settingName) + " " + path + ": "
                                                                 + row.problem + ")")});
        EXPECT_TRUE(NamesIn(tmp.path()).empty()) << "the picture to upload is removed";
    }
}

// Upload only with $TMP full: the picture goes to the cache folder and the
// upload runs (here: to a server that is not there).
TEST_F(HostileFilesTest, UploadOnlyWithAFullTmpWritesWhereItFits)
{
    SmallTmpfs full(64 << 10);
    ASSERT_TRUE(full.ok()) << full.error();
    // The filler is as large as the whole file system, so no room is left for the picture; the
    // stream's own result does not matter.
    std::ofstream(full.file("filler"), std::ios::binary) << std::string(64 << 10, 'x');
    // Replaces the fixture's TMP until the end of this test; declared after the small disk, it is
    // undone before that disk goes.
    ScopedEnv fullTmp("TMP", full.path());
    Deliver(320, 240);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1);
    // Getting as far as the connection error shows that the picture was written somewhere; without
    // room for it, the line would be about the JPEG instead.
    EXPECT_TRUE(lines[0].startsWith("ERROR : Couldn't create ftp internet connection")) << lines[0].toStdString();
    EXPECT_EQ(NamesIn(full.path()), std::vector<std::string>{"filler"});
    EXPECT_TRUE(NamesIn(cache.file("vornetcam")).empty()) << "removed after the upload";
}

// ------------------------------------------------------------ debris

void Age(const std::string& path, time_t seconds)
{
    // Entry 0 is the access time and entry 1 the modification time. lutimes sets them on a link
    // itself, where utimes would age the file it points to.
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_usec = times[1].tv_usec = 0;
    ::lutimes(path.c_str(), times);
}

TEST_F(HostileFilesTest, StaleTemporaryFilesOfOurOwnPatternsGoAtStart)
{
    const std::string pictures = files.file("www");
    fs::create_directories(pictures + "/grab.jpg.Archive");
    const std::string settings = platform::ProfileFolder();
    fs::create_directories(settings);
    // Nine rows are marked as removed, the number expected below. The near misses stay although
    // they are old: "vcgAb12" has four characters after the prefix where the removed ones have
    // six, and "vornetcam.ini.bad" has three after the last dot. Finished pictures, archive copies
    // and the settings file stay as well.
    struct Row {
        std::string path;
        bool old;
        bool removed;
    } const rows[] = {
        {tmp.file("vcgAb12Cd"), true, true},
        {tmp.file("vcgAb12Ce"), false, false},        // fresh: may be another program's
        {tmp.file("vcgAb12"), true, false},           // not our pattern
        {tmp.file("other.jpg"), true, false},
        {cache.file("vornetcam/vcgQwErTy"), true, true},
        {settings + "/vcgQwErTy", true, true},
        {settings + "/vornetcam.ini.x1Y2z3", true, true},
        {settings + "/vornetcam.ini", true, false},
        {settings + "/vornetcam.ini.bad", true, false},
        {settings + "/secret.key.Zz9Zz9", true, true},
        {pictures + "/.vcg-aaaaaa", true, true},
        {pictures + "/.vcgbbbbbb", true, true},
        {pictures + "/.vcg-link-123-4", true, true},
        {pictures + "/grab.jpg", true, false},
        {pictures + "/grab.jpg.Archive/.vcg-cccccc", true, true},
        {pictures + "/grab.jpg.Archive/20200101-000000.jpg", true, false},
    };
    // Needed before the loop, as an ofstream does not create missing folders and would fail
    // without a word.
    fs::create_directories(cache.file("vornetcam"));
    for (const Row& row : rows) {
        std::ofstream(row.path) << "x";
        if (row.old)
            Age(row.path, 3600);
    }
    // Only regular files: a link of that name pointing elsewhere stays.
    fs::create_symlink(pictures + "/grab.jpg", tmp.file("vcgLnK123"));
    Age(tmp.file("vcgLnK123"), 3600);

    // The cutoff is ten minutes ago: files aged by 3600 seconds fall before it, and the one just
    // written does not.
    EXPECT_EQ(RemoveStaleTemporaryFiles(pictures + "/grab.jpg", time(nullptr) - 600), 9);
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(row.path), !row.removed) << row.path;
    EXPECT_TRUE(fs::is_symlink(tmp.file("vcgLnK123")));
}

} // namespace

// Under umask 000 the folders made for the settings and the cache, and
// their missing parents, are still private: nobody else may plant files
// in them.
TEST(TemporaryFolder, FoldersWeMakeArePrivateWhateverTheUmask)
{
    TempDir root;
    // This folder does not exist yet, so the code under test has to create it along with
    // everything below it.
    const std::string home = root.file("home");
    ScopedEnv homeEnv("HOME", home);
    ScopedEnv config("XDG_CONFIG_HOME", root.file("deep/er/config"));
    // The guard remembers the outer value, and the unsetenv after it makes the variable truly
    // absent, so the cache path falls back to .cache under HOME.
    ScopedEnv cache("XDG_CACHE_HOME", "");
    ::unsetenv("XDG_CACHE_HOME");
    platform::SetRegistryKey("Vornet Technologies", "");
    // The umask belongs to the whole process, so the results are stored first and the ASSERTs come
    // after it is put back; an early return in between would leave it at 0 for later tests.
    const mode_t old = ::umask(0);
    std::string folder, problem;
    const bool prepared = platform::PrepareSettingsFolders(&folder, &problem);
    const std::vector<std::string> temporary = TemporaryFolders();
    ::umask(old);
    ASSERT_TRUE(prepared) << folder << ": " << problem;
    ASSERT_EQ(temporary.at(1), home + "/.cache/vornetcam");
    // Lists the parents made on the way too, such as deep and deep/er: a writable parent would let
    // others swap the private folder below it.
    for (const std::string& dir : {root.file("deep"), root.file("deep/er"), root.file("deep/er/config"),
                                   platform::SettingsRoot(), home, home + "/.cache", home + "/.cache/vornetcam"}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        // The mask 07777 also covers the setuid, setgid and sticky bits, so none of those may be
        // set either.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
}

TEST(TemporaryFolder, TmpdirFirstThenTmpThenSlashTmp)
{
    struct Row {
        const char* tmpdir;  // null: unset
        const char* tmp;
        const char* expected;
    };
    // An empty TMPDIR counts as unset, so the second row falls through to TMP. Trailing slashes
    // are dropped, one or several: "/srv/b/" gives "/srv/b" and "/srv/a//" gives "/srv/a".
    const Row rows[] = {
        {"/srv/a", "/srv/b", "/srv/a"}, {"", "/srv/b", "/srv/b"}, {nullptr, "/srv/b/", "/srv/b"},
        {nullptr, nullptr, "/tmp"},     {"/srv/a//", nullptr, "/srv/a"},
    };
    for (const Row& row : rows) {
        // The guards are set up even for a null entry, with an empty value, and the variable is
        // unset afterwards; that way each round ends with the outer values restored.
        ScopedEnv tmpdir("TMPDIR", row.tmpdir ? row.tmpdir : "");
        ScopedEnv tmp("TMP", row.tmp ? row.tmp : "");
        if (!row.tmpdir)
            unsetenv("TMPDIR");
        if (!row.tmp)
            unsetenv("TMP");
        EXPECT_EQ(TmpFolder(), row.expected) << (row.tmpdir ? row.tmpdir : "-") << " " << (row.tmp ? row.tmp : "-");
    }
}
