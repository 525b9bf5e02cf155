#include "settings/decoders/Decoders.h"

#include "settings/CDibImage.h"

#include <vector>

// GIF 87a/89a: the first image of the file, LZW-decoded into an 8-bit
// bitmap of that image's own size. Every read goes through Reader, which
// never passes the end of the buffer; the LZW table only ever links a code to
// a smaller one, so its chains end and fit the fixed stack.

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Byte(uint8_t& out)
    {
        if (m_pos >= m_size)
            return false;
        out = m_data[m_pos++];
        return true;
    }
    bool U16(uint16_t& out)
    {
        if (m_size - m_pos < 2)
            return false;
        out = uint16_t(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    // Points `out` at the next `n` bytes and skips them.
    bool Span(size_t n, const uint8_t*& out)
    {
        if (m_size - m_pos < n)
            return false;
        out = m_data + m_pos;
        m_pos += n;
        return true;
    }
    // Reads a chain of data sub-blocks, appending their bytes to `out` when
    // given; false if the file ends before the terminating empty block.
    bool SubBlocks(std::vector<uint8_t>* out)
    {
        for (;;) {
            uint8_t len;
            const uint8_t* p;
            if (!Byte(len))
                return false;
            if (len == 0)
                return true;
            if (!Span(len, p))
                return false;
            if (out)
                out->insert(out->end(), p, p + len);
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

constexpr int kMaxCodes = 4096;

// Receives decoded indices in stream order and puts them in their rows.
class PixelSink {
public:
    PixelSink(CDibImage& image, const std::vector<int>& rowOf)
        : m_image(image), m_rowOf(rowOf), m_width(size_t(image.GetWidth())),
          m_total(m_width * size_t(image.GetHeight()))
    {
        StartRow();
    }
    bool Full() const { return m_count == m_total; }
    void Put(uint8_t index)
    {
        m_row[m_x] = index;
        ++m_count;
        if (++m_x == m_width && m_count < m_total) {
            m_x = 0;
            StartRow();
        }
    }

private:
    void StartRow()
    {
        const size_t n = m_count / m_width;
        m_row = m_image.GetRow(m_image.GetHeight() - 1 - m_rowOf[n]);
    }

    CDibImage& m_image;
    const std::vector<int>& m_rowOf;
    size_t m_width;
    size_t m_total;
    size_t m_count = 0;
    size_t m_x = 0;
    uint8_t* m_row = nullptr;
};

// Decodes the LZW stream into the image. False when the stream is invalid or
// yields too few pixels.
bool DecodeLzw(const std::vector<uint8_t>& in, int minCodeSize, PixelSink& pixels)
{
    const int clear = 1 << minCodeSize;
    const int eoi = clear + 1;
    uint16_t prefix[kMaxCodes];
    uint8_t suffix[kMaxCodes];
    uint8_t first[kMaxCodes];
    uint8_t stack[kMaxCodes + 1];
    for (int c = 0; c < clear; ++c) {
        prefix[c] = 0;
        suffix[c] = uint8_t(c);
        first[c] = uint8_t(c);
    }

    int codeSize = minCodeSize + 1;
    int nextCode = eoi + 1;
    int prev = -1;
    size_t bitPos = 0;
    const size_t totalBits = in.size() * 8;

    while (!pixels.Full()) {
        if (totalBits - bitPos < size_t(codeSize))
            break;
        int code = 0;
        for (int i = 0; i < codeSize; ++i, ++bitPos)
            code |= ((in[bitPos >> 3] >> (bitPos & 7)) & 1) << i;

        if (code == clear) {
            codeSize = minCodeSize + 1;
            nextCode = eoi + 1;
            prev = -1;
            continue;
        }
        if (code == eoi)
            break;
        if (prev < 0) {
            if (code > clear)
                return DecodeFailed("GIF: first code after a clear is not a literal");
            pixels.Put(uint8_t(code));
            prev = code;
            continue;
        }
        if (code > nextCode || (code == nextCode && nextCode >= kMaxCodes))
            return DecodeFailed("GIF: LZW code out of range");

        // Unwind the string of `code` (or, for the code being defined right
        // now, of `prev` followed by its own first byte) onto the stack.
        int sp = 0;
        int c = code;
        if (code == nextCode) {
            stack[sp++] = first[prev];
            c = prev;
        }
        while (c >= clear) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        stack[sp++] = uint8_t(c);
        const uint8_t firstByte = uint8_t(c);
        while (sp > 0 && !pixels.Full())
            pixels.Put(stack[--sp]);

        if (nextCode < kMaxCodes) {
            prefix[nextCode] = uint16_t(prev);
            suffix[nextCode] = firstByte;
            first[nextCode] = first[prev];
            ++nextCode;
            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        prev = code;
    }
    if (!pixels.Full())
        return DecodeFailed("GIF: image data ends early");
    return true;
}

// The logical screen: signature, screen descriptor and the global colour
// table, if any.
bool ReadScreen(Reader& r, const uint8_t*& globalTable, int& globalColors)
{
    const uint8_t* sig;
    if (!r.Span(6, sig) || sig[0] != 'G' || sig[1] != 'I' || sig[2] != 'F' || sig[3] != '8')
        return DecodeFailed("GIF: no signature");

    uint16_t screenW, screenH;
    uint8_t screenFlags, background, aspect;
    if (!r.U16(screenW) || !r.U16(screenH) || !r.Byte(screenFlags) || !r.Byte(background) || !r.Byte(aspect))
        return DecodeFailed("GIF: truncated screen descriptor");
    globalTable = nullptr;
    globalColors = 0;
    if (screenFlags & 0x80) {
        globalColors = 2 << (screenFlags & 7);
        if (!r.Span(size_t(globalColors) * 3, globalTable))
            return DecodeFailed("GIF: truncated global colour table");
    }
    return true;
}

// Skips the extensions up to the first image; `transIndex` is the
// transparent index of the last control extension before it, or -1.
bool FindImage(Reader& r, int& transIndex)
{
    transIndex = -1;
    for (;;) {
        uint8_t block;
        if (!r.Byte(block))
            return DecodeFailed("GIF: no image");
        if (block == 0x21) {
            uint8_t label;
            if (!r.Byte(label))
                return DecodeFailed("GIF: truncated extension");
            if (label == 0xF9) {
                std::vector<uint8_t> gce;
                if (!r.SubBlocks(&gce))
                    return DecodeFailed("GIF: truncated extension");
                // The latest control extension governs the image that follows.
                transIndex = gce.size() >= 4 && (gce[0] & 1) ? gce[3] : -1;
            } else if (!r.SubBlocks(nullptr)) {
                return DecodeFailed("GIF: truncated extension");
            }
        } else if (block == 0x2C) {
            return true;
        } else {
            return DecodeFailed("GIF: no image"); // trailer or garbage
        }
    }
}

// The first image as the file gives it.
struct GifImage {
    uint16_t width = 0, height = 0;
    const uint8_t* table = nullptr;
    int colors = 0;
    bool interlaced = false;
    uint8_t minCodeSize = 0;
    std::vector<uint8_t> lzw;
};

// The image descriptor, its colour table (its own, else the global one) and
// its LZW data.
bool ReadImage(Reader& r, const uint8_t* globalTable, int globalColors, GifImage& img)
{
    uint16_t left, top;
    uint8_t flags;
    if (!r.U16(left) || !r.U16(top) || !r.U16(img.width) || !r.U16(img.height) || !r.Byte(flags))
        return DecodeFailed("GIF: truncated image descriptor");
    img.table = globalTable;
    img.colors = globalColors;
    if (flags & 0x80) {
        img.colors = 2 << (flags & 7);
        if (!r.Span(size_t(img.colors) * 3, img.table))
            return DecodeFailed("GIF: truncated local colour table");
    }
    if (!img.table)
        return DecodeFailed("GIF: no colour table");
    img.interlaced = flags & 0x40;

    if (!r.Byte(img.minCodeSize))
        return DecodeFailed("GIF: truncated image data");
    if (img.minCodeSize < 1 || img.minCodeSize > 8)
        return DecodeFailed("GIF: bad LZW code size");
    r.SubBlocks(&img.lzw); // a missing terminator is harmless once the pixels are all there
    return true;
}

// Stream row n is picture row rowOf[n]; interlaced files send every 8th row
// from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
std::vector<int> StreamRows(int height, bool interlaced)
{
    std::vector<int> rowOf(height);
    if (interlaced) {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        int n = 0;
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < height; y += kStep[pass])
                rowOf[n++] = y;
    } else {
        for (int n = 0; n < height; ++n)
            rowOf[n] = n;
    }
    return rowOf;
}

} // namespace

bool DecodeGif(const uint8_t* data, size_t size, CDibImage& image)
{
    Reader r(data, size);
    const uint8_t* globalTable = nullptr;
    int globalColors = 0;
    int transIndex = -1;
    GifImage img;
    if (!ReadScreen(r, globalTable, globalColors) || !FindImage(r, transIndex) ||
        !ReadImage(r, globalTable, globalColors, img))
        return false;

    if (img.width == 0 || img.height == 0)
        return DecodeFailed("GIF: empty image");
    if (!image.Create(img.width, img.height, 8))
        return DecodeFailed("GIF: image too large");

    const std::vector<int> rowOf = StreamRows(img.height, img.interlaced);
    PixelSink sink(image, rowOf);
    if (!DecodeLzw(img.lzw, img.minCodeSize, sink))
        return false;

    for (int i = 0; i < img.colors; ++i)
        image.SetPaletteColor(i, img.table[i * 3], img.table[i * 3 + 1], img.table[i * 3 + 2]);
    image.SetTransIndex(transIndex);
    return true;
}
