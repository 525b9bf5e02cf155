// The files a delivery publishes, in the set-ups people use: an archive
// folder served to others, a local file that is a symlink into another
// folder, a shared folder where only the file is writable, a second file
// system, a full disk.
#include "common/MainDialogFixture.h"
#include "common/SmallTmpfs.h"
#include "output/ArchiveCopies.h"
#include "output/UploadQueue.h"

#include <QImage>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct stat Lstat(const std::string& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st;
}

bool IsJpeg(const std::string& data)
{
    return data.size() > 4 && data.compare(0, 2, "\xFF\xD8") == 0 && data.compare(data.size() - 2, 2, "\xFF\xD9") == 0;
}

// A frame that differs with `seed`, so consecutive grabs give different JPEGs.
std::vector<uint8_t> Frame(int width, int height, int seed)
{
    std::vector<uint8_t> f(static_cast<size_t>(FrameStride(width) * height));
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
    return f;
}

class PublishedFilesTest : public MainDialogFixture {
protected:
    void SetUp() override
    {
        MainDialogFixture::SetUp();
        dlg->m_lbLog->clear();
        setup->working.ftpUpload = 0;
        setup->working.saveFile = 1;
        setup->applied.fileArchive = 1;
        Use(dir.file("grab.jpg"));
    }

    void Use(const std::string& localFile)
    {
        localPath = localFile;
        setup->working.localFilename = localFile;
    }

    void Deliver(int seed = 0, int width = 64, int height = 48)
    {
        std::vector<uint8_t> frame = Frame(width, height, seed);
        dlg->Camera().grabberCB.Width = width;
        dlg->Camera().grabberCB.Height = height;
        dlg->Camera().CopyBitmap(0.0, frame.data(), static_cast<long>(frame.size()));
        EXPECT_TRUE(dlg->Camera().WaitForUploadsIdle());
        EXPECT_TRUE(dlg->Camera().WaitForArchiveIdle());
    }

    std::string Archive() const { return ArchiveFolder(localPath); }
    // The one archive copy (fails the test when there is not exactly one).
    std::string OnlyCopy() const
    {
        const auto names = NamesIn(Archive());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : Archive() + "/" + names.front();
    }

    TempDir dir;
    std::string localPath;
};

// ------------------------------------------------------------ modes and links

// The published files are 0644 whatever the umask: the mode is set on each
// file after it is created, and a set mode is not subject to the umask (which
// applies only at creation). A new archive folder is 0755 likewise.
TEST_F(PublishedFilesTest, LocalFileAndArchiveCopyAre0644AndTheCopyIsALink)
{
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(Archive());
        const mode_t old = ::umask(mask);
        Deliver(1);
        ::umask(old);

        EXPECT_EQ(Lstat(localPath).st_mode & 07777, 0644u);
        EXPECT_EQ(Lstat(Archive()).st_mode & 07777, 0755u);
        const std::string copy = OnlyCopy();
        EXPECT_EQ(Lstat(copy).st_mode & 07777, 0644u);
        EXPECT_EQ(Lstat(copy).st_ino, Lstat(localPath).st_ino) << "a hard link to the finished file";
        EXPECT_EQ(LogLines().size(), 1);
        EXPECT_TRUE(LogLines().last().endsWith(" : Saved file successfully"));
        dlg->m_lbLog->clear();
    }

    // The next grab replaces the local file by a rename: the copy keeps its grab.
    const std::string copy = OnlyCopy();
    const std::string first = ReadFile(copy);
    fs::rename(copy, Archive() + "/20000101-000000.jpg");
    Deliver(2);
    EXPECT_EQ(ReadFile(Archive() + "/20000101-000000.jpg"), first);
    EXPECT_NE(ReadFile(localPath), first);
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"grab.jpg", "grab.jpg.Archive"})) << "no leftovers";
}

TEST_F(PublishedFilesTest, ArchiveOnAnotherFileSystemGetsACopy)
{
    SmallTmpfs other(4 << 20);
    ASSERT_TRUE(other.ok()) << other.error();
    fs::create_directory_symlink(other.path(), Archive());

    Deliver(1);
    const std::string copy = OnlyCopy();
    const struct stat st = Lstat(copy);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile(copy), ReadFile(localPath));
    Deliver(2); // perhaps the same second: a copy of its own all the same
    EXPECT_EQ(NamesIn(Archive()).size(), 2u);
    EXPECT_EQ(LogLines().size(), 2);
    for (const QString& line : LogLines())
        EXPECT_TRUE(line.endsWith(" : Saved file successfully")) << line.toStdString();
}

