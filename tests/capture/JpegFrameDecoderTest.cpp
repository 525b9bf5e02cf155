// An MJPEG camera's frames: whole for a grab, reduced for the live view, and
// damaged ones.
#include "platform/capture/JpegFrameDecoder.h"
#include "platform/FrameGeometry.h"
#include "TestCam.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Top half red, bottom half blue, as an MJPEG camera's frame.
std::vector<uint8_t> Encode(int width, int height, bool gray = false)
{
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3 * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = y < height / 2 ? 0 : 255;
            p[1] = 0;
            p[2] = y < height / 2 ? 255 : 0;
        }
    std::vector<uint8_t> jpeg;
    testcam::EncodeJpeg(bgr.data(), width, height, jpeg, gray);
    return jpeg;
}

TEST(JpegFrameDecoder, WholeFrameIsBottomUpBgr)
{
    platform::JpegFrameDecoder decoder;
    const int w = 162, h = 120; // rows padded to 488 bytes
    const std::vector<uint8_t> jpeg = Encode(w, h);
    std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(w)) * h);
    ASSERT_TRUE(decoder.DecodeBottomUp(jpeg.data(), jpeg.size(), w, h, frame.data(), FrameStride(w)));
    const uint8_t* top = &frame[static_cast<size_t>(FrameStride(w)) * (h - 1)]; // the picture's top row is stored last
    const uint8_t* bottom = frame.data();
    EXPECT_NEAR(top[2], 255, 8);
    EXPECT_NEAR(top[0], 0, 8);
    EXPECT_NEAR(bottom[0], 255, 8);
    EXPECT_NEAR(bottom[2], 0, 8);

    // A frame of another size than the camera announced is not taken.
    EXPECT_FALSE(decoder.DecodeBottomUp(jpeg.data(), jpeg.size(), w + 2, h, frame.data(), FrameStride(w + 2)));
    // Grey pictures come out as grey BGR.
    const std::vector<uint8_t> grey = Encode(w, h, true);
    ASSERT_TRUE(decoder.DecodeBottomUp(grey.data(), grey.size(), w, h, frame.data(), FrameStride(w)));
    EXPECT_EQ(bottom[0], bottom[1]);
    EXPECT_EQ(bottom[1], bottom[2]);
}

TEST(JpegFrameDecoder, DamagedFramesFailAndTheNextOneWorks)
{
    platform::JpegFrameDecoder decoder;
    const int w = 320, h = 240;
    const std::vector<uint8_t> jpeg = Encode(w, h);
    std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(w)) * h);
    std::vector<uint8_t> pixels;
    int rw = 0, rh = 0;

    // Cut short (the library would fill the rest with grey), garbage, empty.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 3 / 4));
    std::vector<uint8_t> garbage(jpeg.size(), 0x5a);
    EXPECT_FALSE(decoder.DecodeBottomUp(cut.data(), cut.size(), w, h, frame.data(), FrameStride(w)));
    EXPECT_FALSE(decoder.DecodeBottomUp(garbage.data(), garbage.size(), w, h, frame.data(), FrameStride(w)));
    EXPECT_FALSE(decoder.DecodeBottomUp(jpeg.data(), 0, w, h, frame.data(), FrameStride(w)));
    EXPECT_FALSE(decoder.DecodeReduced(garbage.data(), garbage.size(), 16, 16, pixels, rw, rh));
    // The live view shows what a short frame holds.
    EXPECT_TRUE(decoder.DecodeReduced(cut.data(), cut.size(), 16, 16, pixels, rw, rh));

    EXPECT_TRUE(decoder.DecodeBottomUp(jpeg.data(), jpeg.size(), w, h, frame.data(), FrameStride(w)));
}

TEST(JpegFrameDecoder, ReducedFrameIsTheSmallestThatStillFillsThePane)
{
    platform::JpegFrameDecoder decoder;
    const std::vector<uint8_t> jpeg = Encode(1280, 720);
    const struct {
        int minWidth, minHeight, width, height;
    } cases[] = {
        {240, 197, 640, 360},  // a quarter (320x180) would be too short
        {160, 90, 160, 90},    // an eighth
        {161, 90, 320, 180},   // a quarter
        {400, 100, 640, 360},  // a half
        {1000, 100, 1280, 720}, // whole
        {2000, 800, 1280, 720} // never enlarged
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(decoder.DecodeReduced(jpeg.data(), jpeg.size(), c.minWidth, c.minHeight, pixels, w, h));
        EXPECT_EQ(w, c.width) << c.minWidth << "x" << c.minHeight;
        EXPECT_EQ(h, c.height) << c.minWidth << "x" << c.minHeight;
        ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * h * 4);
        // BGRx, top row red, bottom row blue.
        EXPECT_NEAR(pixels[2], 255, 8);
        EXPECT_NEAR(pixels[pixels.size() - 4], 255, 8);
    }
}

} // namespace
