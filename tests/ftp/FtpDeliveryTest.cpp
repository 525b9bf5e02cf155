/*
 * Pushes noise frames through the camera's CopyBitmap, or ready-made bytes through
 * FtpHarness::Upload, and checks what reaches a test FTP server's folder, what stays in the
 * temporary folder and what the log says. Deliver sends one frame and waits for the uploads to go
 * idle, so the checks after it read settled files and lines. The later tests repeat uploads many
 * times, one against a concurrent reader and one against a count of open descriptors.
 */
#include "FtpHarness.h"

#include "engine/CSampleGrabberCB.h"
#include "output/Upload.h"
#include "output/UploadQueue.h"
#include "output/WriteJpegFile.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A given seed yields the same bytes on every run, since the standard fixes the sequence of
// std::mt19937; different seeds give images that can be told apart.
std::vector<uint8_t> NoiseFrame(long width, long height, unsigned seed)
{
    std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(width) * height));
    std::mt19937 rng(seed);
    for (auto& b : frame)
        b = static_cast<uint8_t>(rng());
    return frame;
}

// Decides by decoding the bytes as JPG, so empty input fails.
bool IsJpeg(const std::string& bytes)
{
    return !QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "JPG").isNull();
}

// A folder that does not exist throws here instead of counting as 0, so a wrong path cannot pass
// for an empty folder.
size_t CountEntries(const std::string& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Whole deliveries (CopyBitmap) with the upload on, temporary files in a
// folder of the test's own.
class FtpDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        h.UseServer(server);
    }
    void Deliver()
    {
        // Cleared first, so that LogLines afterwards holds the lines of this delivery alone.
        h.ClearLog();
        h.dlg.Camera().grabberCB.Width = 64;
        h.dlg.Camera().grabberCB.Height = 48;
        std::vector<uint8_t> frame = NoiseFrame(64, 48, 7);
        {
            // CopyBitmap is called with cbLock held; the inner block releases it before the wait.
            std::lock_guard<std::recursive_mutex> lock(h.dlg.Camera().grabberCB.cbLock);
            h.dlg.Camera().CopyBitmap(0, frame.data(), static_cast<long>(frame.size()));
        }
        ASSERT_TRUE(h.dlg.Camera().WaitForUploadsIdle());
    }

    // The order matters: tmpEnv reads tmp.path() and so must follow tmp, and destruction in
    // reverse order ends h before the server it was pointed at.
    FtpServer server;
    FtpHarness h;
    TempDir tmp;
    ScopedEnv tmpEnv{"TMP", tmp.path()}; // the upload's files go there
};

TEST_F(FtpDelivery, UploadAloneRemovesTheTemporaryFileAfterSuccessAndFailure)
{
    h.Setup().working.saveFile = 0;
    h.Setup().working.ftpUpload = 1;

    Deliver();
    const auto lines = h.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" : Uploaded ftp file successfully"), std::string::npos);
    EXPECT_TRUE(IsJpeg(FtpHarness::ReadFile(server.Root() + "/grab.jpg")));
    EXPECT_EQ(CountEntries(tmp.path()), 0u);

    // The password is changed in the applied settings, while the switches above are set in the
    // working ones.
    h.Setup().applied.upload.password = "wrong";
    Deliver();
    EXPECT_EQ(h.LogLines(),
              std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (530 Authentication failed.)"});
    EXPECT_EQ(CountEntries(tmp.path()), 0u);
}

TEST_F(FtpDelivery, SaveAndUploadSendsTheLocalFileAndKeepsIt)
{
    h.Setup().working.saveFile = 1;
    h.Setup().working.ftpUpload = 1;
    h.Setup().working.localFilename = h.local.file("grab.jpg");
    // Different content already on the server, so the comparison below proves that the upload
    // replaced it.
    FtpHarness::WriteFile(server.Root() + "/grab.jpg", "old");

    Deliver();
    const auto lines = h.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" : Uploaded ftp file successfully"), std::string::npos);
    const std::string saved = FtpHarness::ReadFile(h.local.file("grab.jpg"));
    EXPECT_TRUE(IsJpeg(saved));
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), saved);
    EXPECT_EQ(CountEntries(tmp.path()), 0u);

    // The upload's own copy of the grab goes beside it when $TMP cannot
    // take it, and goes away as well.
    setenv("TMP", (tmp.path() + "/missing").c_str(), 1);
    Deliver();
    ASSERT_EQ(h.LogLines().size(), 1u);
    EXPECT_NE(h.LogLines()[0].find(" : Uploaded ftp file successfully"), std::string::npos);
    EXPECT_EQ(CountEntries(h.local.path()), 1u) << "the local file alone";
}

// While uploads replace the file, a reader of the server's folder only ever
// sees one of the complete files, or briefly none between DELE and RNTO.
TEST(FtpReader, NeverSeesAPartialFile)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    h.UseServer(server);

    std::vector<std::string> jpegs;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        BITMAPINFOHEADER bih{};
        bih.biSize = sizeof bih;
        bih.biWidth = 320;
        bih.biHeight = 240;
        bih.biPlanes = 1;
        bih.biBitCount = 24;
        const auto frame = NoiseFrame(320, 240, seed);
        const std::string path = h.local.file("frame" + std::to_string(seed) + ".jpg");
        std::string error;
        ASSERT_TRUE(WriteJpegFile(bih, frame.data(), 90, path, &error)) << error;
        jpegs.push_back(FtpHarness::ReadFile(path));
        ASSERT_TRUE(IsJpeg(jpegs.back()));
    }

    std::atomic<bool> done{false};
    std::atomic<int> complete{0}, absent{0}, partial{0};
    std::thread reader([&] {
        const std::string path = server.Root() + "/grab.jpg";
        while (!done.load()) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                // A failed open is the allowed gap between two files, so it is counted but not
                // checked.
                ++absent;
                continue;
            }
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::find(jpegs.begin(), jpegs.end(), bytes) != jpegs.end())
                ++complete;
            else
                ++partial;
        }
    });

    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        // Neighbouring uploads send different images, so each one really changes the file.
        const auto lines = h.Upload(jpegs[static_cast<size_t>(i) % jpegs.size()]);
        // Failures are counted and checked after the join: an ASSERT here would return while the
        // thread is still joinable, which ends the process.
        if (lines.empty() || lines.back().find("Uploaded ftp file successfully") == std::string::npos)
            ++failures;
    }
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(partial.load(), 0);
    // Without a complete read, zero partial reads would prove nothing.
    EXPECT_GT(complete.load(), 0);
    // The last round is i = 199, and 199 % 3 = 1, so the image of seed 2 must remain. EXPECT_TRUE
    // keeps the binary data out of a failure message.
    EXPECT_TRUE(FtpHarness::ReadFile(server.Root() + "/grab.jpg") == jpegs[199 % 3]);
}

// The listing's own descriptor is counted too, equally in each call, so it cancels out when two
// counts are compared.
int OpenDescriptors()
{
    return static_cast<int>(CountEntries("/proc/self/fd"));
}

TEST(FtpResources, ThousandUploadsLeaveNoDescriptorOpen)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    h.UseServer(server);
    // Whatever the first upload opens and keeps is thereby part of the baseline.
    h.Upload("warm-up");
    const int before = OpenDescriptors();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto lines = h.Upload("image " + std::to_string(i));
        // Adds 1 for each upload that does not log exactly one line.
        failures += lines.size() != 1;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