// After each new copy the archive is brought within its limits: copies older
// than ArchiveDays go, then the oldest until ArchiveMaxMB holds.
TEST_F(PublishedFilesTest, EachNewCopyKeepsTheArchiveWithinItsLimits)
{
    fs::create_directory(Archive());
    const time_t now = time(nullptr);
    auto nameAgo = [&](time_t ago) {
        const time_t t = now - ago;
        struct tm local{};
        localtime_r(&t, &local);
        char name[32];
        strftime(name, sizeof name, "%Y%m%d-%H%M%S.jpg", &local);
        return std::string(name);
    };
    const std::string week = nameAgo(7 * 86400), hour = nameAgo(3600), minute = nameAgo(60);
    for (const auto& n : {week, hour, minute})
        WriteFile(Archive() + "/" + n, std::string(600 << 10, 'j'));

    setup->applied.archiveDays = 2;
    Deliver(1);
    auto names = NamesIn(Archive());
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), week), 0);

    setup->applied.archiveMaxMB = 1;
    Deliver(2);
    names = NamesIn(Archive());
    EXPECT_EQ(std::count(names.begin(), names.end(), hour), 0) << "the oldest goes first";
    EXPECT_EQ(std::count(names.begin(), names.end(), minute), 1);
    EXPECT_EQ(LogLines().size(), 2);
}

// ------------------------------------------------------------ symlinks

// `~/grab.jpg` → a web server's folder: the link stays and its final target
// is replaced, atomically, in the target's own folder.
TEST_F(PublishedFilesTest, SymlinkedLocalFileIsWrittenThroughTheLink)
{
    const std::string web = dir.file("www");
    fs::create_directory(web);
    struct Row {
        const char* name;
        std::string linkText; // what the link says
        bool targetExists;
    } rows[] = {
        {"absolute", web + "/cam.jpg", true},
        {"relative", "www/cam.jpg", true},
        {"not yet there", "www/cam.jpg", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Archive());
        fs::remove(localPath);
        fs::remove(web + "/cam.jpg");
        if (row.targetExists)
            WriteFile(web + "/cam.jpg", "previous picture");
        fs::create_symlink(row.linkText, localPath);

        // A reader that opened the target before the grab keeps reading the
        // whole previous picture: the target was replaced, not rewritten.
        const int reader = ::open((web + "/cam.jpg").c_str(), O_RDONLY | O_CLOEXEC);
        Deliver(3);
        if (reader >= 0) {
            char buf[64] = {};
            EXPECT_EQ(::pread(reader, buf, sizeof buf, 0), 16);
            EXPECT_EQ(std::string(buf), "previous picture");
            ::close(reader);
        }

        EXPECT_TRUE(fs::is_symlink(localPath));
        EXPECT_EQ(fs::read_symlink(localPath).string(), row.linkText);
        const std::string jpeg = ReadFile(web + "/cam.jpg");
        EXPECT_TRUE(IsJpeg(jpeg));
        EXPECT_EQ(Lstat(web + "/cam.jpg").st_mode & 07777, 0644u);
        EXPECT_EQ(NamesIn(web), std::vector<std::string>{"cam.jpg"}) << "no temporary file left";
        // The archive sits beside the link and holds the picture itself.
        const std::string copy = OnlyCopy();
        EXPECT_TRUE(S_ISREG(Lstat(copy).st_mode));
        EXPECT_EQ(ReadFile(copy), jpeg);
        ASSERT_FALSE(LogLines().isEmpty());
        EXPECT_TRUE(LogLines().last().endsWith(" : Saved file successfully"));
    }
}

