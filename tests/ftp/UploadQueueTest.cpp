// Uploads run off the main thread: against a server that stalls in STOR, the
// window keeps handling events, Quit ends a stuck upload at once, and a grab
// that waits is replaced by a newer one.
#include "FtpHarness.h"

#include "engine/CSampleGrabberCB.h"
#include "output/UploadQueue.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

std::set<std::string> NamesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Handles events until `done` holds; false after `ms`.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool Matches(const std::string& line, const char* pattern)
{
    return QRegularExpression(pattern).match(QString::fromStdString(line)).hasMatch();
}

// Whole deliveries to a server that holds every STOR until released, with
// the upload's files in a temporary folder of the test's own.
class StalledServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        h.UseServer(server);
        h.Setup().working.ftpUpload = 1;
        h.Setup().working.saveFile = 1;
        h.Setup().working.localFilename = h.local.file("grab.jpg");
        server.HoldStor(true);
    }
    void TearDown() override
    {
        // The worker must not outlive the folders and the server.
        h.dlg.Camera().End();
    }

    // Delivers a frame of noise; returns the local file it left.
    std::string Deliver(unsigned seed)
    {
        h.dlg.Camera().grabberCB.Width = 64;
        h.dlg.Camera().grabberCB.Height = 48;
        std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(64) * 48));
        std::mt19937 rng(seed);
        for (auto& b : frame)
            b = static_cast<uint8_t>(rng());
        {
            std::lock_guard<std::recursive_mutex> lock(h.dlg.Camera().grabberCB.cbLock);
            h.dlg.Camera().CopyBitmap(0, frame.data(), static_cast<long>(frame.size()));
        }
        // Saved, and handed to the upload queue.
        EXPECT_TRUE(h.dlg.Camera().WaitForSavesIdle());
        return FtpHarness::ReadFile(h.Setup().working.localFilename);
    }

    int Stores() const
    {
        const auto c = server.Commands();
        return static_cast<int>(std::count(c.begin(), c.end(), "STOR _grab.jpg"));
    }

    FtpServer server;
    FtpHarness h;
    TempDir tmp;
    ScopedEnv tmpEnv{"TMP", tmp.path()}; // the upload's files go there
};

TEST_F(StalledServer, TheWindowKeepsHandlingEventsWhileAnUploadIsStuck)
{
    h.Setup().working.saveFile = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    Deliver(1);
    ASSERT_TRUE(WaitUntil([&] { return Stores() == 1; })) << "the upload reached STOR";
    const int before = ticks;
    QTest::qWait(300);
    // About 30 ticks; a blocked main thread gives none.
    EXPECT_GT(ticks - before, 5);
    EXPECT_TRUE(h.LogLines().empty()) << "still stuck";

    server.HoldStor(false);
    ASSERT_TRUE(h.dlg.Camera().WaitForUploadsIdle());
    const auto lines = h.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Matches(lines.back(), "^\\d\\d:\\d\\d:\\d\\d : Uploaded ftp file successfully$")) << lines.back();
    EXPECT_TRUE(NamesIn(tmp.path()).empty()) << "the upload's file is removed";
}

// Quit as the program does it: the modal loop ends, the window is destroyed.
// The stuck upload is aborted with an ERROR line, the grab waiting behind it
// is dropped with a WARNING, and neither leaves its file. The removal of the
// partial file on the server, which never answers, gives up after its
// second.
TEST_F(StalledServer, QuitDuringAStuckUploadEndsWithinTheCleanUpsBound)
{
    Deliver(1);
    ASSERT_TRUE(WaitUntil([&] { return Stores() == 1; }));
    Deliver(2);
    EXPECT_EQ(NamesIn(tmp.path()).size(), 2u);
    h.ClearLog();

    std::chrono::steady_clock::time_point quit;
    QTimer::singleShot(0, &h.dlg, [&] {
        quit = std::chrono::steady_clock::now();
        h.dlg.SendCommand(CVornetCamDlg::IDOK);
    });
    h.dlg.RunModalLoop();
    h.dlg.DestroyWindow();
    const auto took = std::chrono::steady_clock::now() - quit;
    EXPECT_LT(took, std::chrono::seconds(2));

    const auto lines = h.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR : Couldn't upload file via ftp (42: aborted: the program is ending)");
    EXPECT_TRUE(Matches(lines[1], "^WARNING : Upload skipped: the program is ending \\(grab of \\d\\d:\\d\\d:\\d\\d\\)$"))
        << lines[1];
    EXPECT_TRUE(NamesIn(tmp.path()).empty());
    EXPECT_EQ(Stores(), 1);
}

// Three grabs while the first upload is stuck: the second waits and is
// replaced by the third. Each upload sends its own grab, though the local
// file has moved on, with the settings of its grab's time.
TEST_F(StalledServer, ANewerGrabReplacesTheWaitingOne)
{
    const std::string first = Deliver(1);
    ASSERT_TRUE(WaitUntil([&] { return Stores() == 1; }));
    const auto one = NamesIn(tmp.path());
    ASSERT_EQ(one.size(), 1u);

    Deliver(2);
    auto two = NamesIn(tmp.path());
    ASSERT_EQ(two.size(), 2u);
    for (const auto& n : one)
        two.erase(n);
    const std::string secondFile = *two.begin();
    EXPECT_TRUE(h.LogLines().empty());

    const std::string third = Deliver(3);
    ASSERT_NE(third, first);
    auto lines = h.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Matches(lines[0], "^WARNING : Upload skipped: a newer grab replaced it \\(grab of \\d\\d:\\d\\d:\\d\\d\\)$"))
        << lines[0];
    const auto three = NamesIn(tmp.path());
    EXPECT_EQ(three.size(), 2u);
    EXPECT_EQ(three.count(secondFile), 0u) << "the replaced grab's file is removed";

    // Setup changes the settings while the uploads wait: they keep theirs.
    h.Setup().applied.upload.filename = "changed.jpg";
    server.HoldStor(false);
    ASSERT_TRUE(h.dlg.Camera().WaitForUploadsIdle());

    EXPECT_EQ(server.ReceivedFiles(), (std::vector<std::string>{first, third}));
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), third);
    EXPECT_FALSE(fs::exists(server.Root() + "/changed.jpg"));
    lines = h.LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Matches(lines[1], "^\\d\\d:\\d\\d:\\d\\d : Uploaded ftp file successfully$")) << lines[1];
    EXPECT_TRUE(Matches(lines[2], "^\\d\\d:\\d\\d:\\d\\d : Uploaded ftp file successfully$")) << lines[2];
    EXPECT_TRUE(NamesIn(tmp.path()).empty());
    EXPECT_EQ(FtpHarness::ReadFile(h.Setup().working.localFilename), third) << "the local file stays";
}

} // namespace
