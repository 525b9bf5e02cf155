/*
 * Hands synthetic camera frames to the main dialog's camera and checks what comes out: the JPEG on
 * disk, the archive copies, the log lines and the picture in the grab pane. Deliver passes a frame
 * in through BufferCB, has the main thread handle the events this posts, and waits for uploads to
 * end before a test looks at files or log. All tests but the last share a fixture that points TMP
 * and the output path at temporary folders and starts with saving, uploading and archiving off, so
 * each test switches on what it needs. The last test calls WriteJpegFile directly.
 */
#include "common/MainDialogFixture.h"
#include "output/UploadQueue.h"
#include "output/WriteJpegFile.h"

#include <QImage>
#include <QRegularExpression>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A bottom-up BGR frame: top row red, the rest green on the left half and
// blue on the right half, rows padded to 4 bytes.
std::vector<uint8_t> TestFrame(int width, int height)
{
    const long stride = FrameStride(width);
    std::vector<uint8_t> f(static_cast<size_t>(stride * height), 0xEE); // filler bytes stay visible
    for (int y = 0; y < height; ++y) {          // y = 0 is the bottom row
        // The red band is four rows thick: at height 40 it is y = 36 to 39, the last rows in
        // memory and the first four of the upright picture.
        const bool top = y >= height - 4;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &f[static_cast<size_t>(y * stride + x * 3)];
            if (top) {
                // Bytes are in blue, green, red order, so p[2] = 255 is red; a reader that swaps
                // the channels would show this band blue.
                p[0] = 0, p[1] = 0, p[2] = 255;
            } else if (x < width / 2) {
                p[0] = 0, p[1] = 255, p[2] = 0;
            } else {
                p[0] = 255, p[1] = 0, p[2] = 0;
            }
        }
    }
    return f;
}

// The fixed seed gives the same bytes for the same size on each call. Noise compresses badly, so
// its JPEG is large, which the file size limit test relies on.
std::vector<uint8_t> NoiseFrame(int width, int height)
{
    std::vector<uint8_t> f(static_cast<size_t>(FrameStride(width) * height));
    std::mt19937 rng(42);
    for (auto& b : f)
        b = static_cast<uint8_t>(rng());
    return f;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeliveryTest : public MainDialogFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it provides the dlg and setup that the lines below change.
        MainDialogFixture::SetUp();
        // An unset TMP leaves oldTmp empty, which tells TearDown to unset the variable again
        // instead of restoring it.
        const char* old = getenv("TMP");
        if (old)
            oldTmp = old;
        setenv("TMP", tmpDir.path().c_str(), 1);
        // Lines logged while the dialog started would spoil the tests that expect an exact number
        // of lines.
        dlg->m_lbLog->clear();
        setup->working.ftpUpload = 0;
        setup->working.saveFile = 0;
        setup->applied.fileArchive = 0;
        // An upload that cannot connect: nothing listens on port 1.
        setup->applied.upload.hostname = "127.0.0.1:1";
        localPath = outDir.file("grab.jpg");
        setup->working.localFilename = localPath;
    }
    void TearDown() override
    {
        if (oldTmp.empty())
            unsetenv("TMP");
        else
            setenv("TMP", oldTmp.c_str(), 1);
        MainDialogFixture::TearDown();
    }

    // Hands a frame over as the streaming thread does and lets the main
    // thread deliver it.
    void Deliver(const std::vector<uint8_t>& frame, int width, int height)
    {
        // The size has to be in place before the frame arrives, because BufferCB receives just a
        // pointer and a byte count.
        dlg->Camera().grabberCB.Width = width;
        dlg->Camera().grabberCB.Height = height;
        dlg->Camera().grabberCB.bGrabArmed = true;
        dlg->Camera().grabberCB.BufferCB(0.0, frame.data(), static_cast<long>(frame.size()));
        // Runs what the callback posted to the camera right here, so the test needs no running
        // event loop.
        QCoreApplication::sendPostedEvents(&dlg->Camera());
        EXPECT_TRUE(dlg->Camera().WaitForUploadsIdle());
    }

    // Counts the folder's own regular files without descending, so grab.jpg beside
    // grab.jpg.Archive counts as 1. A missing folder makes the iterator throw; check that it
    // exists first.
    static int CountFiles(const std::string& dir)
    {
        int n = 0;
        for (auto& e : fs::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    }

    TempDir tmpDir, outDir;
    std::string oldTmp, localPath;
};

