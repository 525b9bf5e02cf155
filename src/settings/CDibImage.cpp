/*
 * Loads logo files into one packed bitmap block and gives access to its pixels, palette and
 * transparent index. LoadLogoImage picks a format from the file name, Load reads the whole file
 * into memory, and LoadFromMemory hands the bytes to a decoder that fills a fresh image, which
 * replaces the current one only on success. Create lays out the block and sets the header copy,
 * stride and bits pointer that the accessors rely on, so these must change together. Pixel rows
 * count from the bottom throughout.
 */
#include "settings/CDibImage.h"

#include "platform/LastError.h"
#include "platform/UniqueFile.h"
#include "settings/decoders/Decoders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens for binary reading without blocking on a FIFO or device, and only a
// regular file: a logo path can name anything.
FilePtr OpenRegularFile(const std::string& path, std::string* why)
{
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        *why = platform::ErrnoText(errno);
        return nullptr;
    }
    struct stat st{};
    // Tests the opened descriptor rather than the path, so the file checked is the very one that
    // will be read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return nullptr;
    }
    FILE* f = ::fdopen(fd.get(), "rb");
    // If fdopen fails, the descriptor still belongs to fd; release() may therefore come only after
    // this check, or the descriptor would leak.
    if (!f) {
        *why = platform::ErrnoText(errno);
        return nullptr;
    }
    fd.release(); // the stream closes it
    return FilePtr(f);
}

// No legitimate logo file is larger than the largest bitmap we accept.
constexpr size_t kMaxFileBytes = CDibImage::kMaxImageBytes + (size_t(1) << 20);

bool ReadWholeFile(FILE* f, std::vector<uint8_t>& out, std::string* why)
{
    struct stat st{};
    // The size is checked before the resize, so an oversized file never causes a large allocation.
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0 || size_t(st.st_size) > kMaxFileBytes) {
        *why = "file too large";
        return false;
    }
    out.resize(size_t(st.st_size));
    // An empty vector may have a null data pointer, so nothing is read into it. A file that grows
    // meanwhile is cut at the size measured above.
    size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    if (std::ferror(f)) {
        *why = platform::ErrnoText(errno);
        return false;
    }
    out.resize(got); // a file that shrank meanwhile is simply shorter
    return true;
}

} // namespace

CDibImage::CDibImage(CDibImage&& other) noexcept
{
    *this = std::move(other);
}

CDibImage& CDibImage::operator=(CDibImage&& other) noexcept
{
    if (this != &other) {
        m_block = std::move(other.m_block);
        m_blockSize = other.m_blockSize;
        m_bih = other.m_bih;
        m_nColors = other.m_nColors;
        m_nStride = other.m_nStride;
        // Points into the heap block, which changes owner but not address, so the pointer stays
        // valid after the move.
        m_pBits = other.m_pBits;
        m_nTransIndex = other.m_nTransIndex;
        other.Reset();
        // Reset leaves the transparent index alone, so the moved-from image needs it cleared
        // separately.
        other.m_nTransIndex = -1;
    }
    return *this;
}

void CDibImage::Reset()
{
    m_block.reset();
    m_blockSize = 0;
    m_bih = BITMAPINFOHEADER{};
    m_nColors = 0;
    m_nStride = 0;
    m_pBits = nullptr;
}

// The old bitmap is dropped first, even if the new size is then refused. The transparent index
// survives, since Reset does not touch it.
bool CDibImage::Create(int32_t width, int32_t height, int32_t bpp)
{
    Reset();

    // Depths between the supported ones go up, so 2 becomes 4; everything above 8, including 32,
    // becomes 24.
    if (bpp <= 1)
        bpp = 1;
    else if (bpp <= 4)
        bpp = 4;
    else if (bpp <= 8)
        bpp = 8;
    else
        bpp = 24;
    const int colors = bpp == 24 ? 0 : 1 << bpp;

    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return false;
    // Rounds a row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes for 15 bytes of pixels.
    const size_t stride = ((size_t(width) * size_t(bpp) + 31) / 32) * 4;
    const size_t imageSize = stride * size_t(height);
    // The dimension limit alone is not enough: 16384 x 16384 at 8 bits is exactly the 268435456
    // bytes allowed, while the same size at 24 bits needs three times that and is refused.
    if (imageSize > kMaxImageBytes)
        return false;
    const size_t blockSize = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * size_t(colors) + imageSize;

    // calloc: a large block comes as untouched zero pages, so a header that
    // claims a big image costs nothing until rows are really decoded.
    auto* raw = static_cast<uint8_t*>(std::calloc(1, blockSize));
    if (!raw)
        return false;
    m_block.reset(raw);
    m_blockSize = blockSize;

    m_bih.biSize = sizeof(BITMAPINFOHEADER);
    m_bih.biWidth = width;
    m_bih.biHeight = height;
    m_bih.biPlanes = 1;
    m_bih.biBitCount = uint16_t(bpp);
    m_bih.biCompression = 0;
    m_bih.biSizeImage = uint32_t(imageSize);
    m_bih.biClrUsed = uint32_t(colors);
    // The block carries its own header for painting code, while the getters read m_bih, so both
    // must hold the same values.
    std::memcpy(raw, &m_bih, sizeof m_bih);

    m_nColors = colors;
    m_nStride = stride;
    // The bits follow the header and palette: at 8 bits they start at 40 + 256 * 4 = 1064.
    m_pBits = raw + sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * size_t(colors);
    return true;
}

void CDibImage::BlockDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

