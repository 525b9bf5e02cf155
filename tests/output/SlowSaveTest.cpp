#include "common/MainDialogFixture.h"

#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A disk whose fsync takes as long as the test wants (an SD card's may take
// hundreds of milliseconds): while the gate is closed, every fsync but the
// test thread's own waits for it to open.
struct FsyncGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    int waiting = 0;
    std::thread::id opener;

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        opener = std::this_thread::get_id();
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = false;
        changed.notify_all();
    }
    // Waits until a save is held in its fsync.
    bool WaitForHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return waiting > 0; });
    }
};

FsyncGate g_gate;

} // namespace

// Every fsync of this test program comes here, the program's own included.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        if (g_gate.closed && std::this_thread::get_id() != g_gate.opener) {
            ++g_gate.waiting;
            g_gate.changed.notify_all();
            g_gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return !g_gate.closed; });
            --g_gate.waiting;
        }
    }
    return real(fd);
}

namespace {

// A bottom-up BGR frame of one colour.
std::vector<uint8_t> Plain(int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
    const long stride = FrameStride(width);
    std::vector<uint8_t> f(static_cast<size_t>(stride * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &f[static_cast<size_t>(y * stride + x * 3)];
            p[0] = b, p[1] = g, p[2] = r;
        }
    return f;
}

std::vector<std::string> NamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SlowSave : public MainDialogFixture {
protected:
    void SetUp() override
    {
        MainDialogFixture::SetUp();
        dlg->m_lbLog->clear();
        setup->working.ftpUpload = 0;
        setup->working.saveFile = 1;
        setup->applied.fileArchive = 0;
        localPath = outDir.file("grab.jpg");
        setup->working.localFilename = localPath;
        g_gate.Close();
    }
    void TearDown() override
    {
        g_gate.Open();
        MainDialogFixture::TearDown();
    }

    // Hands a frame over as the streaming thread does; the main thread's part
    // of the delivery runs, the save is left to its thread.
    void Grab(const std::vector<uint8_t>& frame)
    {
        StillCamera& camera = dlg->Camera();
        camera.grabberCB.Width = kWidth;
        camera.grabberCB.Height = kHeight;
        camera.grabberCB.bGrabArmed = true;
        camera.grabberCB.BufferCB(0.0, frame.data(), static_cast<long>(frame.size()));
        QCoreApplication::sendPostedEvents(&camera);
    }

    // The colour in the middle of the saved picture.
    QColor SavedColour() const
    {
        const QImage img(QString::fromStdString(localPath));
        return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
    }

    static bool Near(const QColor& c, int r, int g, int b)
    {
        return std::abs(c.red() - r) < 16 && std::abs(c.green() - g) < 16 && std::abs(c.blue() - b) < 16;
    }

    static constexpr int kWidth = 64, kHeight = 48;
    TempDir outDir;
    std::string localPath;
};

// The window goes on (a timer on its thread keeps ticking) while the disk
// holds the save; the picture's name appears only once the file is whole.
TEST_F(SlowSave, TheMainLoopRunsWhileTheDiskHoldsTheSave)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    Grab(Plain(kWidth, kHeight, 0, 0, 255));
    ASSERT_TRUE(g_gate.WaitForHeld()) << "the save reached its fsync";
    const int before = ticks;
    QTest::qWait(300);
    // About 30 ticks; a main thread waiting for the disk gives none.
    EXPECT_GT(ticks - before, 5);
    EXPECT_FALSE(fs::exists(localPath)) << "no picture under its name before it is on the disk";
    EXPECT_TRUE(LogLines().isEmpty()) << LogLines().join("\n").toStdString();

    g_gate.Open();
    ASSERT_TRUE(dlg->Camera().WaitForSavesIdle());
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d : Saved file successfully$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(Near(SavedColour(), 255, 0, 0));
    EXPECT_EQ(NamesIn(outDir.path()), std::vector<std::string>{"grab.jpg"});
}

// Grabs that come while the disk holds a save: the first is written, the
// next waits, and a newer one replaces the waiting one (said at once).
// The saves are logged in the order of their grabs, and each archive copy is
// its own grab's.
TEST_F(SlowSave, ANewerGrabReplacesTheWaitingSaveAndTheOrderIsKept)
{
    setup->applied.fileArchive = 1;
    Grab(Plain(kWidth, kHeight, 0, 0, 255)); // red
    ASSERT_TRUE(g_gate.WaitForHeld());
    Grab(Plain(kWidth, kHeight, 0, 255, 0)); // green: waits...
    EXPECT_TRUE(LogLines().isEmpty());
    Grab(Plain(kWidth, kHeight, 255, 0, 0)); // ...and is replaced by blue
    QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression("^WARNING : Save skipped: a newer grab replaced it \\(grab of \\d\\d:\\d\\d:\\d\\d\\)$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();

    g_gate.Open();
    ASSERT_TRUE(dlg->Camera().WaitForSavesIdle());
    ASSERT_TRUE(dlg->Camera().WaitForArchiveIdle());
    lines = LogLines();
    ASSERT_EQ(lines.size(), 3) << lines.join("\n").toStdString();
    for (int i : {1, 2})
        EXPECT_TRUE(lines[i].endsWith(" : Saved file successfully")) << lines[i].toStdString();
    EXPECT_TRUE(Near(SavedColour(), 0, 0, 255)) << "the newest grab is the picture";
    // In the order they were made: by time, then "-N" after the plain name.
    std::vector<std::string> names = NamesIn(localPath + ".Archive");
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::make_tuple(a.substr(0, 15), a.size(), a) < std::make_tuple(b.substr(0, 15), b.size(), b);
    });
    std::vector<QColor> copies;
    for (const std::string& name : names) {
        const QImage img(QString::fromStdString(localPath + ".Archive/" + name));
        copies.push_back(img.pixelColor(img.width() / 2, img.height() / 2));
    }
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(Near(copies[0], 255, 0, 0)) << "the first copy is the first grab's";
    EXPECT_TRUE(Near(copies[1], 0, 0, 255));
}

