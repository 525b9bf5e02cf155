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

} // namespace

bool DecodeGif(const uint8_t* data, size_t size, CDibImage& image)
{
    Reader r(data, size);
    const uint8_t* sig;
    if (!r.Span(6, sig) || sig[0] != 'G' || sig[1] != 'I' || sig[2] != 'F' || sig[3] != '8')
        return DecodeFailed("GIF: no signature");

    uint16_t screenW, screenH;
    uint8_t screenFlags, background, aspect;
    if (!r.U16(screenW) || !r.U16(screenH) || !r.Byte(screenFlags) || !r.Byte(background) || !r.Byte(aspect))
        return DecodeFailed("GIF: truncated screen descriptor");
    const uint8_t* globalTable = nullptr;
    int globalColors = 0;
    if (screenFlags & 0x80) {
        globalColors = 2 << (screenFlags & 7);
        if (!r.Span(size_t(globalColors) * 3, globalTable))
            return DecodeFailed("GIF: truncated global colour table");
    }

    int transIndex = -1;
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
            break;
        } else {
            return DecodeFailed("GIF: no image"); // trailer or garbage
        }
    }

    uint16_t left, top, width, height;
    uint8_t flags;
    if (!r.U16(left) || !r.U16(top) || !r.U16(width) || !r.U16(height) || !r.Byte(flags))
        return DecodeFailed("GIF: truncated image descriptor");
    const uint8_t* table = globalTable;
    int colors = globalColors;
    if (flags & 0x80) {
        colors = 2 << (flags & 7);
        if (!r.Span(size_t(colors) * 3, table))
            return DecodeFailed("GIF: truncated local colour table");
    }
    if (!table)
        return DecodeFailed("GIF: no colour table");
    const bool interlaced = flags & 0x40;

    uint8_t minCodeSize;
    if (!r.Byte(minCodeSize))
        return DecodeFailed("GIF: truncated image data");
    if (minCodeSize < 1 || minCodeSize > 8)
        return DecodeFailed("GIF: bad LZW code size");
    std::vector<uint8_t> lzw;
    r.SubBlocks(&lzw); // a missing terminator is harmless once the pixels are all there

    if (width == 0 || height == 0)
        return DecodeFailed("GIF: empty image");
    if (!image.Create(width, height, 8))
        return DecodeFailed("GIF: image too large");

    // Stream row n is picture row rowOf[n]; interlaced files send every 8th
    // row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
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
    PixelSink sink(image, rowOf);
    if (!DecodeLzw(lzw, minCodeSize, sink))
        return false;

    for (int i = 0; i < colors; ++i)
        image.SetPaletteColor(i, table[i * 3], table[i * 3 + 1], table[i * 3 + 2]);
    image.SetTransIndex(transIndex);
    return true;
}
