/*
 * Drives the dialog's countdown by hand and checks what each tick shows and whether it arms a
 * grab. The tests write the interval and the current count straight into the settings and the
 * camera, then call the tick themselves, so no real time passes. The armed flag, the countdown
 * text and the progress bar are the results they read. Table cases cover wrap-around and minimised
 * running; the other tests cover pausing, the caption and a missing camera.
 */
#include "common/MainDialogFixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProgressBar>

namespace {

class GrabCycleTest : public MainDialogFixture {
protected:
    // One tick of the countdown; returns the countdown text and whether a grab
    // was armed by it (the armed flag is then cleared again).
    std::pair<QString, bool> Tick()
    {
        dlg->Camera().Tick();
        // Reading and clearing in one step makes each tick report only its own arming; a flag left
        // set would count again on the next tick.
        bool armed = dlg->Camera().grabberCB.bGrabArmed.exchange(false);
        return {dlg->Item<QLineEdit>(res::IDC_COUNTDOWN)->text(), armed};
    }
};

struct CountdownCase {
    const char* name;
    uint32_t interval;
    // The count before the first tick, so the first text is normally one lower: 2 gives "1 sec".
    int32_t start;
    bool minimised;
    // May exceed the number of expected texts; grabs are counted over all ticks, texts compared
    // only for the first few.
    int ticks;
    std::vector<std::string> expectedTexts; // the first texts, in order
    int expectedGrabs;
};

class CountdownTest : public GrabCycleTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(CountdownTest, ShowsAndGrabsInSequence)
{
    const CountdownCase& c = GetParam();
    setup->applied.uploadInterval = c.interval;
    dlg->Camera().m_nCountdown = c.start;
    dlg->Camera().m_bUnattended = c.minimised;
    std::vector<std::string> texts;
    int grabs = 0;
    for (int i = 0; i < c.ticks; ++i) {
        auto [text, armed] = Tick();
        texts.push_back(text.toStdString() + (armed ? "*" : ""));
        grabs += armed;
    }
    // Must stop the test here, since the range below would otherwise run past the end of the
    // shorter vector.
    ASSERT_GE(texts.size(), c.expectedTexts.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(c.expectedTexts.size())),
              c.expectedTexts);
    EXPECT_EQ(grabs, c.expectedGrabs);
    dlg->Camera().m_bUnattended = false;
}

// Normally the grab comes on the wrap, one tick after 0: from 60, ticks 61 and 122 arm, hence 2
// grabs in 122 ticks. Minimised, it comes on reaching 0 and the wrap adds none.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownTest,
    ::testing::Values(
        // "*" marks the tick that armed a grab.
        CountdownCase{"interval60", 60, 60, false, 122, {"59 sec", "58 sec"}, 2},
        CountdownCase{"interval60_wrap", 60, 2, false, 4, {"1 sec", "0 sec", "60 sec*", "59 sec"}, 1},
        CountdownCase{"interval1", 1, 1, false, 6, {"0 sec", "1 sec*", "0 sec", "1 sec*", "0 sec", "1 sec*"}, 3},
        CountdownCase{"interval0", 0, 0, false, 3, {"0 sec*", "0 sec*", "0 sec*"}, 3},
        CountdownCase{"interval0_minimised", 0, 0, true, 3, {"0 sec", "0 sec", "0 sec"}, 0},
        CountdownCase{"minimised_arms_at_zero", 60, 2, true, 4, {"1 sec", "0 sec*", "60 sec", "59 sec"}, 1},
        CountdownCase{"start_after_init", 60, 3, false, 5, {"2 sec", "1 sec", "0 sec", "60 sec*", "59 sec"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabCycleTest, OneGrabEveryNPlusOneTicks)
{
    setup->applied.uploadInterval = 60;
    dlg->Camera().m_nCountdown = 60;
    int grabs = 0;
    // A cycle is 60 ticks down to 0 plus the wrap back to 60, so 183 ticks end exactly on the
    // third wrap and the bar reads 60.
    for (int i = 0; i < 61 * 3; ++i)
        grabs += Tick().second;
    EXPECT_EQ(grabs, 3);
    EXPECT_EQ(dlg->m_progress->value(), 60);
}

TEST_F(GrabCycleTest, PausedFreezesTheDisplayButGrabNowStillGrabs)
{
    setup->applied.uploadInterval = 10;
    dlg->Camera().m_nCountdown = 5;
    Tick();
    auto* pause = dlg->Item<QAbstractButton>(res::IDC_PAUSE);
    EXPECT_EQ(pause->text(), "&Pause");
    dlg->OnPause();
    EXPECT_EQ(pause->text(), "Unpause");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Tick(), std::make_pair(QString("4 sec"), false));
    dlg->OnSnap();
    // Clearing the flag here lets the paused tick below report false.
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.exchange(false));
    EXPECT_EQ(dlg->Item<QLineEdit>(res::IDC_COUNTDOWN)->text(), "10 sec");
    EXPECT_EQ(dlg->m_progress->value(), 10);
    EXPECT_EQ(Tick(), std::make_pair(QString("10 sec"), false)) << "stays at N while paused";
    dlg->OnPause();
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(Tick().first, "9 sec");
}

TEST_F(GrabCycleTest, PauseDoesNotDisarmAGrab)
{
    dlg->OnSnap();
    dlg->OnPause();
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.load());
}

TEST_F(GrabCycleTest, CountdownReadsTheCaptionBox)
{
    dlg->Item<QLineEdit>(res::IDC_CAPTION)->setText("typed caption");
    // The typed text reaches the dialog's caption and the camera's through the tick; nothing else
    // is called in between.
    Tick();
    EXPECT_EQ(dlg->m_strCaption, "typed caption");
    EXPECT_EQ(dlg->Camera().Caption(), "typed caption") << "the next grab carries it";
}

TEST_F(GrabCycleTest, WithoutAGraphTheButtonsAreDisabledAndTheCountdownRunsToRetry)
{
    // No camera is offered to this test, so the graph cannot be built.
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last(), "Error!: Failed to initialize Grabber!");
    for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
        EXPECT_FALSE(dlg->GetDlgItem(id)->isEnabled()) << id;
    EXPECT_TRUE(dlg->GetDlgItem(res::IDC_SETUP)->isEnabled());
    // Each grab tries the camera again.
    EXPECT_TRUE(dlg->Camera().CountdownRunning());
    EXPECT_TRUE(dlg->Camera().m_bCaptureLost);
    // Still empty because this test makes no tick.
    EXPECT_EQ(dlg->Item<QLineEdit>(res::IDC_COUNTDOWN)->text(), "");
}

} // namespace
