// tr runs on every build of every view: neither language path may allocate. This binary replaces the
// global allocator to count, so it is kept apart from the sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/localisation/localisation.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace plimo {
namespace {

long allocationsDuring(void (*lookups)()) {
  const long before = gAllocations.load();
  lookups();
  return gAllocations.load() - before;
}

volatile size_t sink = 0;

TEST(TextLookup, NeitherLanguageAllocates) {
  auto lookups = [] {
    for (int i = 0; i < 100; ++i) {
      sink = sink + tr("Đang chạy|liên kết").size() + tr("Bỏ chọn").size() + tr("Không có trong bảng").size() +
             tr("Xong|trạng thái").size() + tr("").size();
    }
  };
  setCurrentLanguage("vi");
  lookups();  // first use of any lazily built state
  EXPECT_EQ(allocationsDuring(lookups), 0);
  setCurrentLanguage("en");
  lookups();
  EXPECT_EQ(allocationsDuring(lookups), 0);
  EXPECT_EQ(tr("Xong|trạng thái"), "Done");
  setCurrentLanguage("vi");
  // The counter does see allocations: filling a text allocates.
  EXPECT_GT(allocationsDuring([] { sink = trf("{x} và {x}", {{"x", "một giá trị đủ dài để cấp phát"}}).size(); }), 0);
}

}  // namespace
}  // namespace plimo
