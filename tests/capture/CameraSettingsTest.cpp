// The Camera Settings dialog generated from V4L2 controls.
#include "capture/CCameraSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using platform::V4l2Control;

TEST(CameraSettings, ControlsBecomeLiveEditors)
{
    V4l2Control brightness{1, V4l2Control::Type::Integer, "Brightness", -64, 64, 1, 0, 10, false, false, {}};
    V4l2Control autoWb{2, V4l2Control::Type::Boolean, "White Balance, Automatic", 0, 1, 1, 1, 1, false, false, {}};
    V4l2Control powerLine{3, V4l2Control::Type::Menu, "Power Line Frequency", 0, 2, 1, 1, 2, false, false,
                          {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}};
    V4l2Control exposure{4, V4l2Control::Type::Integer, "Exposure Time, Absolute", 3, 2047, 1, 250, 250, true, false, {}};
    V4l2Control reset{5, V4l2Control::Type::Button, "Pan/Tilt Reset", 0, 0, 1, 0, 0, false, false, {}};

    std::vector<std::pair<uint32_t, int32_t>> applied;
    CCameraSettingsDlg dlg({brightness, autoWb, powerLine, exposure, reset},
                           [&](uint32_t id, int32_t v) { applied.emplace_back(id, v); return true; });
    EXPECT_EQ(dlg.windowTitle(), "Camera Settings");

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
    EXPECT_FALSE(dlg.findChild<QWidget*>("Exposure Time, Absolute")->isEnabled());
    EXPECT_TRUE(applied.empty()); // building the dialog changes nothing

    slider->setValue(20);
    check->setChecked(false);
    combo->setCurrentIndex(1);
    dlg.findChild<QWidget*>("Brightness")->findChild<QPushButton*>()->click(); // back to the default
    dlg.findChild<QPushButton*>("Pan/Tilt Reset")->click();
    using P = std::pair<uint32_t, int32_t>;
    EXPECT_EQ(applied, (std::vector<P>{{1, 20}, {2, 0}, {3, 1}, {1, 0}, {5, 1}}));
}
