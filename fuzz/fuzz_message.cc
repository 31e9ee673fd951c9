// Messages, chat rows and profiles from arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "app/kit/json_read.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plimo;
  const std::string_view text = fuzz::asText(data, size);
  fuzz::exerciseText(text);
  std::optional<Json> value = fuzz::parseInput(text);
  if (!value) return 0;
  fuzz::checkMessage(*value);
  fuzz::checkSummary(*value);
  fuzz::checkProfiles(*value);
  // Messages nested one level down, as answers carry them.
  if (value->is_object()) {
    for (const auto& entry : value->items()) {
      fuzz::checkMessage(entry.value());
      if (entry.value().is_string()) fuzz::exerciseText(entry.value().get_ref<const std::string&>());
    }
  }
  return 0;
}
