// Which pages of the loader's relocation tables may leave the resident set, and handing back this very
// process's: the pages go, and what is read there afterwards is what was there before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner/load_tables.h"

namespace plimo::runner {
namespace {

constexpr size_t kPage = 4096;

TEST(LoadTables, OnlyWholePagesOfATableInOneReadOnlySegmentMayGo) {
  // Worked through for the first case: the table runs from 0x10800 to 0x13800, the start rounds up
  // to 0x11000 and the end down to 0x13000. In the third, 0x11100 to 0x12100 rounds to 0x12000 at
  // both ends, which leaves nothing.
  const std::vector<LoadedSegment> segments = {{.start = 0x10000, .end = 0x40000, .writable = false},
                                               {.start = 0x40000, .end = 0x50000, .writable = true}};
  struct Case {
    const char* what;
    uintptr_t table;
    size_t size;
    std::optional<PageSpan> want;
  };
  const Case cases[] = {
      {"pages wholly inside, ends cut off", 0x10800, 0x3000, PageSpan{0x11000, 0x13000}},
      {"a table on page bounds", 0x11000, 0x2000, PageSpan{0x11000, 0x13000}},
      {"less than one whole page", 0x11100, 0x1000, std::nullopt},
      {"an empty table", 0x11000, 0, std::nullopt},
      {"in the writable segment", 0x41000, 0x4000, std::nullopt},
      {"across the two segments", 0x3e000, 0x4000, std::nullopt},
      {"outside every segment", 0x60000, 0x4000, std::nullopt},
      {"a size past the end of memory", 0x11000, SIZE_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(droppablePages(c.table, c.size, kPage, segments), c.want) << c.what;
}

// Whether the page at `address` is in this process's resident set.
bool resident(uintptr_t address) {
  FILE* map = std::fopen("/proc/self/pagemap", "rb");
  // A page that can't be looked up counts as resident, so a failed read can't pass for a released
  // page.
  if (map == nullptr) return true;
  uint64_t entry = 0;
  // The pagemap holds one 64-bit entry per virtual page: with 4096-byte pages, address 0x11000 is
  // page 17, at offset 136.
  const long at = long(address / size_t(sysconf(_SC_PAGESIZE)) * sizeof(entry));
  const bool read = std::fseek(map, at, SEEK_SET) == 0 && std::fread(&entry, sizeof(entry), 1, map) == 1;
  std::fclose(map);
  // Bit 63 of an entry says that the page is present in memory.
  return !read || (entry >> 63) != 0;
}

TEST(LoadTables, TheProcessHandsItsTablesBackAndReadsThemAgainUnchanged) {
  const std::vector<PageSpan> spans = loadTimeTablePages();
  ASSERT_FALSE(spans.empty()) << "this program and its libraries have relocation tables";
  std::vector<std::string> before;
  size_t pages = 0;
  for (const PageSpan& span : spans) {
    // Copying reads every byte, which also brings each page into memory; the check for residence
    // below relies on that.
    before.emplace_back(reinterpret_cast<const char*>(span.start), span.end - span.start);
    pages += (span.end - span.start) / kPage;
  }
  for (const PageSpan& span : spans) ASSERT_TRUE(resident(span.start)) << "read just now";

  const size_t released = releaseLoadTimeTables();
  EXPECT_EQ(released, pages * kPage);
  size_t stillResident = 0;
  for (const PageSpan& span : spans) {
    for (uintptr_t page = span.start; page < span.end; page += kPage) stillResident += resident(page) ? 1 : 0;
  }
  // This has to be settled before the comparison below, whose reads bring the pages in again.
  EXPECT_EQ(stillResident, 0u);

  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(std::memcmp(before[i].data(), reinterpret_cast<const char*>(spans[i].start), before[i].size()), 0)
        << "the table at " << std::hex << spans[i].start << " came back changed";
  }
}

}  // namespace
}  // namespace plimo::runner
