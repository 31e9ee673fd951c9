/*
 * Serves callers of DeviceStore when nothing is to be kept on the device: opening, reopening and
 * window reads finish with nullopt, and the other tasks complete without doing any work.
 */
#include "app/store/device_store.h"

namespace plimo {

async::Task<std::optional<StoreBoot>> NoDeviceStore::open(std::string, std::string, int64_t) { co_return std::nullopt; }

async::Task<std::optional<StoreWindow>> NoDeviceStore::openNewest(int64_t, std::string) { co_return std::nullopt; }

async::Task<std::optional<StoreWindow>> NoDeviceStore::readBefore(int64_t, std::string, int64_t) {
  co_return std::nullopt;
}

async::Task<std::optional<StoreWindow>> NoDeviceStore::readAround(int64_t, std::string, int64_t) {
  co_return std::nullopt;
}

async::Task<std::optional<StoreWindow>> NoDeviceStore::readAfter(int64_t, std::string, int64_t) {
  co_return std::nullopt;
}

// Returns a default-constructed StoreStats rather than nullopt, so the caller receives an ordinary
// value here, unlike from the reads.
async::Task<StoreStats> NoDeviceStore::stats() { co_return StoreStats{}; }

async::Task<void> NoDeviceStore::setLimit(std::optional<int64_t>) { co_return; }

async::Task<void> NoDeviceStore::clearAll() { co_return; }

async::Task<void> NoDeviceStore::checkpoint() { co_return; }

async::Task<std::optional<StoreBoot>> NoDeviceStore::reopen() { co_return std::nullopt; }

async::Task<void> NoDeviceStore::drop() { co_return; }

async::Task<void> NoDeviceStore::wipe() { co_return; }

}  // namespace plimo