struct OutcomeCase {
    const char* name;
    bool save, ftp, archive;
    int quality;
    // Empty clears the output path; Unwritable puts a regular file where the path needs a folder.
    enum { Good, Empty, Unwritable } path;
    bool expectLocal;
    int expectArchives;
    const char* expectLog; // regular expression for the only log line; "" = no line; nullptr = not checked
};

// DeliveryTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class DeliveryOutcomeTest : public DeliveryTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DeliveryOutcomeTest, WritesWhatIsAskedAndLogsTheOutcome)
{
    const OutcomeCase& c = GetParam();
    setup->working.saveFile = c.save;
    setup->working.ftpUpload = c.ftp;
    setup->applied.fileArchive = c.archive;
    setup->applied.jpegQuality = c.quality;
    // localPath changes together with the setting, because the checks after the delivery look at
    // localPath.
    if (c.path == OutcomeCase::Empty)
        setup->working.localFilename = localPath = "";
    // A path below a regular file fails with ENOTDIR (20) even for root, whom folder permissions
    // would not stop.
    if (c.path == OutcomeCase::Unwritable) {
        std::ofstream(outDir.file("afile")) << "x";
        setup->working.localFilename = localPath = outDir.file("afile/grab.jpg");
    }

    Deliver(TestFrame(64, 48), 64, 48);

    // Holds for the failing rows too: the frame counts as taken and its header is filled in
    // whether or not a file could be written.
    EXPECT_TRUE(dlg->Camera().grabberCB.bSnapped);
    EXPECT_EQ(dlg->Camera().grabberCB.cb.bmiHeader.biWidth, 64);
    EXPECT_EQ(dlg->Camera().grabberCB.cb.bmiHeader.biHeight, 48);
    EXPECT_EQ(dlg->Camera().grabberCB.cb.bmiHeader.biBitCount, 24);
    EXPECT_EQ(!localPath.empty() && fs::is_regular_file(localPath), c.expectLocal);
    if (c.expectLocal) {
        struct stat st{};
        ASSERT_EQ(stat(localPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        QImage img(QString::fromStdString(localPath));
        EXPECT_EQ(img.size(), QSize(64, 48));
    }
    const std::string archive = localPath + ".Archive";
    // The folder is absent in the rows that archive nothing, and CountFiles would throw on it.
    int archives = fs::is_directory(archive) ? CountFiles(archive) : 0;
    EXPECT_EQ(archives, c.expectArchives);
    if (archives) {
        // No "-1" suffix is allowed here: one grab into a fresh folder cannot meet a name already
        // taken.
        for (auto& e : fs::directory_iterator(archive))
            EXPECT_TRUE(QRegularExpression("^\\d{8}-\\d{6}\\.jpg$").match(QString::fromStdString(e.path().filename().string())).hasMatch());
    }
    EXPECT_EQ(CountFiles(tmpDir.path()), 0) << "a temporary upload file is always removed";
    if (c.expectLog) {
        QStringList lines = LogLines();
        if (*c.expectLog == '\0') {
            EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
        } else {
            // Must be an ASSERT, since first() on an empty list below would be undefined.
            ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
            EXPECT_TRUE(QRegularExpression(c.expectLog).match(lines.first()).hasMatch()) << lines.first().toStdString();
        }
    }
    // The folder holds nothing but the result: no half-written leftovers.
    if (c.path == OutcomeCase::Good) {
        // Limited to the Good path because the Unwritable rows leave their own "afile" in this
        // folder.
        EXPECT_EQ(CountFiles(outDir.path()), c.expectLocal ? 1 : 0);
    }
}

// Quality is tried on both sides of its range: 101 and -1 are refused with EINVAL (22), while 0 is
// accepted and saved. An archive copy appears just where a save succeeds, so archive_without_save
// and unwritable_folder both expect 0 copies. The -1 row asks for an upload without a save, which
// shows that the temporary picture is encoded under the same check.
INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryOutcomeTest,
    ::testing::Values(
        OutcomeCase{"save_only", true, false, false, 40, OutcomeCase::Good, true, 0,
                    "^\\d\\d:\\d\\d:\\d\\d : Saved file successfully$"},
        OutcomeCase{"save_with_archive", true, false, true, 40, OutcomeCase::Good, true, 1,
                    "^\\d\\d:\\d\\d:\\d\\d : Saved file successfully$"},
        OutcomeCase{"archive_without_save", false, false, true, 40, OutcomeCase::Good, false, 0, ""},
        OutcomeCase{"neither", false, false, false, 40, OutcomeCase::Good, false, 0, ""},
        // The upload's own lines are checked with the FTP client; here only
        // that the save is never logged when an upload follows.
        OutcomeCase{"ftp_only_temp_file", false, true, false, 40, OutcomeCase::Good, false, 0, nullptr},
        OutcomeCase{"save_and_ftp", true, true, true, 40, OutcomeCase::Good, true, 1, nullptr},
        OutcomeCase{"quality_101", true, false, false, 101, OutcomeCase::Good, false, 0,
                    "^ERROR : Couldn't create JPEG \\(22: Invalid argument\\)$"},
        OutcomeCase{"quality_minus_1", false, true, false, -1, OutcomeCase::Good, false, 0,
                    "^ERROR : Couldn't create JPEG \\(22: Invalid argument\\)$"},
        OutcomeCase{"quality_0", true, false, false, 0, OutcomeCase::Good, true, 0,
                    "Saved file successfully$"},
        OutcomeCase{"empty_path", true, false, false, 40, OutcomeCase::Empty, false, 0,
                    "^ERROR : Couldn't create JPEG \\(22: Invalid argument\\)$"},
        OutcomeCase{"unwritable_folder", true, false, true, 40, OutcomeCase::Unwritable, false, 0,
                    "^ERROR : Couldn't create JPEG \\(20: Not a directory\\)$"}),
    [](const auto& info) { return std::string(info.param.name); });

// The upload fails to connect here, and even then no line may claim the save.
TEST_F(DeliveryTest, SaveAndUploadNeverLogsTheSave)
{
    setup->working.saveFile = 1;
    setup->working.ftpUpload = 1;
    Deliver(TestFrame(32, 32), 32, 32);
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.contains("Saved file")) << line.toStdString();
}

