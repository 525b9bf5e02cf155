// Runs with a fontconfig that knows no fonts (see CMakeLists.txt).
#include "TestFrame.h"

#include "imaging/FrameStamp.h"
#include "platform/text/TextFont.h"

#include <gtest/gtest.h>

namespace {

// Without any font the caption is left out and the frame goes on untouched.
TEST(CaptionWithoutFonts, IsLeftUndrawn)
{
    EXPECT_FALSE(platform::text::Font::Open(QStringLiteral("Arial"), "sans-serif", true));
    const imaging::CaptionFace face = imaging::CaptionFont();
    EXPECT_TRUE(face.family.isEmpty());
    EXPECT_EQ(face.Cell(), 0);

    TestFrame frame(120, 40, 0x80, 0x80, 0x80);
    const std::vector<uint8_t> before = frame.data;
    imaging::StampFrame(frame.Surface(), nullptr, 0, QStringLiteral("Front door  (14 Mar 09:30:05)"), 1);
    EXPECT_EQ(frame.data, before);
}

} // namespace