bool CDibImage::Load(const std::string& path, Format format, std::string* why)
{
    std::string reason;
    if (!why)
        why = &reason;
    FilePtr file = OpenRegularFile(path, why);
    if (!file)
        return false;
    std::vector<uint8_t> data;
    if (!ReadWholeFile(file.get(), data, why))
        return false;
    file.reset();
    // Clears the last decode reason, so that a message left by an earlier image is not reported
    // for this one.
    DecodeFailed("");
    if (LoadFromMemory(data.data(), data.size(), format))
        return true;
    *why = LastDecodeError().empty() ? "cannot be decoded" : LastDecodeError();
    return false;
}

bool CDibImage::LoadFromMemory(const uint8_t* data, size_t size, Format format)
{
    // Decoding into a separate image keeps the current one intact on failure. On success the move
    // also takes over the new image's transparent index, replacing the old one.
    CDibImage fresh;
    bool ok = false;
    switch (format) {
    case Format::Bmp: ok = DecodeBmp(data, size, fresh); break;
    case Format::Gif: ok = DecodeGif(data, size, fresh); break;
    case Format::Jpeg: ok = DecodeJpeg(data, size, fresh); break;
    case Format::Png: ok = DecodePng(data, size, fresh); break;
    }
    if (!ok || !fresh.IsValid())
        return false;
    *this = std::move(fresh);
    return true;
}

const BITMAPINFOHEADER* CDibImage::GetBitmapInfoHeader() const
{
    // The pointer leads into the block and dangles once the bitmap is replaced, moved away or
    // destroyed.
    return m_block ? reinterpret_cast<const BITMAPINFOHEADER*>(m_block.get()) : nullptr;
}

const RGBQUAD* CDibImage::GetPalette() const
{
    return m_block && m_nColors ? reinterpret_cast<const RGBQUAD*>(m_block.get() + sizeof(BITMAPINFOHEADER))
                                : nullptr;
}

RGBQUAD* CDibImage::GetPalette()
{
    return m_block && m_nColors ? reinterpret_cast<RGBQUAD*>(m_block.get() + sizeof(BITMAPINFOHEADER)) : nullptr;
}

RGBQUAD CDibImage::GetPaletteColor(int index) const
{
    const RGBQUAD* palette = GetPalette();
    if (!palette || index < 0 || index >= m_nColors)
        return RGBQUAD{};
    RGBQUAD c = palette[index];
    c.rgbReserved = 0;
    return c;
}

void CDibImage::SetPaletteColor(int index, uint8_t red, uint8_t green, uint8_t blue)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || index < 0 || index >= m_nColors)
        return;
    palette[index] = RGBQUAD{blue, green, red, 0};
}

uint8_t CDibImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (!m_block || m_nColors == 0 || x < 0 || y < 0 || x >= m_bih.biWidth || y >= m_bih.biHeight)
        return 0;
    const uint8_t* row = GetRow(y);
    switch (m_bih.biBitCount) {
    case 8:
        return row[x];
    case 4:
        // Two pixels share a byte, the left one in the high half: x = 3 is the low half of byte 1.
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 1:
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default:
        return 0;
    }
}

RGBQUAD CDibImage::GetPixelColor(int32_t x, int32_t y) const
{
    if (!m_block || x < 0 || y < 0 || x >= m_bih.biWidth || y >= m_bih.biHeight)
        return m_nTransIndex >= 0 ? GetPaletteColor(m_nTransIndex) : RGBQUAD{};
    if (m_nColors)
        return GetPaletteColor(GetPixelIndex(x, y));
    // A 24-bit pixel is stored blue, green, red, the same order as RGBQUAD's fields.
    const uint8_t* p = GetRow(y) + size_t(x) * 3;
    return RGBQUAD{p[0], p[1], p[2], 0};
}

bool CDibImage::SetTransColor(COLORREF color)
{
    const RGBQUAD* palette = GetPalette();
    for (int i = 0; palette && i < m_nColors; ++i) {
        if (ToColorref(palette[i]) == color) {
            m_nTransIndex = i;
            return true;
        }
    }
    return false;
}

std::unique_ptr<CDibImage> LoadLogoImage(const std::string& path, std::string* why)
{
    std::string reason;
    if (!why)
        why = &reason;
    *why = "not a BMP, GIF, JPEG or PNG file name";
    // The last dot may sit in a folder name: "/a.b/logo" yields "b/logo", which matches no format
    // and is refused like a missing extension.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    // Only ASCII letters change case: bytes of multibyte characters are kept
    // as they are, and no known extension contains one anyway.
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }

    CDibImage::Format format;
    if (ext == "jpg" || ext == "jpeg")
        format = CDibImage::Format::Jpeg;
    else if (ext == "png")
        format = CDibImage::Format::Png;
    else if (ext == "gif")
        format = CDibImage::Format::Gif;
    else if (ext == "bmp")
        format = CDibImage::Format::Bmp;
    else
        return nullptr;

    // Containers inside the loader may throw bad_alloc; none leaves here.
    *why = "out of memory";
    try {
        // A failed allocation gives null here instead of throwing, and the "out of memory" set
        // above stands; a failed Load puts its own reason in its place.
        std::unique_ptr<CDibImage> image(new (std::nothrow) CDibImage);
        if (!image || !image->Load(path, format, why))
            return nullptr;
        why->clear();
        return image;
    } catch (...) {
        *why = "out of memory";
        return nullptr;
    }
}

void MakeTransFromTopLeft(CDibImage* image)
{
    if (!image || image->GetTransIndex() != -1)
        return;
    // Rows count from the bottom, so the top row is height - 1. Without a palette SetTransColor
    // finds no match and changes nothing.
    image->SetTransColor(ToColorref(image->GetPixelColor(0, image->GetHeight() - 1)));
}
