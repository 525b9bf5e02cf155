#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CDibImage;

// The logo decoders. Each reads a whole file's bytes and builds `image` (a
// fresh one) from them; false on any malformed, truncated, unsupported or
// oversized input, never reading or writing outside the given buffers.
bool DecodeBmp(const uint8_t* data, size_t size, CDibImage& image);
bool DecodeGif(const uint8_t* data, size_t size, CDibImage& image);
bool DecodeJpeg(const uint8_t* data, size_t size, CDibImage& image);
bool DecodePng(const uint8_t* data, size_t size, CDibImage& image);

// Why the last decode on this thread failed: our own reason or the image
// library's message. Nothing shows it to the user; it explains a failure in
// tests and when debugging a file.
const std::string& LastDecodeError();
// Records `reason` and returns false, for `return DecodeFailed("...")`.
bool DecodeFailed(std::string reason);
