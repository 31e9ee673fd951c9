#pragma once

// The loader reads each shared object's relocation table once, when it maps the object, and never
// again: libappcore.so's alone is over 3 MB (mostly the slots of its widget classes' virtual tables
// that point into gtkmm), gtkmm's another 1.5. Resolving those slots also reads most of the symbol
// tables (names, symbols, hashes) of gtkmm, giomm and the others, which afterwards serve only the
// first call of a function through the lazy binding. All those pages stay in the process's resident
// set for its whole life. Once the window is up they are handed back; the file still holds them, so
// a page read again comes back from it unchanged, on demand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace plimo::runner {

// A loaded segment of an object, in the process's addresses.
struct LoadedSegment {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool writable = false;
};

// Whole pages [start, end).
struct PageSpan {
  uintptr_t start = 0;
  uintptr_t end = 0;
  friend bool operator==(const PageSpan&, const PageSpan&) = default;
};

// The whole pages inside the table at `table` of `size` bytes that may leave the resident set: none
// when no whole page lies inside it, or when it does not lie wholly in one read-only segment (a
// writable page may hold what the process wrote, and an object whose code the loader patched keeps
// everything).
std::optional<PageSpan> droppablePages(uintptr_t table, size_t size, size_t pageSize,
                                       const std::vector<LoadedSegment>& segments);

// The droppable pages of every loaded object's load-time relocation table and symbol tables.
std::vector<PageSpan> loadTimeTablePages();

// Hands back the pages of every loaded object's load-time relocation table and symbol tables;
// answers the bytes.
size_t releaseLoadTimeTables();

}  // namespace plimo::runner