TEST_F(DeliveryTest, JpegShowsTheFrameUprightUnswappedWithPaddedRows)
{
    setup->working.saveFile = 1;
    setup->applied.jpegQuality = 90;
    // Four widths for the four possible paddings: 162 × 3 = 486 bytes needs 2 more, 161 gives 483
    // and needs 1, 160 gives 480 and needs none, 3 gives 9 and needs 3. A wrong stride would shear
    // the picture or let the 0xEE filler in.
    for (int width : {162, 161, 160, 3}) {
        const int height = 40;
        Deliver(TestFrame(width, height), width, height);
        QImage img(QString::fromStdString(localPath));
        ASSERT_EQ(img.size(), QSize(width, height)) << width;
        // JPEG is lossy, so each channel may be off by up to 47; a swapped or misplaced colour is
        // off by about 255.
        auto near = [](QRgb c, int r, int g, int b) {
            return std::abs(qRed(c) - r) < 48 && std::abs(qGreen(c) - g) < 48 && std::abs(qBlue(c) - b) < 48;
        };
        EXPECT_TRUE(near(img.pixel(width / 2, 0), 255, 0, 0)) << "top row on top, red stays red, width " << width;
        // At width 3 the sample points fall in the wrong halves: column 2 is already blue and
        // column width - 3 = 0 is green.
        if (width >= 16) {
            EXPECT_TRUE(near(img.pixel(2, height / 2), 0, 255, 0)) << width;
            EXPECT_TRUE(near(img.pixel(width - 3, height - 1), 0, 0, 255)) << width;
        }
    }
}

