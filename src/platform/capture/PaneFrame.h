#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace platform {

// A live-view picture: width × height 32-bit pixels, 0xffRRGGBB in native
// order (QImage's RGB32), rows `Stride()` bytes apart. Copies share the
// pixels; the memory is either the frame's own or borrowed from a mapped
// camera buffer that the release function gives back when the last copy goes.
class PaneFrame {
public:
    PaneFrame() = default;
    // Pixels of its own; null when memory is short or a size is not positive.
    static PaneFrame Allocate(int width, int height)
    {
        if (width <= 0 || height <= 0)
            return PaneFrame();
        const size_t stride = size_t(width) * 4;
        auto* pixels = new (std::nothrow) uint8_t[stride * size_t(height)];
        if (!pixels)
            return PaneFrame();
        return PaneFrame(pixels, width, height, int(stride), [pixels] { delete[] pixels; });
    }
    // Borrowed pixels, given back by `release` (called exactly once, also
    // when the frame is never used).
    static PaneFrame Wrap(uint8_t* pixels, int width, int height, int stride, std::function<void()> release)
    {
        return PaneFrame(pixels, width, height, stride, std::move(release));
    }

    bool IsNull() const { return !m_data; }
    int Width() const { return m_data ? m_data->width : 0; }
    int Height() const { return m_data ? m_data->height : 0; }
    int Stride() const { return m_data ? m_data->stride : 0; }
    uint8_t* Bits() const { return m_data ? m_data->pixels : nullptr; }
    // No other copy holds the pixels: its owner may write them.
    bool IsSole() const { return m_data && m_data.use_count() == 1; }

private:
    struct Data {
        Data(uint8_t* p, int w, int h, int s, std::function<void()>& r)
            : pixels(p), width(w), height(h), stride(s), release(std::move(r)) {}
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        uint8_t* pixels;
        int width, height, stride;
        std::function<void()> release;
        ~Data()
        {
            if (release)
                release();
        }
    };
    PaneFrame(uint8_t* pixels, int width, int height, int stride, std::function<void()> release)
    {
        try {
            m_data = std::make_shared<Data>(pixels, width, height, stride, release);
        } catch (const std::bad_alloc&) {
            if (release)
                release();
        }
    }

    std::shared_ptr<Data> m_data;
};

} // namespace platform
