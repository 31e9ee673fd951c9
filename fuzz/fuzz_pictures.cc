// Feeds arbitrary bytes to the picture checks: whatever the bytes, each check answers without
// reading outside them and without signed overflow (the sanitizers abort on either).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/api/picture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)plimo::pictureHeader(bytes);
  (void)plimo::pictureIntact(bytes);
  (void)plimo::jpegScanShort(bytes);
  return 0;
}