// A camera frame ten times the pane's size each way: each pane pixel is the
// average of its 10 × 10 block, top row on top.
TEST_F(DeliveryTest, GrabPaneShowsTheAverageOfEachBlockOfALargeFrame)
{
    const QSize pane = dlg->m_grabPane->size();
    const int w = pane.width() * 10, h = pane.height() * 10;
    const long stride = FrameStride(w);
    std::vector<uint8_t> frame(static_cast<size_t>(stride * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &frame[static_cast<size_t>(y * stride + x * 3)];
            p[0] = (x % 10) < 5 ? 0 : 200;                       // blue averages 100
            // Reads as (x / 10) % 2: columns 0 to 9 give 10, columns 10 to 19 give 250, so
            // neighbouring pane pixels must differ.
            p[1] = static_cast<uint8_t>(x / 10 % 2 ? 250 : 10);  // green alternates per block
            p[2] = y >= h - 10 ? 255 : ((y % 10) == 0 ? 190 : 0); // red: 255 in the top block row, else 19
        }
    Deliver(frame, w, h);
    const QImage shown = dlg->m_grabPane->grab().toImage();
    // The averages are whole numbers, so exact colours can be compared. Red below the top row is
    // one line of 190 in ten, 190 / 10 = 19; picking single pixels instead of averaging would give
    // 0 or 190, and 0 or 200 for blue.
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(255, 10, 100));
    EXPECT_EQ(shown.pixelColor(1, 0), QColor(255, 250, 100));
    EXPECT_EQ(shown.pixelColor(0, 1), QColor(19, 10, 100));
    // The far corner shows that the last block is reached. Its green is 250 because the last
    // column's index is odd, which needs a pane of even width.
    EXPECT_EQ(shown.pixelColor(pane.width() - 1, pane.height() - 1), QColor(19, 250, 100));
}

// Two grabs within one second: the second copy takes the next number, and
// neither replaces the other.
TEST_F(DeliveryTest, ArchiveNamesComeFromTheLocalTimeAndNeverReplaceAnother)
{
    setup->working.saveFile = 1;
    setup->applied.fileArchive = 1;
    // The clock is read before and after, and names for each second between are allowed, since the
    // grabs may straddle a tick; the second copy then carries no number.
    const time_t before = time(nullptr);
    Deliver(TestFrame(16, 16), 16, 16);
    // Read now, because the next delivery replaces this file.
    const std::string firstGrab = ReadFile(localPath);
    // A different picture from the first: two equal ones would collapse into one entry of the set
    // below and hide a lost copy.
    Deliver(NoiseFrame(16, 16), 16, 16);
    const time_t after = time(nullptr);
    std::set<std::string> allowed;
    for (time_t t = before; t <= after; ++t) {
        struct tm local{};
        localtime_r(&t, &local);
        char name[32];
        strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
        allowed.insert(std::string(name) + ".jpg");
        allowed.insert(std::string(name) + "-1.jpg");
    }
    std::set<std::string> contents;
    for (auto& e : fs::directory_iterator(localPath + ".Archive")) {
        EXPECT_TRUE(allowed.count(e.path().filename().string())) << e.path();
        contents.insert(ReadFile(e.path().string()));
    }
    EXPECT_EQ(contents, (std::set<std::string>{firstGrab, ReadFile(localPath)})) << "both grabs are kept";
}

