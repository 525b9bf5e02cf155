// Device choice, format choice and every build failure on the scripted platform.
#include "CaptureTestSupport.h"
#include "FakeCapture.h"

#include "engine/CSampleGrabberCB.h"
#include "app/CSetupDlg.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;
using Names = std::vector<std::string>;

namespace {

// Sets no path, so the camera's id is made from its place in the list. An empty name gives a
// camera that the fake system leaves out of its listing.
FakeWorld::Device Named(const std::string& friendly, bool opens = true)
{
    FakeWorld::Device d;
    d.friendly = friendly;
    d.opens = opens;
    d.formats = {Rgb(320, 240)};
    return d;
}

TEST(FakeCapture, DeviceChoice)
{
    // Has both names, so the rows can show which one counts: the description, with the friendly
    // name neither listed nor matched.
    FakeWorld::Device described = Named("Friendly");
    described.description = "Described";
    FakeWorld::Device nameless = Named("");
    FakeWorld::Device unreadable = Named("Unreadable");
    unreadable.listed = false;
    struct Row {
        const char* what;
        std::vector<FakeWorld::Device> devices;
        std::string wanted;
        // An index into devices, so cameras that are not listed count too.
        int chosen; // -1: none
        Names list;
    } rows[] = {
        {"empty setting: first", {Named("A"), Named("B")}, "", 0, {"A", "B"}},
        {"empty setting, first fails to open", {Named("A", false), Named("B")}, "", 1, {"A", "B"}},
        {"exact name", {Named("A"), Named("B")}, "B", 1, {"A", "B"}},
        {"letter case differs", {Named("Cam")}, "cam", -1, {"Cam"}},
        {"twins numbered in their order, the first is X", {Named("X"), Named("Y"), Named("X"), Named("X", false)}, "X", 0,
         {"X", "Y", "X (2)", "X (3)"}},
        {"the second twin", {Named("X"), Named("Y"), Named("X")}, "X (2)", 2, {"X", "Y", "X (2)"}},
        {"named one fails to open: the next named", {Named("A", false), nameless, Named("C")}, "A", 2, {"A", "C"}},
        {"description wins over friendly name", {described}, "Described", 0, {"Described"}},
        {"friendly name not matched when described", {described}, "Friendly", -1, {"Described"}},
        {"no readable names", {nameless, unreadable}, "", -1, {}},
        {"named but absent", {Named("A")}, "Z", -1, {"A"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeWorld world;
        // Declared before the fixture, so that it is destroyed after it: the fake system and its
        // sources refer to it until the end.
        world.devices = row.devices;
        CaptureFixture f(MakeFakeCaptureSystem(world));
        f.dlg->m_pSettings->working.device = row.wanted;
        std::shared_ptr<CameraSource> camera;
        // Called by itself, without a graph, so the choice is seen apart from the steps of a
        // build.
        f.dlg->Camera().GetDefaultCapDevice(&camera);
        EXPECT_EQ(camera != nullptr, row.chosen >= 0);
        if (camera) {
            // In the row where A fails to open, device 1 has no name and is never listed, so C is
            // opened as device 2 although it is second in the list. Without a camera the index
            // says nothing and is not compared.
            EXPECT_EQ(world.openedDevice, row.chosen);
        }
        // The list shows what is present, not what opens: the third X cannot be opened and still
        // appears as X (3). Numbers are given only to repeats, so the first twin keeps its plain
        // name.
        EXPECT_EQ(f.dlg->m_pSettings->m_deviceList, row.list);
        // The wish is kept as the user gave it, even where another camera was taken in its place
        // or none was found.
        EXPECT_EQ(f.dlg->Camera().m_strWantedDevice, row.wanted);
    }
}

// The build's virtual cameras (offered by `make run`) stand in only where no
// real camera is present, and the log says when they do.
TEST(FakeCapture, RealCamerasComeBeforeTheVirtualOnes)
{
    // Gives the camera an id of its own through path, which the fake system then reports instead
    // of one made from the index.
    auto camera = [](const std::string& name, const std::string& id) {
        FakeWorld::Device d = Named(name);
        d.path = id;
        return d;
    };
    const FakeWorld::Device virtual1 = camera("Virtual Camera 1", "testcam:Virtual Camera 1");
    const FakeWorld::Device virtual2 = camera("Virtual Camera 2", "testcam:Virtual Camera 2");
    const FakeWorld::Device usb = camera("USB Cam", "v4l2:/dev/v4l/by-id/usb-cam-video-index0");
    const char* const note = "No camera is connected: using the virtual test cameras (Virtual Camera 1)";
    struct Row {
        const char* what;
        std::vector<FakeWorld::Device> devices;
        std::string wanted;
        int chosen;
        Names list;
        bool noted;
    } rows[] = {
        {"a real camera listed after the virtual ones is chosen", {virtual1, virtual2, usb}, "", 2,
         {"USB Cam", "Virtual Camera 1", "Virtual Camera 2"}, false},
        {"a virtual camera the user chose stays chosen", {virtual1, usb}, "Virtual Camera 1", 0,
         {"USB Cam", "Virtual Camera 1"}, false},
        {"only virtual cameras: the first, said once", {virtual1, virtual2}, "", 0,
         {"Virtual Camera 1", "Virtual Camera 2"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeWorld world;
        world.devices = row.devices;
        CaptureFixture f(MakeFakeCaptureSystem(world));
        f.dlg->m_pSettings->working.device = row.wanted;
        // Chosen twice on purpose: the choice must be the same each time, while the note may
        // appear in the log only once.
        for (int i = 0; i < 2; ++i) {
            std::shared_ptr<CameraSource> camera;
            f.dlg->Camera().GetDefaultCapDevice(&camera);
            // The index follows the order of devices: the USB camera is device 2 in the first row,
            // though it comes first in the list shown to the user.
            EXPECT_EQ(world.openedDevice, row.chosen);
        }
        EXPECT_EQ(f.dlg->m_pSettings->m_deviceList, row.list);
        // filter keeps the lines that contain the note, so other text around it in a log line does
        // not matter.
        EXPECT_EQ(f.LogLines().filter(note).size(), row.noted ? 1 : 0) << f.LogLines().join("\n").toStdString();
    }
}

TEST(FakeCapture, NoCameraListKeepsTheDeviceList)
{
    // The list cannot be had, or it is empty.
    for (bool noList : {true, false}) {
        // With noList true the listing itself fails although a camera exists; with false it
        // succeeds and is empty. Both must end the same way.
        FakeWorld world;
        world.devices = {Named("A")};
        world.noCameraList = noList;
        if (!noList)
            world.devices.clear();
        CaptureFixture f(MakeFakeCaptureSystem(world));
        // A marker no camera could supply: finding it afterwards shows that the list was neither
        // replaced nor emptied.
        f.dlg->m_pSettings->m_deviceList = {"from before"};
        EXPECT_LT(f.Build("A"), 0);
        EXPECT_EQ(f.dlg->m_pSettings->m_deviceList, Names{"from before"});
        EXPECT_EQ(f.boxes, QStringList{"No video capture device was detected on your system."});
    }
}

// The camera chosen is missing: with others present it is named (by its
// name, else the id remembered for it); without any camera the system has none.
TEST(FakeCapture, AMissingCameraIsNamedWhenOthersArePresent)
{
    struct Row {
        const char* what;
        std::vector<FakeWorld::Device> devices;
        std::string wanted, wantedId;
        QString box;
    } rows[] = {
        {"another camera present", {Named("B")}, "A", "", "The camera \"A\" is not connected."},
        {"only the remembered id", {Named("B")}, "", "v4l2:/dev/v4l/by-id/usb-a", "The camera \"v4l2:/dev/v4l/by-id/usb-a\" is not connected."},
        {"none at all", {}, "A", "", "No video capture device was detected on your system."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeWorld world;
        world.devices = row.devices;
        CaptureFixture f(MakeFakeCaptureSystem(world));
        f.dlg->m_pSettings->working.device = row.wanted;
        // The settings are filled in here rather than through Build, which clears the remembered
        // id that the second row is about.
        f.dlg->m_pSettings->working.deviceId = row.wantedId;
        f.dlg->m_pSettings->working.size.clear();
        EXPECT_FALSE(f.dlg->Camera().InitStillGraph());
        // Exactly one box: a missing camera is reported once, and with no camera present the
        // general message replaces the one that names it.
        EXPECT_EQ(f.boxes, QStringList{row.box});
    }
}

TEST(FakeCapture, EveryBuildFailureShowsItsMessage)
{
    // One row per failure the build can meet, by the step that meets it.
    const char* const grabber = "Could not create SampleGrabber (are the GStreamer base plugins installed?)";
    const char* const format = "Could not set media type";
    const char* const liveView = "Could not complete the graph with the live view";
    // The text serves both as the expected box and as the trace of a failing row. Rows that share
    // a text, such as the two for the grabber, cannot be told apart by that trace.
    struct Row {
        const char* text;
        std::function<void(FakeWorld&)> fail;
    } rows[] = {
        {"Could not create filter graph", [](FakeWorld& w) { w.noSession = true; }},
        {"No video capture device was detected on your system.", [](FakeWorld& w) { w.devices.clear(); }},
        {"Could not read the camera's formats", [](FakeWorld& w) { w.devices[0].noFormats = true; }},
        {"Could not put capture device in graph", [](FakeWorld& w) { w.addSourceFails = true; }},
        {grabber, [](FakeWorld& w) { w.createGrabberFails = true; }},
        {format, [](FakeWorld& w) { w.formatRefused = true; }},
        {grabber, [](FakeWorld& w) { w.addGrabberFails = true; }},
        {"Could not connect the camera to the grabber.\r\nIs the capture device being used by another application?",
         [](FakeWorld& w) { w.linkFails = true; }},
        {format, [](FakeWorld& w) { w.formatUnpinned = true; }},
        {liveView, [](FakeWorld& w) { w.liveViewFails = true; }},
        {"Could not read the connected media type", [](FakeWorld& w) { w.noFrameSize = true; }},
        {liveView, [](FakeWorld& w) { w.noPaneTarget = true; }},
        {"Could not run graph", [](FakeWorld& w) { w.runFails = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        FakeWorld world;
        world.devices = {Named("Cam")};
        // Runs after the camera is in place, because one row sets a flag on devices[0] and another
        // empties the list.
        row.fail(world);
        CaptureFixture f(MakeFakeCaptureSystem(world));
        // With no device and no size given, the build takes the first camera and its first fitting
        // format, so the row's switch is the only thing that can stop it.
        EXPECT_EQ(f.Build(), -1);
        // One box only: the first failing step ends the build, and no later step or caller adds a
        // message.
        EXPECT_EQ(f.boxes, QStringList{QString::fromUtf8(row.text)});
        EXPECT_EQ(f.dlg->Camera().CaptureDevice(), nullptr);
        // The fixture enabled these buttons after its own start, so finding them disabled is the
        // work of the failed build.
        for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
            EXPECT_FALSE(f.dlg->GetDlgItem(id)->isEnabled()) << id;
        f.boxes.clear();
        // With the camera let go after the failure, the command has nothing to adjust and must say
        // so instead of touching a graph.
        f.dlg->OnAdjustcamera();
        EXPECT_EQ(f.boxes, QStringList{"No Capture Filter!"});
    }
}

TEST(FakeCapture, FormatChoice)
{
    // Each format has its own tag within a row, so the accepted one can be named even where sizes
    // are equal. Rows that leave out the last field expect the 24-bit layout.
    struct Row {
        const char* what;
        std::vector<VideoFormat> formats;
        std::string size;
        std::string acceptedTag;      // caps tag of the accepted format
        Names list;
        std::string pixels = "BGR";
    } rows[] = {
        {"first qualifying", {Rgb(640, 480, "a"), Rgb(160, 120, "b"), Rgb(320, 240, "c")}, "", "a",
         {"160 x 120", "320 x 240", "640 x 480"}},
        {"size matched", {Rgb(640, 480, "a"), Rgb(160, 120, "b"), Rgb(320, 240, "c")}, "320 x 240", "c",
         {"160 x 120", "320 x 240", "640 x 480"}},
        {"size offered twice: the second", {Rgb(320, 240, "a"), Rgb(320, 240, "b"), Yuy2(640, 480)}, "320 x 240", "b",
         {"320 x 240", "320 x 240", "640 x 480"}},
        {"a size only another format offers", {Rgb(320, 240, "a"), Yuy2(640, 480, "y")}, "640 x 480", "y",
         {"320 x 240", "640 x 480"}, "YUY2"},
        {"24-bit preferred at an equal size", {Yuy2(320, 240, "y"), Rgb(320, 240, "a")}, "320 x 240", "a", {"320 x 240"}},
        {"equal pixel counts keep their order", {Rgb(400, 300, "a"), Rgb(300, 400, "b"), Rgb(200, 100, "c")}, "", "a",
         {"200 x 100", "400 x 300", "300 x 400"}},
        {"only a converted format", {Yuy2(352, 288, "s"), Yuy2(640, 480, "y")}, "", "s", {"352 x 288", "640 x 480"}, "YUY2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeWorld world;
        world.devices = {Named("Cam")};
        world.devices[0].formats = row.formats;
        CaptureFixture f(MakeFakeCaptureSystem(world));
        // A leftover entry that must vanish: the list has to be replaced, not added to.
        f.dlg->m_pSettings->m_sizeList = {"stale"};
        ASSERT_EQ(f.Build("", row.size), 0);
        // With no size wanted, the first 24-bit format offered wins, not the smallest: 640 x 480,
        // tag a, in the first row. If a size is offered twice in 24 bits, the later one is taken;
        // a YUY2 format is accepted only where no 24-bit one fits.
        EXPECT_EQ(world.accepted.caps, row.acceptedTag);
        EXPECT_EQ(world.accepted.pixels, row.pixels);
        EXPECT_TRUE(world.accepted.Sized());
        // Sorted by pixel count: 160 x 120 is 19200, 320 x 240 is 76800 and 640 x 480 is 307200.
        // Equal counts, such as 400 x 300 and 300 x 400 with 120000 each, stay in the order
        // offered. Two 24-bit formats of one size give two entries, but a YUY2 twin of a 24-bit
        // size gives none.
        EXPECT_EQ(f.dlg->m_pSettings->m_sizeList, row.list);
        EXPECT_FALSE(f.dlg->Camera().OldStyleDevice());
    }
}

TEST(FakeCapture, OldStyleDriver)
{
    FakeWorld world;
    FakeWorld::Device d = Named("Old Cam");
    // This makes it an old-style camera: it has no formats to offer before it plays, so there are
    // no sizes to list or choose from.
    d.lateFormats = true;
    d.hasDialogs = true;
    d.sourceDialog = d.formatDialog = true;
    d.width = 352;
    d.height = 288;
    world.devices = {d};
    CaptureFixture f(MakeFakeCaptureSystem(world));
    f.dlg->m_pSettings->m_sizeList = {"stale"};
    ASSERT_EQ(f.Build("", "352 x 288"), 0);
    EXPECT_TRUE(f.dlg->Camera().OldStyleDevice());
    EXPECT_TRUE(f.dlg->m_pSettings->m_sizeList.empty());
    // The session got a format without a size, so Link fell back on the device's own 352 by 288,
    // and the two checks below see that size arrive at the grabber.
    EXPECT_FALSE(world.accepted.Sized());
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 352);
    EXPECT_EQ(f.dlg->Camera().grabberCB.Height, 288);

    // Source dialog, then format dialog, with the graph stopped and the
    // countdown held meanwhile; the pause state comes back afterwards.
    world.calls.clear();
    // Set to a known value, so that the check after the dialogs shows the state was put back and
    // not left paused.
    f.dlg->Camera().m_bPaused = false;
    f.dlg->OnAdjustcamera();
    // The source dialog is recorded as Dialog 1 and the format dialog as Dialog 2. Run comes last,
    // since the format may change only while the graph is stopped.
    EXPECT_EQ(world.calls, (Names{"Stop", "Dialog 1", "Dialog 2", "Run"}));
    EXPECT_FALSE(f.dlg->Camera().m_bPaused);
    EXPECT_TRUE(f.boxes.isEmpty());

    // Without the dialogs the graph is still stopped and run again.
    world.devices[0].hasDialogs = false;
    // The open source refers to this very device, so it returns no dialogs from now on without a
    // new build.
    world.calls.clear();
    f.dlg->OnAdjustcamera();
    EXPECT_EQ(world.calls, (Names{"Stop", "Run"}));
}

TEST(FakeCapture, PauseTableWithoutCamera)
{
    // Creating the graph failed: resumes and pauses do nothing without the
    // tear-down flag, and a resume with it tries to build again.
    FakeWorld world;
    world.devices = {Named("Cam")};
    // No graph exists at this point, as the fixture starts without one, and this keeps any attempt
    // to build from succeeding.
    world.noSession = true;
    CaptureFixture f(MakeFakeCaptureSystem(world));
    f.dlg->m_pSettings->applied.workaroundPause = 0;
    f.dlg->Camera().PauseGraphs(0);
    f.dlg->Camera().PauseGraphs(1);
    // An attempt to build would have failed for want of a session and shown a box, so no box means
    // that neither call tried.
    EXPECT_TRUE(f.boxes.isEmpty());
    f.dlg->m_pSettings->applied.workaroundPause = true;
    // Sessions can be had again, so the resume below, now with the flag set, is able to build.
    world.noSession = false;
    f.dlg->Camera().PauseGraphs(0);
    EXPECT_NE(f.dlg->Camera().CaptureDevice(), nullptr);
    // The fake counts only sessions it hands out, so 1 stands for the single build made by the
    // resume.
    EXPECT_EQ(world.sessionsCreated, 1);
    f.dlg->Camera().PauseGraphs(0);
    // A resume with the graph already there must not build a second one, or the count would be 2.
    EXPECT_EQ(world.sessionsCreated, 1);
    f.dlg->Camera().PauseGraphs(1);
    // With the flag set a pause takes the whole graph down instead of holding it, which is why the
    // next resume has to build.
    EXPECT_EQ(f.dlg->Camera().Graph(), nullptr);
}

} // namespace