TEST_F(PublishedFilesTest, ChainOfSymlinksIsFollowedAndALoopFails)
{
    fs::create_directory(dir.file("a"));
    fs::create_directory(dir.file("b"));
    // Relative links count from their own folder: a/hop.jpg → b/final.jpg →
    // a/hop.jpg, a loop.
    fs::create_symlink("../b/final.jpg", dir.file("a/hop.jpg"));
    fs::create_symlink("../a/hop.jpg", dir.file("b/final.jpg"));
    Use(dir.file("a/hop.jpg"));
    setup->applied.fileArchive = 0;
    Deliver();
    EXPECT_EQ(LogLines(), QStringList{"ERROR : Couldn't create JPEG (40: Too many levels of symbolic links)"});
    EXPECT_TRUE(fs::is_symlink(dir.file("b/final.jpg"))) << "no link of the loop is replaced";

    fs::remove(dir.file("b/final.jpg"));
    fs::create_symlink("../final.jpg", dir.file("b/final.jpg"));
    fs::create_symlink("a/hop.jpg", dir.file("grab.jpg"));
    Use(dir.file("grab.jpg"));
    dlg->m_lbLog->clear();
    Deliver();
    EXPECT_TRUE(LogLines().last().endsWith(" : Saved file successfully"));
    EXPECT_TRUE(IsJpeg(ReadFile(dir.file("final.jpg"))));
    EXPECT_TRUE(fs::is_symlink(dir.file("grab.jpg")));
    EXPECT_TRUE(fs::is_symlink(dir.file("a/hop.jpg")));
    EXPECT_TRUE(fs::is_symlink(dir.file("b/final.jpg")));
}

// ------------------------------------------------------------ shared folder

// Runs `body` in a child process as the unprivileged user `nobody` (root
// ignores file modes); the child's exit status is the result.
int AsNobody(const std::function<int()>& body)
{
    const passwd* pw = ::getpwnam("nobody");
    if (!pw)
        return 200;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(201);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 202;
}

// A shared folder where only the file was made writable: the grab is written
// into the file itself (and its archive copy is a real copy, since the file
// changes in place with the next grab). A file that is not writable either
// still fails as before.
TEST_F(PublishedFilesTest, WritableFileInAFolderTheUserCannotWriteIsWrittenInPlace)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    Use(shared + "/grab.jpg");
    WriteFile(localPath, "previous picture");
    ::chmod(localPath.c_str(), 0666);
    fs::create_directory(Archive());
    ::chmod(Archive().c_str(), 0777);
    WriteFile(shared + "/locked.jpg", "locked");
    ::chmod((shared + "/locked.jpg").c_str(), 0644);

    const int result = AsNobody([&] {
        Deliver(4);
        const std::string first = ReadFile(localPath);
        const QStringList lines = LogLines();
        if (!IsJpeg(first) || lines.size() != 1 || !lines[0].endsWith(" : Saved file successfully"))
            return 1;
        const auto copies = NamesIn(Archive());
        if (copies.size() != 1 || ReadFile(Archive() + "/" + copies[0]) != first)
            return 2;
        if (Lstat(Archive() + "/" + copies[0]).st_ino == Lstat(localPath).st_ino)
            return 3; // a link would change with the next grab
        fs::rename(Archive() + "/" + copies[0], Archive() + "/20000101-000000.jpg");
        Deliver(5);
        if (ReadFile(Archive() + "/20000101-000000.jpg") != first || ReadFile(localPath) == first)
            return 4;
        if (NamesIn(shared) != std::vector<std::string>{"grab.jpg", "grab.jpg.Archive", "locked.jpg"})
            return 5; // nothing could be created there, nothing was

        dlg->m_lbLog->clear();
        setup->working.localFilename = shared + "/locked.jpg";
        Deliver(6);
        if (LogLines() != QStringList{"ERROR : Couldn't create JPEG (13: Permission denied)"} || ReadFile(shared + "/locked.jpg") != "locked")
            return 6;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Lstat(localPath).st_uid, 0u) << "still the owner's file";
}

// ------------------------------------------------------------ full disk

class FullDiskTest : public PublishedFilesTest {
protected:
    // The one archive copy in `names` that is not one of `old`.
    std::string OnlyNewCopy(const std::vector<std::string>& names, const std::vector<std::string>& old) const
    {
        std::vector<std::string> fresh;
        for (const auto& n : names)
            if (IsArchiveName(n) && std::find(old.begin(), old.end(), n) == old.end())
                fresh.push_back(n);
        EXPECT_EQ(fresh.size(), 1u);
        return fresh.empty() ? std::string() : Archive() + "/" + fresh.front();
    }