// A frame the memory does not hold (ulimit -v) is an ERROR line, not a
// silent end of the grabs: the next grab takes its frame as usual.
TEST_F(DeliveryTest, AFrameThatCannotBeAllocatedIsLoggedAndTheNextGrabWorks)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports a terabyte instead of failing it";
#else
    setup->working.saveFile = 1;
    dlg->Camera().grabberCB.ClearCaptureInfo(); // no buffer yet: the next frame is allocated
    const std::vector<uint8_t> frame = TestFrame(16, 16);
    dlg->Camera().grabberCB.bGrabArmed = true;
    // Longer than any memory: the allocation fails before anything is read.
    dlg->Camera().grabberCB.BufferCB(0.0, frame.data(), 1L << 40);
    QCoreApplication::sendPostedEvents(&dlg->Camera());
    EXPECT_EQ(LogLines(), QStringList{"ERROR : Couldn't take a frame of 1099511627776 bytes (12: Cannot allocate memory)"});
    EXPECT_FALSE(fs::exists(localPath));
    dlg->m_lbLog->clear();
    // Deliver arms the grab again and passes the true size.
    Deliver(frame, 16, 16);
    ASSERT_EQ(LogLines().size(), 1);
    EXPECT_TRUE(LogLines()[0].endsWith(" : Saved file successfully"));
#endif
}

TEST_F(DeliveryTest, AJpegLibraryErrorIsLoggedAndKeepsThePreviousFile)
{
    setup->working.saveFile = 1;
    setup->applied.jpegQuality = 100;
    {
        std::ofstream(localPath) << "previous good file";
    }
    // The disk "fills up" mid-write: a file size limit makes the library's
    // write fail inside the encoder.
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG (27), the number in the expected line.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Just the soft limit is lowered; with the hard limit untouched, the old value can be set back
    // without privileges.
    tiny.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Deliver(NoiseFrame(320, 240), 320, 240);
    // Undone straight after the delivery, before the checks, since the limit applies to every file
    // this process writes.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), "ERROR : Couldn't create JPEG (27: File too large)");
    // The old content survives because a failed encode does not touch the published file.
    EXPECT_EQ(ReadFile(localPath), "previous good file");
    EXPECT_EQ(CountFiles(outDir.path()), 1) << "the partial output is removed";

    // The program carries on: the next grab is saved.
    Deliver(NoiseFrame(320, 240), 320, 240);
    EXPECT_EQ(QImage(QString::fromStdString(localPath)).size(), QSize(320, 240));
}

TEST(WriteJpegFile, RejectsBadInputWithItsTexts)
{
    TempDir dir;
    BITMAPINFOHEADER bih{};
    bih.biWidth = 8;
    bih.biHeight = 8;
    bih.biBitCount = 24;
    std::vector<uint8_t> bits(static_cast<size_t>(FrameStride(8) * 8));
    std::string error;
    EXPECT_FALSE(WriteJpegFile(bih, bits.data(), 101, dir.file("a.jpg"), &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(WriteJpegFile(bih, nullptr, 50, dir.file("a.jpg"), &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(WriteJpegFile(bih, bits.data(), 50, "", &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(WriteJpegFile(bih, bits.data(), 50, "/nonexistent-dir/x/a.jpg", &error));
    EXPECT_EQ(error, "Cannot open /nonexistent-dir/x/a.jpg");
    bih.biBitCount = 32;
    // The buffer, quality and path are valid here, so the refusal can come just from the bit count
    // of 32.
    EXPECT_FALSE(WriteJpegFile(bih, bits.data(), 50, dir.file("a.jpg"), &error));
    EXPECT_EQ(error, "Invalid bitmap bit count");
    EXPECT_FALSE(fs::exists(dir.file("a.jpg")));
    bih.biBitCount = 24;
    EXPECT_TRUE(WriteJpegFile(bih, bits.data(), 50, dir.file("a.jpg"), &error));
    // The text of the previous failure is still in the string before this call, so success has to
    // clear it.
    EXPECT_EQ(error, "");
}

} // namespace
