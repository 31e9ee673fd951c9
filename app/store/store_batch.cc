/*
 * Reads the fields common to all operations through std::visit, so each alternative of StoreOp
 * must have `seq` and `kName`.
 */
#include "app/store/store_batch.h"

namespace plimo {

int64_t seqOf(const StoreOp& op) {
  return std::visit([](const auto& o) { return o.seq; }, op);
}

const char* nameOf(const StoreOp& op) {
  return std::visit([](const auto& o) -> const char* { return std::decay_t<decltype(o)>::kName; }, op);
}

}  // namespace plimo
