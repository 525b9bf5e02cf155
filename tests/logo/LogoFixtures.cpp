/*
 * Builds small BMP, GIF, PNG and JPEG images in memory from formulas, so that a test can work out
 * the colour of each pixel without a stored picture. The pixel functions take x and a row counted
 * from the top; the encoders call them to fill an image, and a test can call the same ones to
 * check a decoder. BMP and GIF bytes are put together by hand, including a small LZW coder, while
 * libpng and libjpeg write the other two. A change to a formula therefore changes the images and
 * the expected colours together.
 */
#include "LogoFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace logofix {

// Each row starts three indices further on than the one above: with 4 colours, (2, 1) gives 5 % 4
// = 1. `colors` must not be zero.
int IndexAt(int x, int yTop, int colors)
{
    return (x + 3 * yTop) % colors;
}

// Red and blue wrap at 256 (entry 7 has red 264, stored as 8), but green falls by one per entry,
// so the 256 entries all differ.
Rgb PaletteEntry(int i)
{
    return Rgb{uint8_t(i * 37 + 5), uint8_t(255 - i), uint8_t(i * 11)};
}

// The channels wrap at 256: at x = 7 red is 290, stored as 34.
Rgb TrueColorAt(int x, int yTop)
{
    return Rgb{uint8_t(x * 40 + 10), uint8_t(yTop * 30 + 20), uint8_t(x * 7 + yTop * 13)};
}

uint8_t AlphaAt(int x)
{
    static const uint8_t kAlpha[3] = {255, 0, 128};
    return kAlpha[x % 3];
}

// Lays the colour over the fixed background (31, 127, 255). Expected values for transparent pixels
// come from here, so a decoder under test has to blend onto that same background.
Rgb Blend(Rgb fg, uint8_t alpha)
{
    auto mix = [alpha](int f, int b) {
        // The added 128 and the two shifts divide by 255 with rounding and no division: f = 10, b
        // = 31, alpha 128 gives t = 5345, then (5345 + 20) >> 8 = 20. Alpha 0 gives exactly b and
        // 255 exactly f.
        int t = f * alpha + b * (255 - alpha) + 128;
        return uint8_t((t + (t >> 8)) >> 8);
    };
    return Rgb{mix(fg.r, 31), mix(fg.g, 127), mix(fg.b, 255)};
}

