#include "output/WriteJpegFile.h"

#include "platform/FrameGeometry.h"
#include "platform/JpegErrorTrap.h"
#include "platform/LastError.h"
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Writes the whole image to `file`; false with `error` set on a library error.
// Kept apart from the caller so that nothing with a destructor lives across
// the setjmp.
bool Encode(FILE* file, const BITMAPINFOHEADER& bih, const uint8_t* bits, int quality, std::string* error,
            int* savedErrno)
{
    jpeg_compress_struct cinfo;
    platform::JpegErrorTrap trap;
    // An encoder reads no data that could end early.
    cinfo.err = trap.Install(platform::JpegErrorTrap::EarlyEnd::Fail);

    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        SetError(error, std::string("JPEG library error: ") + trap.message);
        *savedErrno = trap.savedErrno;
        return false;
    }

    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(bih.biWidth);
    cinfo.image_height = static_cast<JDIMENSION>(bih.biHeight);
    cinfo.input_components = 3;
    // The frame's own byte order: libjpeg-turbo reads BGR directly, which
    // gives the same JPEG as converting each pixel to RGB first.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    // Output row i (top first) is source row height - 1 - i; rows are padded
    // to 4 bytes. One call writes the whole image.
    const long stride = FrameStride(bih.biWidth);
    const JDIMENSION height = cinfo.image_height;
    auto rows = static_cast<JSAMPARRAY>((*cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, sizeof(JSAMPROW) * height));
    for (JDIMENSION i = 0; i < height; ++i)
        rows[i] = const_cast<JSAMPROW>(bits + static_cast<size_t>(height - 1 - i) * static_cast<size_t>(stride));
    jpeg_write_scanlines(&cinfo, rows, height);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool WriteJpegFile(const BITMAPINFOHEADER& bih, const uint8_t* bits, int quality, const std::string& path,
                   std::string* error, JpegFileWritten* written)
{
    if (quality < 0 || quality > 100 || !bits || path.empty()) {
        SetError(error, "Invalid input data");
        platform::SetLastError(EINVAL);
        return false;
    }
    if (!error)
        return false;
    error->clear();

    if (bih.biBitCount != 24 || bih.biWidth <= 0 || bih.biHeight <= 0) {
        *error = "Invalid bitmap bit count";
        platform::SetLastError(EINVAL);
        return false;
    }

    platform::FileReplacement out;
    if (!platform::BeginReplace(path, &out)) {
        const int e = errno;
        *error = "Cannot open " + path;
        platform::SetLastError(e);
        if (!out.refusedLink.empty())
            platform::AddLastErrorNote(out.refusedLink + " is another user's link in a folder others can write; not followed");
        return false;
    }
    FILE* file = ::fdopen(out.fd.get(), "wb");
    if (!file) {
        const int e = errno;
        out.fd.reset();
        platform::AbandonReplace(out);
        *error = "Cannot open " + path;
        platform::SetLastError(e);
        return false;
    }

    out.fd.release(); // the stream closes it
    int savedErrno = 0;
    bool ok = Encode(file, bih, bits, quality, error, &savedErrno);
    // On the disk before the rename puts it in place: after a power cut the
    // picture is the old one or the new one, never an empty file.
    if (ok && (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)) {
        savedErrno = errno;
        *error = "Cannot write " + path + ": " + std::strerror(savedErrno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        savedErrno = errno;
        *error = "Cannot write " + path + ": " + std::strerror(savedErrno);
        ok = false;
    }
    if (!ok) {
        platform::AbandonReplace(out);
        platform::SetLastError(savedErrno);
        return false;
    }
    if (!platform::CommitReplace(out)) {
        *error = "Cannot open " + path;
        platform::SetLastError(errno);
        return false;
    }
    if (written) {
        written->target = out.target;
        written->inPlace = out.InPlace();
    }
    return error->empty();
}
