/*
 * Cuts styled text into chunks so that matched words or given ranges can carry their own style.
 * highlightSpans flattens a run tree to plain text, takes the match ranges from a shared cache,
 * and has one Splitter walk the tree in the same order, so that its running offset lines up with
 * those ranges. highlightText wraps a string in a single run and takes the same path, while
 * markedText cuts its string directly at the caller's ranges and uses no cache. Input runs are not
 * modified: unchanged ones are shared with the result, and changed ones are rebuilt.
 */
#include "app/state/highlighted_text.h"

#include <algorithm>
#include <list>
#include <map>

#include "app/kit/text.h"
#include "app/kit/text_fold.h"

namespace plimo {

namespace {

constexpr size_t kRangeCacheSize = 512;

// One cache for the whole application (main thread only): the message list rebuilds every visible
// row often, and the same (text, words) pair then costs one lookup.
class RangeCache {
 public:
  // The returned reference points into a list node and holds only until a later miss evicts that
  // entry.
  const std::vector<text_fold::Range>& lit(const std::string& text, const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) {
      if (!joined.empty()) joined += ' ';
      joined += w;
    }
    Key key{text, joined};
    auto found = _index.find(key);
    if (found != _index.end()) {
      // Moves the hit to the most recently used end. Splicing relinks the node and keeps iterators
      // valid, so _index needs no update.
      _order.splice(_order.end(), _order, found->second);
      return found->second->second;
    }
    if (_order.size() >= kRangeCacheSize) {
      // The index entry goes first, because its key is read from the list node that pop_front then
      // destroys.
      _index.erase(_order.front().first);
      _order.pop_front();
    }
    ++computations;
    _order.emplace_back(key, text_fold::highlights(text, words));
    auto last = std::prev(_order.end());
    _index.emplace(std::move(key), last);
    return last->second;
  }
  size_t computations = 0;

 private:
  using Key = std::pair<std::string, std::string>;
  std::list<std::pair<Key, std::vector<text_fold::Range>>> _order;  // least recently used first
  std::map<Key, decltype(_order)::iterator> _index;
};

RangeCache& rangeCache() {
  static RangeCache cache;
  return cache;
}

// A run's own text comes before its children. Splitter::split counts in the same order, with one
// unit for an embedded run; if the two differed, ranges would land on the wrong characters.
void appendPlain(const TextRun& run, std::string& out) {
  if (run.embedded) {
    kit::appendUtf8(out, 0xFFFC);
    return;
  }
  if (run.text) out += *run.text;
  if (run.children) {
    for (const RunPtr& child : *run.children) appendPlain(*child, out);
  }
}

// The run's own style is left out: it stays on the rebuilt parent, and a chunk without a style
// inherits it.
RunPtr chunk(const TextRun& run, std::string text, std::optional<RunStyle> style) {
  auto made = std::make_shared<TextRun>();
  made->text = std::move(text);
  made->style = std::move(style);
  made->onTap = run.onTap;
  made->cursor = run.cursor;
  return made;
}

// Splits each run at the ranges; `offset` runs over the plain text in UTF-16 units.
class Splitter {
 public:
  Splitter(const std::vector<text_fold::Range>& ranges, RunStyle style) : _ranges(ranges), _style(std::move(style)) {}

  RunPtr split(const RunPtr& run) {
    if (run->embedded) {
      _offset += 1;
      return run;
    }
    std::vector<RunPtr> chunks;
    const std::string text = run->text.value_or("");
    const size_t n = kit::utf16Length(text);
    if (n > 0) {
      const size_t base = _offset;
      size_t b = 0;  // bytes
      for (const text_fold::Range& range : _ranges) {
        // Turns tree offsets into offsets within this run. For "hello" at base 3 and the range (5,
        // 4), c is 2 and d is 6 cut to 5, so "he" stays plain and "llo" is styled. The range's
        // last unit falls to the next run, where base is 8 and d is 1.
        size_t c = std::clamp<size_t>(range.first > base ? range.first - base : 0, 0, n);
        size_t end = range.first + range.second;
        size_t d = std::clamp<size_t>(end > base ? end - base : 0, 0, n);
        // Snap both edges to code point starts; an overlapping range starts where the last one ended.
        size_t cb = std::max(kit::utf16ToUtf8Offset(text, c), b);
        size_t db = kit::utf16ToUtf8Offset(text, d);
        // Skips ranges that lie wholly before or after this run, and those already covered by an
        // earlier range.
        if (cb >= db) continue;
        if (b < cb) chunks.push_back(chunk(*run, text.substr(b, cb - b), std::nullopt));
        chunks.push_back(chunk(*run, text.substr(cb, db - cb), _style));
        b = db;
      }
      if (!chunks.empty() && b < text.size()) chunks.push_back(chunk(*run, text.substr(b), std::nullopt));
      _offset += n;
    }
    bool childChanged = false;
    std::vector<RunPtr> children;
    if (run->children) {
      for (const RunPtr& child : *run->children) {
        children.push_back(split(child));
        // split returns the very same pointer for an unchanged run, so comparing pointers is
        // enough.
        childChanged = childChanged || children.back() != child;
      }
    }
    if (chunks.empty() && !childChanged) return run;
    auto made = std::make_shared<TextRun>();
    made->style = run->style;
    made->onTap = run->onTap;
    made->cursor = run->cursor;
    // Split text lives on as the first children, ahead of the run's own, which keeps the plain
    // text the same. Keeping `text` as well would show it twice.
    if (chunks.empty()) made->text = run->text;
    made->children = std::move(chunks);
    for (RunPtr& child : children) made->children->push_back(std::move(child));
    return made;
  }

