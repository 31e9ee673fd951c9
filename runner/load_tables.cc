/*
 * Finds the pages of loaded objects that hold relocation and symbol tables and gives their memory
 * back to the system. dl_iterate_phdr runs findOne on each object; findOne gathers the segments
 * and table addresses and has droppablePages cut the tables down to whole read-only pages.
 * releaseLoadTimeTables then drops those spans. A page read again later is filled from the file,
 * which is right only if nothing was written to it, so writable segments and objects marked as
 * having text relocations are left out.
 */
#include "runner/load_tables.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace plimo::runner {

std::optional<PageSpan> droppablePages(uintptr_t table, size_t size, size_t pageSize,
                                       const std::vector<LoadedSegment>& segments) {
  if (size == 0 || pageSize == 0 || table + size < table) return std::nullopt;
  const uintptr_t end = table + size;
  bool inReadOnly = false;
  for (const LoadedSegment& segment : segments) {
    // The table must lie whole within one segment; one that crosses a border, or lies in none, is
    // refused.
    if (table >= segment.start && end <= segment.end) inReadOnly = !segment.writable;
  }
  if (!inReadOnly) return std::nullopt;
  // Rounds inward, as the edge pages may hold other data too: with 0x1000 pages, 0x1100 to 0x4100
  // gives 0x2000 to 0x4000, and 0x1100 to 0x1900 gives nothing.
  const uintptr_t first = (table + pageSize - 1) / pageSize * pageSize;
  const uintptr_t last = end / pageSize * pageSize;
  if (first >= last) return std::nullopt;
  return PageSpan{first, last};
}

namespace {

struct Found {
  size_t pageSize = 0;
  std::vector<PageSpan> spans;
};

int findOne(dl_phdr_info* info, size_t, void* data) {
  auto& found = *static_cast<Found*>(data);
  const uintptr_t base = info->dlpi_addr;
  std::vector<LoadedSegment> segments;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD) {
      segments.push_back(LoadedSegment{.start = base + header.p_vaddr,
                                       .end = base + header.p_vaddr + header.p_memsz,
                                       .writable = (header.p_flags & PF_W) != 0});
    } else if (header.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
    }
  }
  // Zero makes dl_iterate_phdr go on to the next object; another value would end the walk.
  if (dynamic == nullptr) return 0;
  uintptr_t table = 0;
  size_t size = 0;
  // The symbol tables: the names, the symbols and their hashes and versions lie together, the names last.
  uintptr_t symbols = UINTPTR_MAX;
  uintptr_t names = 0;
  size_t namesSize = 0;
  // With base 0x7f0000000000, 0x4a0 is below it and becomes 0x7f00000004a0, while 0x7f00000004a0
  // stays as it is.
  const auto address = [base](uintptr_t value) {
    // The loader turns most of these addresses into the process's own in place, not all of them.
    return value < base ? value + base : value;
  };
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_RELA:
      case DT_REL:
        table = address(entry->d_un.d_ptr);
        break;
      case DT_RELASZ:
      case DT_RELSZ:
        size = entry->d_un.d_val;
        break;
      case DT_STRTAB:
        names = address(entry->d_un.d_ptr);
        symbols = std::min(symbols, names);
        break;
      case DT_STRSZ:
        namesSize = entry->d_un.d_val;
        break;
      case DT_SYMTAB:
      case DT_HASH:
      case DT_GNU_HASH:
      case DT_VERSYM:
        symbols = std::min(symbols, address(entry->d_un.d_ptr));
        break;
      case DT_TEXTREL:
        // The loader may have written relocations into this object's read-only segments, and
        // dropping a page would undo them.
        return 0;
      case DT_FLAGS:
        if ((entry->d_un.d_val & DF_TEXTREL) != 0) return 0;
        break;
      default:
        break;
    }
  }
  if (table != 0) {
    if (const std::optional<PageSpan> span = droppablePages(table, size, found.pageSize, segments)) {
      found.spans.push_back(*span);
    }
  }
  if (names != 0 && symbols <= names) {
    const size_t length = names + namesSize - symbols;
    if (const std::optional<PageSpan> span = droppablePages(symbols, length, found.pageSize, segments)) {
      found.spans.push_back(*span);
    }
  }
  return 0;
}

}  // namespace

std::vector<PageSpan> loadTimeTablePages() {
  Found found{.pageSize = size_t(sysconf(_SC_PAGESIZE))};
  dl_iterate_phdr(findOne, &found);
  return found.spans;
}

size_t releaseLoadTimeTables() {
  size_t bytes = 0;
  for (const PageSpan& span : loadTimeTablePages()) {
    // The pages are the file's, never written: dropped from this process, they stay in the file.
    if (madvise(reinterpret_cast<void*>(span.start), span.end - span.start, MADV_DONTNEED) == 0) {
      // Counts the spans the kernel accepted, whether or not their pages were in memory; a refused
      // span adds nothing.
      bytes += span.end - span.start;
    }
  }
  return bytes;
}

}  // namespace plimo::runner