namespace {

// Low byte first, as both BMP and GIF store numbers; bits above the sixteenth are dropped.
void Put16(Bytes& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

} // namespace

// Builds the DIB first (header, palette, rows) and puts the 14-byte file header in front at the
// end, when the sizes it states are known.
Bytes MakeBmp(int width, int height, const BmpOptions& o)
{
    const int paletteMax = o.bpp <= 8 ? 1 << o.bpp : 0;
    // The core header has no field for a colour count, so its palette is full size; in the info
    // header a count of 0 means the full 2^bpp.
    const int colors = o.core ? paletteMax : (o.colorsUsed ? o.colorsUsed : paletteMax);
    const int entry = o.core ? 3 : 4;
    const int headerSize = o.core ? 12 : o.infoSize;
    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, which become 16
    // bytes.
    const size_t stride = ((size_t(width) * o.bpp + 31) / 32) * 4;

    Bytes dib;
    if (o.core) {
        Put32(dib, 12);
        Put16(dib, width);
        Put16(dib, height);
        Put16(dib, 1);
        Put16(dib, o.bpp);
    } else {
        Put32(dib, headerSize);
        Put32(dib, uint32_t(width));
        // A negative height is how the format marks rows stored from the top down.
        Put32(dib, uint32_t(o.topDown ? -height : height));
        Put16(dib, 1);
        Put16(dib, o.bpp);
        Put32(dib, o.compression);
        Put32(dib, uint32_t(stride * height));
        Put32(dib, 2835);
        Put32(dib, 2835);
        Put32(dib, o.colorsUsed);
        Put32(dib, 0);
        // The fields above fill 40 bytes; a larger `infoSize` is padded with zeros, so the palette
        // starts where the header's own size says.
        dib.resize(headerSize, 0);
    }
    for (int i = 0; i < colors; ++i) {
        Rgb c = PaletteEntry(i);
        dib.push_back(c.b);
        dib.push_back(c.g);
        dib.push_back(c.r);
        // Info-header palettes hold four bytes per entry, the last one reserved; core palettes
        // hold three.
        if (entry == 4)
            dib.push_back(0);
    }
    const size_t bitsAt = dib.size();
    // The zeros serve as row padding and are also needed by the 4- and 1-bit cases below, which OR
    // their pixels in.
    dib.resize(bitsAt + stride * height, 0);
    for (int row = 0; row < height; ++row) {
        // Stored bottom-up, the first row in the file is the picture's last: with height 4, row 0
        // holds yTop 3.
        const int yTop = o.topDown ? row : height - 1 - row;
        uint8_t* p = dib.data() + bitsAt + row * stride;
        for (int x = 0; x < width; ++x) {
            if (o.bpp >= 24) {
                Rgb c = TrueColorAt(x, yTop);
                uint8_t* q = p + x * (o.bpp / 8);
                q[0] = c.b;
                q[1] = c.g;
                q[2] = c.r;
                // The fourth byte is nonzero and differs from full opacity, so a reader that took
                // it for alpha would show other colours.
                if (o.bpp == 32)
                    q[3] = 0x77;
            } else if (o.bpp == 8) {
                p[x] = uint8_t(IndexAt(x, yTop, colors));
            } else if (o.bpp == 4) {
                // The left pixel of a pair goes in the high half of the byte.
                p[x / 2] |= uint8_t(IndexAt(x, yTop, colors) << (x % 2 ? 0 : 4));
            } else if (o.bpp == 1) {
                // The leftmost pixel is the top bit: x = 10 lands in byte 1, shifted by 5.
                p[x / 8] |= uint8_t(IndexAt(x, yTop, colors) << (7 - x % 8));
            }
        }
    }
    if (!o.fileHeader)
        return dib;
    Bytes file = {'B', 'M'};
    Put32(file, uint32_t(14 + dib.size()));
    Put32(file, 0);
    // Pixel offset from the start of the file, past both headers and the palette.
    Put32(file, uint32_t(14 + bitsAt));
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

namespace {

// Packs codes of varying width from the lowest bit up, as GIF's LZW needs: Put(4, 3) and then
// Put(1, 3) give the byte 12. A code may run over into the next byte.
class BitWriter {
public:
    void Put(int code, int size)
    {
        for (int i = 0; i < size; ++i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            m_bytes.back() |= uint8_t(((code >> i) & 1) << m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    Bytes& bytes() { return m_bytes; }

private:
    Bytes m_bytes;
    int m_bit = 0;
};

// `px` must not be empty, and each value must be below 2^minCode, since higher codes are the clear
// and end marks and the dictionary's own.
Bytes LzwEncode(const std::vector<uint8_t>& px, int minCode)
{
    const int clear = 1 << minCode;
    const int eoi = clear + 1;
    int codeSize = minCode + 1;
    int next = eoi + 1;
    // Maps a known string's code and the pixel after it to the code of the longer string.
    std::map<std::pair<int, int>, int> dict;
    BitWriter w;
    w.Put(clear, codeSize);
    int cur = px[0];
    for (size_t i = 1; i < px.size(); ++i) {
        const int k = px[i];
        auto it = dict.find({cur, k});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        w.Put(cur, codeSize);
        // Codes have at most 12 bits. With minCode 2 the new codes start at 6 and 3 bits; adding
        // code 8 makes `next` 9, and the following code is written with 4 bits.
        if (next < 4096) {
            dict[{cur, k}] = next++;
            // The decoder defines each code one step later, so it widens
            // when `next - 1` reaches the next power of two.
            if (next - 1 == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            // The clear code has to go out at the old width, before the reset, because the decoder
            // goes back to the short width after reading it.
            w.Put(clear, codeSize);
            dict.clear();
            codeSize = minCode + 1;
            next = eoi + 1;
        }
        cur = k;
    }
    // The last string is still pending when the pixels run out.
    w.Put(cur, codeSize);
    w.Put(eoi, codeSize);
    return w.bytes();
}

// GIF data travels in blocks of at most 255 bytes, each after its length, with a zero length to
// end them: 600 bytes become 255, 255 and 90.
void PutSubBlocks(Bytes& out, const Bytes& data)
{
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    out.push_back(0);
}

// The smallest power of two that holds `colors`, and at least 1: 5 colours need 3 bits.
int TableBits(int colors)
{
    int bits = 1;
    while ((2 << (bits - 1)) < colors)
        ++bits;
    return bits; // table of 2^bits entries
}

// Red comes first here, unlike in the BMP palette. `garbage` gives all entries one colour, so a
// decoder that uses this table in place of the image's own shows up.
void PutTable(Bytes& out, int colors, bool garbage)
{
    for (int i = 0; i < colors; ++i) {
        Rgb c = garbage ? Rgb{1, 2, 3} : PaletteEntry(i);
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
}

void PutGce(Bytes& out, int transIndex)
{
    const Bytes gce = {0x21, 0xF9, 4, 0x01, 0, 0, uint8_t(transIndex), 0};
    out.insert(out.end(), gce.begin(), gce.end());
}

void PutImage(Bytes& out, int width, int height, const std::vector<uint8_t>& rowsInStreamOrder, int colors,
              bool localTable, bool interlaced)
{
    out.push_back(0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    const int bits = TableBits(colors);
    // The top bit announces a local table, whose size is stored as bits - 1, and 0x40 marks
    // interlacing: 8 local colours give 0x82.
    out.push_back(uint8_t((localTable ? 0x80 | (bits - 1) : 0) | (interlaced ? 0x40 : 0)));
    if (localTable)
        PutTable(out, colors, false);
    // GIF sets 2 as the smallest code size, even for a two-colour image.
    const int minCode = bits < 2 ? 2 : bits;
    out.push_back(uint8_t(minCode));
    PutSubBlocks(out, LzwEncode(rowsInStreamOrder, minCode));
}

} // namespace

// `indices` holds the rows from the top down, width * height values, each below `colors`.
Bytes MakeGifFromIndices(int width, int height, const std::vector<uint8_t>& indices, int colors)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, width);
    Put16(out, height);
    out.push_back(uint8_t(0x80 | (TableBits(colors) - 1)));
    out.push_back(0);
    out.push_back(0);
    PutTable(out, colors, false);
    PutImage(out, width, height, indices, colors, false, false);
    out.push_back(0x3B);
    return out;
}

Bytes MakeGif(int width, int height, const GifOptions& o)
{
    Bytes out = {'G', 'I', 'F', uint8_t(o.version[0]), uint8_t(o.version[1]), uint8_t(o.version[2])};
    Put16(out, width);
    Put16(out, height);
    const int bits = TableBits(o.colors);
    out.push_back(uint8_t(0x80 | (bits - 1)));
    out.push_back(0);
    out.push_back(0);
    // With a local table the global one is filled with the wrong colour on purpose.
    PutTable(out, o.colors, o.localTable);
    if (o.transIndex >= 0 && !o.transAfterImage)
        PutGce(out, o.transIndex);
    // An application extension to be skipped.
    const Bytes app = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    out.insert(out.end(), app.begin(), app.end());

    std::vector<int> rows;
    if (o.interlaced) {
        // Rows go out in GIF's four passes: for height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
        // 9.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < height; y += step[pass])
                rows.push_back(y);
    } else {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
    }
    std::vector<uint8_t> px;
    for (int y : rows)
        for (int x = 0; x < width; ++x)
            px.push_back(uint8_t(IndexAt(x, y, o.colors)));
    PutImage(out, width, height, px, o.colors, o.localTable, o.interlaced);
    // A control block applies to the image after it, so here the first image stays opaque and the
    // second, with the same pixels, has the transparent index.
    if (o.transAfterImage) {
        PutGce(out, o.transIndex);
        PutImage(out, width, height, px, o.colors, o.localTable, o.interlaced);
    }
    out.push_back(0x3B);
    return out;
}

namespace {

// libpng's write callback: the io pointer is the `Bytes` that MakePng passed to png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void PngFlush(png_structp) {}

int GreyMax(int depth)
{
    return (1 << depth) - 1;
}

// The grey sample of (x, yTop) at `depth` bits, and its 8-bit reading.
int GreySample(int x, int yTop, int depth)
{
    // Times 257 repeats the byte in both halves of the 16-bit sample (18 becomes 0x1212), so its
    // high byte is the 8-bit value again.
    return depth == 16 ? IndexAt(x, yTop, 256) * 257 : IndexAt(x, yTop, GreyMax(depth) + 1);
}

uint8_t Grey8(int x, int yTop, int depth)
{
    // The division is exact, as 1, 3, 15 and 255 all divide 255: at 2 bits, sample 1 reads as 85.
    return depth == 16 ? uint8_t(IndexAt(x, yTop, 256)) : uint8_t(GreySample(x, yTop, depth) * 255 / GreyMax(depth));
}

} // namespace

// Mirrors the choices in MakePng, so the two must change together: palette entries 0 and 1 have
// alpha 0 and 128 there as well.
Rgb ExpectedPng(int x, int yTop, const PngOptions& o)
{
    const bool alpha = o.colorType & PNG_COLOR_MASK_ALPHA;
    if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
        const int i = IndexAt(x, yTop, 1 << o.depth);
        Rgb c = PaletteEntry(i);
        if (o.trns && i == 0)
            return Blend(c, 0);
        if (o.trns && i == 1)
            return Blend(c, 128);
        return c;
    }
    Rgb c;
    if (o.colorType & PNG_COLOR_MASK_COLOR) {
        c = TrueColorAt(x, yTop);
    } else {
        const uint8_t g = Grey8(x, yTop, o.depth);
        c = Rgb{g, g, g};
    }
    if (o.transparentOnly)
        return Blend(c, 0);
    if (alpha)
        return Blend(c, AlphaAt(x));
    if (o.trns) {
        // Transparency by colour key goes by value, not position: at 2-bit grey, (1, 1) has sample
        // 4 % 4 = 0 like (0, 0) and is transparent too.
        const bool same = (o.colorType & PNG_COLOR_MASK_COLOR) ? TrueColorAt(x, yTop) == TrueColorAt(0, 0)
                                                               : GreySample(x, yTop, o.depth) == GreySample(0, 0, o.depth);
        if (same)
            return Blend(c, 0);
    }
    return c;
}

Bytes MakePng(int width, int height, const PngOptions& o)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by a longjmp to this point.
    if (setjmp(png_jmpbuf(png)))
        std::abort(); // a fixture that libpng refuses is a bug in the test
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, width, height, o.depth, o.colorType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const bool colour = o.colorType & PNG_COLOR_MASK_COLOR;
    const bool alpha = o.colorType & PNG_COLOR_MASK_ALPHA;
    png_color palette[256];
    // Palette entries beyond these two count as opaque.
    png_byte trnsAlpha[2] = {0, 128};
    png_color_16 trnsColor{};
    if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (1 << o.depth); ++i) {
            Rgb c = PaletteEntry(i);
            palette[i] = png_color{c.r, c.g, c.b};
        }
        png_set_PLTE(png, info, palette, 1 << o.depth);
        if (o.trns)
            png_set_tRNS(png, info, trnsAlpha, 2, nullptr);
    } else if (o.trns) {
        const int scale = o.depth == 16 ? 257 : 1;
        Rgb c = TrueColorAt(0, 0);
        trnsColor.red = png_uint_16(c.r * scale);
        trnsColor.green = png_uint_16(c.g * scale);
        trnsColor.blue = png_uint_16(c.b * scale);
        // The key must be in the image's own depth, as libpng compares or stores it unscaled.
        trnsColor.gray = png_uint_16(GreySample(0, 0, o.depth));
        png_set_tRNS(png, info, nullptr, 0, &trnsColor);
    }
    png_write_info(png, info);

    const int channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    const int bitsPerPixel = o.depth * (o.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : channels);
    // Rows are packed and rounded up to whole bytes: 5 pixels of 2 bits take 2 bytes.
    std::vector<Bytes> rows(height, Bytes((width * bitsPerPixel + 7) / 8, 0));
    for (int y = 0; y < height; ++y) {
        Bytes& row = rows[y];
        int bit = 0;
        auto put = [&](int value) {
            if (o.depth == 16) {
                row[bit / 8] = uint8_t(value >> 8);
                row[bit / 8 + 1] = uint8_t(value);
            } else if (o.depth == 8) {
                row[bit / 8] = uint8_t(value);
            } else {
                // The first sample goes in the highest bits: at depth 2 the second one, with `bit`
                // at 2, is shifted by 4.
                row[bit / 8] |= uint8_t(value << (8 - o.depth - bit % 8));
            }
            bit += o.depth;
        };
        const int scale = o.depth == 16 ? 257 : 1;
        for (int x = 0; x < width; ++x) {
            if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
                put(IndexAt(x, y, 1 << o.depth));
                continue;
            }
            if (colour) {
                Rgb c = TrueColorAt(x, y);
                put(c.r * scale);
                put(c.g * scale);
                put(c.b * scale);
            } else {
                put(GreySample(x, y, o.depth));
            }
            if (alpha)
                put((o.transparentOnly ? 0 : AlphaAt(x)) * scale);
        }
    }
    // png_write_image needs the whole picture at once, because it makes the Adam7 passes itself;
    // `rows` must keep its buffers until then.
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Colours are flat over 8-pixel squares in grey and 16-pixel squares otherwise, in line with
// JPEG's 8x8 blocks, so compression hardly shifts them. Grey at (8, 8) is 40 + 60 * 2 = 160.
Rgb JpegColorAt(int x, int yTop, int components)
{
    if (components == 1) {
        const uint8_t g = uint8_t(40 + 60 * ((x / 8 + yTop / 8) % 4));
        return Rgb{g, g, g};
    }
    static const Rgb kColors[4] = {{200, 40, 30}, {20, 60, 220}, {240, 240, 20}, {90, 90, 90}};
    return kColors[(x / 16 + 2 * (yTop / 16)) % 4];
}

Bytes MakeJpeg(int width, int height, int components, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // Given a null buffer, libjpeg allocates one itself and leaves it to the caller to free.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Depends on the colour space set above and resets quality, sampling and scans, so the
    // settings below have to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Full-resolution chroma: uniform blocks then decode to their colour.
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(size_t(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            Rgb c = JpegColorAt(x, y, components);
            uint8_t* p = row.data() + size_t(x) * components;
            p[0] = c.r;
            if (components >= 3) {
                p[1] = c.g;
                p[2] = c.b;
            }
            if (components == 4)
                p[3] = 0;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Flushes the last data and sets `mem` and `memSize`, which must not be read earlier.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    std::free(mem);
    return out;
}

// Replaces an existing file. A failed open leaves the stream in its failed state, so the check
// after the write catches that too.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives empty bytes, not an exception as in WriteFile.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace logofix
