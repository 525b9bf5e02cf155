// The Camera Settings dialog generated from V4L2 controls, over a fake
// control set: no camera here offers a control set to drive.
#include "app/CCameraSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using platform::V4l2Control;

namespace {

// A camera's controls as the driver keeps them: values, refusals with their
// errno, and controls that are active only while another control has a
// given value (the exposure time only in manual exposure).
class FakeControlSet : public platform::V4l2ControlSet {
public:
    // For example {7, 1} on the exposure time: it is active only while control 7, the auto
    // exposure, has the value 1.
    struct Dependency {
        uint32_t on;
        int32_t activeWhen;
    };

    explicit FakeControlSet(std::vector<V4l2Control> controls) : m_controls(std::move(controls)) {}

    std::vector<V4l2Control> Controls() override { return m_controls; }
    // A refused id stores its errno and changes nothing else: neither the control's value nor the
    // applied list. An accepted change does both, so later flag queries see the new value. The id
    // must be one of the set's own.
    bool SetControl(uint32_t id, int32_t value) override
    {
        if (auto it = refuse.find(id); it != refuse.end()) {
            m_errno = it->second;
            return false;
        }
        applied.emplace_back(id, value);
        Find(id)->value = value;
        return true;
    }
    // The stored flags are copied first, then a dependency overrides the inactive one from the
    // other control's present value. With {2, 0} set for control 6, it is inactive while control 2
    // is 1 and turns active as soon as SetControl(2, 0) has gone through.
    bool QueryFlags(V4l2Control* control) override
    {
        const V4l2Control* c = Find(control->id);
        control->inactive = c->inactive;
        control->readOnly = c->readOnly;
        if (auto it = dependencies.find(control->id); it != dependencies.end())
            control->inactive = Find(it->second.on)->value != it->second.activeWhen;
        return true;
    }
    // Success does not reset this; it stays at the errno of the last refusal, so it means
    // something only right after SetControl has returned false.
    int LastErrno() const override { return m_errno; }

    std::map<uint32_t, int> refuse;               // id -> errno
    std::map<uint32_t, Dependency> dependencies;  // id -> the control it follows
    // Accepted changes in the order they came. A refusal leaves no entry, so an empty list alone
    // does not show that nothing was tried.
    std::vector<std::pair<uint32_t, int32_t>> applied;

private:
    // Returns a pointer into m_controls, so a change through it is what the next Controls() call
    // copies out; nullptr for an id the set does not have.
    V4l2Control* Find(uint32_t id)
    {
        for (V4l2Control& c : m_controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    std::vector<V4l2Control> m_controls;
    int m_errno = 0;
};

// After the id, type and name come minimum, maximum, step, default and current value, then the
// inactive and read-only flags and the menu entries. Brightness thus runs from -64 to 64, defaults
// to 0 and stands at 10; default and value differ so that a reset can be told from no change.
const V4l2Control kBrightness{1, V4l2Control::Type::Integer, "Brightness", -64, 64, 1, 0, 10, false, false, {}};
const V4l2Control kAutoWb{2, V4l2Control::Type::Boolean, "White Balance, Automatic", 0, 1, 1, 1, 1, false, false, {}};
const V4l2Control kPowerLine{3, V4l2Control::Type::Menu, "Power Line Frequency", 0, 2, 1, 1, 2, false, false,
                             {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}};
const V4l2Control kExposure{4, V4l2Control::Type::Integer, "Exposure Time, Absolute", 3, 2047, 1, 250, 250, true,
                            false, {}};
const V4l2Control kReset{5, V4l2Control::Type::Button, "Pan/Tilt Reset", 0, 0, 1, 0, 0, false, false, {}};
const V4l2Control kWbTemperature{6, V4l2Control::Type::Integer, "White Balance Temperature", 2800, 6500, 10, 4600,
                                 4600, true, false, {}};
// The menu skips values, so index and value differ: index 0 is value 1 and index 1 is value 3. An
// editor that sent the index would fail the dependency test.
const V4l2Control kAutoExposure{7, V4l2Control::Type::Menu, "Auto Exposure", 0, 3, 1, 3, 3, false, false,
                                {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}};

// Looks the line up by its object name; the result is nullptr if the dialog has no such label.
QLabel* Status(const CCameraSettingsDlg& dlg)
{
    return dlg.findChild<QLabel*>("status");
}

} // namespace

TEST(CameraSettings, ControlsBecomeLiveEditors)
{
    FakeControlSet device({kBrightness, kAutoWb, kPowerLine, kExposure, kReset});
    CCameraSettingsDlg dlg(device.Controls(), device);
    EXPECT_EQ(dlg.windowTitle(), "Camera Settings");

    // An integer control's editor is a widget named after the control, with the slider and the
    // button for the default inside it. The other kinds carry the name on the check box, combo box
    // or button itself.
    auto* slider = dlg.findChild<QWidget*>("Brightness")->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), -64);
    EXPECT_EQ(slider->maximum(), 64);
    EXPECT_EQ(slider->value(), 10);
    auto* check = dlg.findChild<QCheckBox*>("White Balance, Automatic");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    auto* combo = dlg.findChild<QComboBox*>("Power Line Frequency");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "60 Hz");
    // The exposure time comes with its inactive flag set, so its editor starts disabled.
    EXPECT_FALSE(dlg.findChild<QWidget*>("Exposure Time, Absolute")->isEnabled());
    EXPECT_TRUE(device.applied.empty()); // building the dialog changes nothing

    slider->setValue(20);
    check->setChecked(false);
    combo->setCurrentIndex(1);
    dlg.findChild<QWidget*>("Brightness")->findChild<QPushButton*>()->click(); // back to the default
    dlg.findChild<QPushButton*>("Pan/Tilt Reset")->click();
    using P = std::pair<uint32_t, int32_t>;
    // One entry per action, in order: the slider sends 20, the cleared check box 0, menu index 1
    // its value 1 (50 Hz), the default button Brightness's default 0, and the reset button 1, as a
    // button control has no value of its own. The slider moving back to 0 must not add a second
    // entry.
    EXPECT_EQ(device.applied, (std::vector<P>{{1, 20}, {2, 0}, {3, 1}, {1, 0}, {5, 1}}));
    EXPECT_EQ(Status(dlg)->text().toStdString(), "");
}