// Quit while the disk holds a save: the save is finished, whole under its
// name, the grab waiting behind it is dropped, and the log says both; no
// temporary file is left. A saved grab not yet handed to its upload is not
// uploaded any more, and its file goes.
TEST_F(SlowSave, QuitFinishesTheSaveInProgressAndDropsTheWaitingOne)
{
    TempDir tmp;
    const char* oldTmp = getenv("TMP");
    const std::string keepTmp = oldTmp ? oldTmp : "";
    setenv("TMP", tmp.path().c_str(), 1);
    setup->working.ftpUpload = 1;
    setup->applied.upload.hostname = "127.0.0.1:1";

    Grab(Plain(kWidth, kHeight, 0, 0, 255));
    ASSERT_TRUE(g_gate.WaitForHeld());
    Grab(Plain(kWidth, kHeight, 0, 255, 0));
    std::thread disk([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_gate.Open();
    });
    QTimer::singleShot(0, dlg.get(), [this] { dlg->SendCommand(CVornetCamDlg::IDOK); });
    dlg->RunModalLoop();
    dlg->DestroyWindow();
    disk.join();

    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
    EXPECT_TRUE(
        QRegularExpression("^WARNING : Upload skipped: the program is ending \\(grab of \\d\\d:\\d\\d:\\d\\d\\)$")
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^WARNING : Save skipped: the program is ending \\(grab of \\d\\d:\\d\\d:\\d\\d\\)$")
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(Near(SavedColour(), 255, 0, 0)) << "the save in progress is whole";
    EXPECT_EQ(NamesIn(outDir.path()), std::vector<std::string>{"grab.jpg"}) << "no temporary file is left";
    EXPECT_TRUE(NamesIn(tmp.path()).empty()) << "nor the upload's";

    if (keepTmp.empty())
        unsetenv("TMP");
    else
        setenv("TMP", keepTmp.c_str(), 1);
}

} // namespace
