#pragma once

#include <gst/video/video.h>

#include <cstdint>
#include <vector>

namespace platform {

// Turns a camera frame into the live view's picture (QImage's RGB32, which
// is BGRx in memory) in one pass, with the same bilinear sampling as
// videoscale's default method: each output pixel blends the four source
// pixels around its centre. Only the sampled source rows are read, and the
// colour conversion is done for the output pixels alone.
class PreviewScaler {
public:
    // 8-bit YUV (packed, planar or semi-planar), grey and RGB formats.
    static bool Supports(const GstVideoInfo& info);
    // The formats, any size, for which this beats videoscale and
    // videoconvert by far: packed 4:2:2 YUV, what raw webcams send. Planar
    // frames (a JPEG decoder's) GStreamer's SIMD code scales about as fast.
    static GstCaps* PreferredCaps();

    // Writes width × height 32-bit 0xffRRGGBB pixels to `out`, rows
    // `outStride` bytes apart. False when the frame's format is not
    // supported or a size is not positive. One scaler per thread.
    bool Scale(const GstVideoFrame& frame, int width, int height, uint8_t* out, int outStride);
    // The same for a frame in memory of the caller's, planes and strides as
    // `info` lays them out; each plane must be readable to its full height.
    bool Scale(const GstVideoInfo& info, const uint8_t* const planes[], const int strides[], int width, int height,
               uint8_t* out, int outStride);

private:
    // Where an output row samples: between source row `first` and the
    // next, with `weight` (0…255) on the next.
    struct Tap {
        int first, weight;
    };
    struct Component {
        int plane = 0;
        int step = 1;                     // bytes from a sample to the next
        std::vector<int32_t> first;       // per output column, byte offset of its first sample
        std::vector<int32_t> weight;      // per output column, of the sample after it
        std::vector<uint8_t> values;      // the current output row's values
    };
    struct Plane {
        bool used = false;
        int rowBytes = 0;
        int lastRow = 0;
        std::vector<Tap> rows;            // per output row, in this plane's rows
        std::vector<uint8_t> blend;       // the current output row, blended from two source rows
    };

    bool Configure(const GstVideoInfo& info, int width, int height);
    // The steps of Configure: where each output pixel samples each plane,
    // the YUV to RGB tables, and the packed layouts blended a word at a time.
    void PlaceSamples(const GstVideoFormatInfo* f, int inWidth, int inHeight, int width, int height);
    void BuildYuvTables(const GstVideoInfo& info);
    void FindFastPaths(const GstVideoFormatInfo* f, int width);
    static const uint8_t* BlendRows(Plane& plane, const uint8_t* data, int stride, const Tap& rows);
    static void Taps(const uint8_t* row, const Component& comp, uint8_t* out, int width);
    // Converts the leading multiple of eight of `width` YUV pixels; returns how many.
    int ConvertYuv(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t* out, int width) const;

    GstVideoFormat m_format = GST_VIDEO_FORMAT_UNKNOWN;
    int m_inWidth = 0, m_inHeight = 0, m_outWidth = 0, m_outHeight = 0;
    GstVideoColorimetry m_colorimetry{};
    int m_components = 0;
    bool m_yuv = false;
    bool m_bgrx = false;
    bool m_chromaPair = false;            // packed 4:2:2: U and V two bytes apart in each group
    bool m_pairLowIsU = true;
    int m_pairShift = 0;
    std::vector<int32_t> m_pairGroup;     // per output column, byte offset of its chroma group
    Component m_comp[3];
    Plane m_plane[GST_VIDEO_MAX_PLANES];
    // Any sum of the tables below, in whole units, lies within ±kClampBias.
    static constexpr int kClampBias = 640, kClampSize = 2 * kClampBias;
    uint8_t m_clamp[kClampSize]{};
    int32_t m_luma[256]{}, m_redV[256]{}, m_greenU[256]{}, m_greenV[256]{}, m_blueU[256]{};
    // The same conversion as 16-bit factors in 1/8192ths, for the vector code.
    int16_t m_lumaOffset = 0, m_lumaScale = 0, m_redVScale = 0, m_greenUScale = 0, m_greenVScale = 0, m_blueUScale = 0;
};

} // namespace platform