    // Fills the file system of `folder` up to the last few bytes.
    static void Fill(const std::string& folder)
    {
        std::ofstream out(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
    }
};

// The archive copy fails (a copy, the archive being on another file system
// that is full): an ERROR line with the errno, nothing partial left, and the
// save not reported as a success. With a cap on the archive, the oldest
// copies make room and the copy is tried once more.
TEST_F(FullDiskTest, FailedArchiveCopyIsAnErrorAndACappedArchiveMakesRoom)
{
    SmallTmpfs small(256 << 10);
    ASSERT_TRUE(small.ok()) << small.error();
    fs::create_directory_symlink(small.path(), Archive());
    const std::vector<std::string> old = {"20200101-000000.jpg", "20200101-000001.jpg", "20200101-000002.jpg"};
    for (const auto& name : old)
        WriteFile(small.file(name), std::string(40 << 10, 'j'));
    Fill(small.path());
    const std::vector<std::string> full = NamesIn(small.path());

    Deliver(7, 320, 240);
    EXPECT_EQ(LogLines(), QStringList{"ERROR : Couldn't create archive copy (28: No space left on device)"});
    EXPECT_TRUE(IsJpeg(ReadFile(localPath))) << "the local file itself is saved";
    EXPECT_EQ(NamesIn(small.path()), full);

    // With an upload, the upload still runs and logs its own outcome.
    setup->working.ftpUpload = 1;
    setup->applied.upload.hostname = "127.0.0.1:1";
    dlg->m_lbLog->clear();
    Deliver(8, 320, 240);
    ASSERT_EQ(LogLines().size(), 2);
    EXPECT_EQ(LogLines()[0], "ERROR : Couldn't create archive copy (28: No space left on device)");
    EXPECT_TRUE(LogLines()[1].startsWith("ERROR : Couldn't create ftp internet connection"));
    EXPECT_EQ(NamesIn(small.path()), full);

    setup->working.ftpUpload = 0;
    setup->applied.archiveMaxMB = 100;
    dlg->m_lbLog->clear();
    Deliver(9, 320, 240);
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" : Saved file successfully")) << LogLines()[0].toStdString();
    const auto names = NamesIn(small.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), old[0]), 0) << "the oldest copy made room";
    EXPECT_EQ(std::count(names.begin(), names.end(), "filler"), 1) << "not an archive copy: kept";
    EXPECT_EQ(std::count(names.begin(), names.end(), old[2]), 1) << "only as many as needed";
    EXPECT_EQ(ReadFile(OnlyNewCopy(names, old)), ReadFile(localPath));
}

// The save itself meets a full disk: with a capped archive on that disk the
// oldest copies make room and the save is tried once more; without a cap
// nothing is removed and the previous picture stays.
TEST_F(FullDiskTest, CappedArchiveMakesRoomForTheSave)
{
    SmallTmpfs small(512 << 10);
    ASSERT_TRUE(small.ok()) << small.error();
    Use(small.file("grab.jpg"));
    fs::create_directory(Archive());
    for (int i = 0; i < 6; ++i)
        WriteFile(Archive() + "/20200101-00000" + std::to_string(i) + ".jpg", std::string(40 << 10, 'j'));
    WriteFile(Archive() + "/notes.txt", "mine");
    Deliver(1, 320, 240);
    const std::string previous = ReadFile(localPath);
    ASSERT_TRUE(IsJpeg(previous));
    Fill(small.path());
    const std::vector<std::string> full = NamesIn(Archive());

    dlg->m_lbLog->clear();
    Deliver(2, 320, 240);
    EXPECT_EQ(LogLines(), QStringList{"ERROR : Couldn't create JPEG (28: No space left on device)"});
    EXPECT_EQ(ReadFile(localPath), previous);
    EXPECT_EQ(NamesIn(Archive()), full);
    EXPECT_EQ(NamesIn(small.path()), (std::vector<std::string>{"filler", "grab.jpg", "grab.jpg.Archive"}));

    setup->applied.archiveMaxMB = 1;
    dlg->m_lbLog->clear();
    Deliver(3, 320, 240);
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" : Saved file successfully")) << LogLines()[0].toStdString();
    EXPECT_NE(ReadFile(localPath), previous);
    const auto names = NamesIn(Archive());
    EXPECT_EQ(std::count(names.begin(), names.end(), "20200101-000000.jpg"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "20200101-000005.jpg"), 1) << "only as many as needed";
}

} // namespace