 private:
  const std::vector<text_fold::Range>& _ranges;
  RunStyle _style;
  size_t _offset = 0;
};

}  // namespace

std::string plainText(const std::vector<RunPtr>& runs) {
  std::string out;
  for (const RunPtr& run : runs) appendPlain(*run, out);
  return out;
}

size_t hashOf(const FindHighlight& highlight) {
  size_t h = std::hash<bool>{}(highlight.current);
  for (const std::string& word : highlight.words) h = h * 31 + std::hash<std::string>{}(word);
  return h;
}

RunStyle highlightStyle(const PlimoPalette& palette, bool current) {
  RunStyle style{.colour = palette.tealText, .weight = 700};
  if (current) style.underline = 2.0;
  return style;
}

RunStyle markStyle(const PlimoPalette& palette) {
  return RunStyle{.colour = palette.text, .background = palette.mark, .weight = 700};
}

RunList highlightSpans(const RunList& runs, const std::optional<FindHighlight>& highlight,
                       const PlimoPalette& palette) {
  if (!runs || !highlight || highlight->words.empty()) return runs;
  // A copy: the cache may drop the entry while the runs are split.
  std::vector<text_fold::Range> ranges = rangeCache().lit(plainText(*runs), highlight->words);
  if (ranges.empty()) return runs;
  Splitter splitter(ranges, highlightStyle(palette, highlight->current));
  auto out = std::make_shared<std::vector<RunPtr>>();
  // One splitter serves all the top-level runs, because its offset must carry on from one to the
  // next.
  for (const RunPtr& run : *runs) out->push_back(splitter.split(run));
  return out;
}

TextRun highlightText(const std::string& text, std::optional<RunStyle> style,
                      const std::optional<FindHighlight>& highlight, const PlimoPalette& palette) {
  auto single = std::make_shared<TextRun>();
  single->text = text;
  RunList runs = std::make_shared<const std::vector<RunPtr>>(std::vector<RunPtr>{single});
  TextRun out;
  out.style = std::move(style);
  out.children = *highlightSpans(runs, highlight, palette);
  return out;
}

TextRun markedText(const std::string& text, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                   const PlimoPalette& palette) {
  TextRun out;
  out.children.emplace();
  const size_t n = text.size();
  const int64_t units = static_cast<int64_t>(kit::utf16Length(text));
  auto byteAt = [&](int64_t unit) { return kit::utf16ToUtf8Offset(text, static_cast<size_t>(std::clamp<int64_t>(unit, 0, units))); };
  size_t a = 0;
  // `a` is the first byte not yet emitted. For "abcdef" with (1, 2) and (2, 3), the first range
  // gives "a" and marked "bc"; the second is pushed from 2 to 3 and marks "de"; "f" is left for
  // the tail.
  for (const auto& [start, length] : ranges) {
    // Ranges come from the server: a huge length must saturate, not overflow into a small end.
    int64_t end = length <= 0 ? start : start > INT64_MAX - length ? INT64_MAX : start + length;
    size_t s = std::clamp(byteAt(start), a, n);
    size_t e = std::clamp(byteAt(end), s, n);
    if (a < s) {
      auto plain = std::make_shared<TextRun>();
      plain->text = text.substr(a, s - a);
      out.children->push_back(std::move(plain));
    }
    a = e;
    if (s < e) {
      auto marked = std::make_shared<TextRun>();
      marked->text = text.substr(s, e - s);
      marked->style = markStyle(palette);
      out.children->push_back(std::move(marked));
    }
  }
  if (a < n) {
    auto plain = std::make_shared<TextRun>();
    plain->text = text.substr(a);
    out.children->push_back(std::move(plain));
  }
  return out;
}

size_t highlightRangeComputations() { return rangeCache().computations; }

}  // namespace plimo