// A refused change names the control and the driver's reason, whatever the
// kind of editor, and the editor shows the camera's value again; the next
// change that works clears the line.
TEST(CameraSettings, RefusedChangeShowsTheControlAndTheReason)
{
    // The value in the last field is the one the control starts with: 10, checked (1) and menu
    // value 2. A button shows no value, so its row has no function for it and that check is
    // skipped.
    struct Row {
        const char* control;
        int err;
        std::function<void(QWidget*)> change;
        const char* expected;
        std::function<int(QWidget*)> shown; // the value the editor shows, where it has one
        int unchanged;
    } rows[] = {
        {"Brightness", EACCES, [](QWidget* w) { w->findChild<QSlider*>()->setValue(30); },
         "Brightness: Permission denied", [](QWidget* w) { return w->findChild<QSlider*>()->value(); }, 10},
        {"White Balance, Automatic", EBUSY, [](QWidget* w) { static_cast<QCheckBox*>(w)->setChecked(false); },
         "White Balance, Automatic: Device or resource busy",
         [](QWidget* w) { return int(static_cast<QCheckBox*>(w)->isChecked()); }, 1},
        {"Power Line Frequency", ERANGE, [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(0); },
         "Power Line Frequency: Numerical result out of range",
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentData().toInt(); }, 2},
        {"Pan/Tilt Reset", EIO, [](QWidget* w) { static_cast<QPushButton*>(w)->click(); },
         "Pan/Tilt Reset: Input/output error", nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        // A new device for each row, so that no refusal or applied change carries over from the
        // row before.
        FakeControlSet device({kBrightness, kAutoWb, kPowerLine, kReset});
        for (const V4l2Control& c : device.Controls())
            if (c.name == row.control)
                device.refuse[c.id] = row.err;
        CCameraSettingsDlg dlg(device.Controls(), device);
        dlg.show();
        QWidget* editor = dlg.findChild<QWidget*>(row.control);
        row.change(editor);
        QLabel* status = Status(dlg);
        EXPECT_EQ(status->text().toStdString(), row.expected);
        // Covers two things: the refused change was not recorded, and putting the old value back
        // into the editor did not send it as a change of its own.
        EXPECT_TRUE(device.applied.empty());
        if (row.shown) {
            EXPECT_EQ(row.shown(editor), row.unchanged);
        }
        // Shown whole in the dialog's width.
        QCoreApplication::processEvents();
        EXPECT_TRUE(status->isVisible());
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // smaller label would cut off part of the reason. This holds only after the events above
        // have let the layout settle.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        EXPECT_LE(status->geometry().right(), dlg.rect().right());

        device.refuse.clear();
        // Brightness is in every row's set, and -5 differs from the 10 its slider shows, also in
        // the row where the slider was put back. An equal value would make the slider emit
        // nothing, and the status line would stay.
        dlg.findChild<QWidget*>("Brightness")->findChild<QSlider*>()->setValue(-5);
        EXPECT_EQ(status->text().toStdString(), "");
        EXPECT_EQ(device.applied.size(), 1u) << "putting the old value back sent nothing";
    }
}

// The controls an automatic control governs follow it at once: enabled in
// manual mode, disabled again under the automatic one.
TEST(CameraSettings, DependentControlFollowsItsAutomaticControl)
{
    // The manual value is the one that frees the dependent control: 0 for the cleared check box,
    // and 1 for the menu, which is its index 0.
    struct Row {
        V4l2Control automatic, dependent;
        int32_t manual;
        std::function<void(QWidget*, bool)> setAutomatic;
    } rows[] = {
        {kAutoWb, kWbTemperature, 0, [](QWidget* w, bool on) { static_cast<QCheckBox*>(w)->setChecked(on); }},
        {kAutoExposure, kExposure, 1,
         [](QWidget* w, bool on) { static_cast<QComboBox*>(w)->setCurrentIndex(on ? 1 : 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.automatic.name);
        FakeControlSet device({kBrightness, row.automatic, row.dependent});
        // Set before the dialog is built, so that each flag query it makes already follows the
        // automatic control's value.
        device.dependencies[row.dependent.id] = {row.automatic.id, row.manual};
        CCameraSettingsDlg dlg(device.Controls(), device);
        QWidget* automatic = dlg.findChild<QWidget*>(QString::fromStdString(row.automatic.name));
        QWidget* dependent = dlg.findChild<QWidget*>(QString::fromStdString(row.dependent.name));
        ASSERT_FALSE(dependent->isEnabled());

        row.setAutomatic(automatic, false);
        EXPECT_TRUE(dependent->isEnabled()) << "manual mode";
        row.setAutomatic(automatic, true);
        EXPECT_FALSE(dependent->isEnabled()) << "automatic again";

        // A refused switch leaves the dependent control as it was.
        device.refuse[row.automatic.id] = EBUSY;
        row.setAutomatic(automatic, false);
        // The refusal kept the device's automatic value (1 for white balance, 3 for exposure), so
        // the flags still say inactive. An editor that trusted the attempted change would have
        // enabled the control.
        EXPECT_FALSE(dependent->isEnabled());
    }
}
