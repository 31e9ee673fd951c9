#pragma once

// Pictures for the cropper's tests, made in memory.

#include <cstdint>
#include <string>

namespace plimo::testing {

// A picture with detail everywhere (so a JPEG's scan data is spread over all its rows), encoded by
// gdk-pixbuf as `type` ("png", "jpeg", "bmp", "tiff"), with the JPEG `quality` when given.
std::string encodedPicture(const char* type, int width, int height, const char* quality = nullptr);
// Only the PNG signature and a valid header chunk: enough to be measured, nothing to decode.
std::string pngHeaderOnly(uint32_t width, uint32_t height);

}  // namespace plimo::testing
