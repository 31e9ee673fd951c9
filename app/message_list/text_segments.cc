/*
 * Cuts a long text into segments that join back to it exactly, and works out the fences that let
 * each one parse alone. Cutter moves forward from one cut to the next, preferring a paragraph end,
 * then a line end, then a word, and adjusts the choice around fenced code. openingSegments cuts
 * the first segment again with smaller limits and keeps the pieces only if they read the same.
 * fencesFor takes a finished list and returns the fences separately, so segment texts stay
 * unchanged.
 */
#include "app/message_list/text_segments.h"

#include <algorithm>
#include <unicode/utf16.h>

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/message_list/text_patterns.h"

namespace plimo::message_list {

namespace {

struct Span {
  int32_t start = 0;
  int32_t end = 0;
};

// Offsets of a fenced block in the whole text: start and end include the fences, the body fields
// do not.
struct Block {
  int32_t start = 0;
  int32_t end = 0;
  int32_t bodyStart = 0;
  int32_t bodyLength = 0;
};

// Matches of the fence pattern; none when the regex bounds were reached (the text is then cut as if
// it held no code).
std::vector<Block> fenceBlocks(const icu::UnicodeString& text) {
  std::vector<Block> blocks;
  try {
    for (const RegexMatch& m : patterns::fencedCode().all(text)) {
      blocks.push_back({m.start, m.end, m.groupStart[2], m.length(2)});
    }
  } catch (const RegexLimitReached&) {
    logLine("message list", "fenced code not matched within bounds; cutting as plain text");
    blocks.clear();
  }
  return blocks;
}

std::vector<Span> spansOf(const LimitedPattern& pattern, const icu::UnicodeString& text) {
  std::vector<Span> spans;
  try {
    for (const RegexMatch& m : pattern.all(text)) spans.push_back({m.start, m.end});
  } catch (const RegexLimitReached&) {
    logLine("message list", "marks not matched within bounds; cutting as plain text");
    spans.clear();
  }
  return spans;
}

// The largest entry at most `goal` when it is at least `low`; else the smallest entry above `goal`
// when it is at most `cap`.
std::optional<int32_t> nearBoundary(const std::vector<int32_t>& list, int32_t low, int32_t goal,
                                    int32_t cap) {
  // With low 1000, goal 2000 and cap 4000, the list {900, 1500, 2600} gives 1500; without 1500 it
  // gives 2600, as 900 is too early.
  auto above = std::upper_bound(list.begin(), list.end(), goal);
  if (above != list.begin() && *(above - 1) >= low) return *(above - 1);
  if (above != list.end() && *above <= cap) return *above;
  return std::nullopt;
}

bool isHigh(UChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(UChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

class Cutter {
 public:
  Cutter(const icu::UnicodeString& text, int32_t target, int32_t max)
      : _text(text), _n(text.length()), _target(target), _max(max) {}

  SegmentTexts run() {
    if (_n <= _max) return {_text};
    _blocks = fenceBlocks(_text);
    _collectEnds();
    SegmentTexts out;
    int32_t o = 0;
    while (o < _n) {
      const int32_t m = _cutAfter(o);
      out.emplace_back(_text, o, m - o);
      o = m;
    }
    return out;
  }

 private:
  // Fills both lists in ascending order, which the binary searches rely on. An entry is the offset
  // just past a line feed, or the end of the text.
  void _collectEnds() {
    size_t block = 0;
    int32_t f = 0;
    while (f < _n) {
      const int32_t nl = _text.indexOf(u'\n', f);
      const int32_t contentEnd = nl < 0 ? _n : nl;
      const int32_t e = nl < 0 ? _n : nl + 1;
      _lineEnds.push_back(e);
      bool blank = true;
      for (int32_t i = f; i < contentEnd && blank; ++i) blank = patterns::isSpace(_text.charAt(i));
      if (blank) {
        while (block < _blocks.size() && _blocks[block].end <= f) ++block;
        // A blank line inside fenced code is part of the code, so it does not end a paragraph.
        const bool inCode = block < _blocks.size() && _blocks[block].start <= f;
        if (!inCode) _paragraphEnds.push_back(e);
      }
      f = e;
    }
    if (_paragraphEnds.empty() || _paragraphEnds.back() != _n) _paragraphEnds.push_back(_n);
  }

  // Scanning for marks is put off until a word cut needs it; texts with enough line ends never pay
  // for it.
  void _ensureMarks() {
    if (_marksReady) return;
    _marksReady = true;
    _marks = spansOf(patterns::marksAndTokens(), _text);
    size_t k = 0;
    for (int32_t i = 0; i < _n; ++i) {
      while (k < _marks.size() && _marks[k].end <= i) ++k;
      if (k < _marks.size() && _marks[k].start <= i) {
        // The loop's own increment then lands on the first unit after the mark, so spaces inside
        // marks are never offered as cuts.
        i = _marks[k].end - 1;
        continue;
      }
      if (_text.charAt(i) == u' ') _spaces.push_back(i + 1);
    }
  }

  int32_t _cutAfter(int32_t o) {
    // The lower bound avoids tiny segments: for a target of 2000, a boundary less than 1000 units
    // after the last cut is passed over.
    const int32_t low = o + _target / 2;
    const int32_t cap = std::min(o + _max, _n);
    const int32_t goal = std::min(o + _target, cap);
    std::optional<int32_t> u = nearBoundary(_paragraphEnds, low, goal, cap);
    // This is reached when less than half the target remains: low then lies past the end and no
    // boundary qualifies, so the rest becomes the last segment.
    if (!u && cap == _n) u = _n;
    if (!u) u = nearBoundary(_lineEnds, low, goal, cap);
    if (!u) u = _wordCut(o, low, cap);
    int32_t m = _fenceAdjusted(o, *u, cap);
    // A cut between the two halves of a surrogate pair moves back one unit, unless that would
    // leave the segment empty.
    if (m < _n && m - 1 > o && isHigh(_text.charAt(m - 1)) && isLow(_text.charAt(m))) --m;
    return m;
  }

  int32_t _wordCut(int32_t o, int32_t low, int32_t cap) {
    _ensureMarks();
    auto above = std::upper_bound(_spaces.begin(), _spaces.end(), cap);
    // Without a usable space the cut falls at the cap, which may lie inside a word or a mark.
    int32_t u = (above != _spaces.begin() && *(above - 1) >= low) ? *(above - 1) : cap;
    // Marks do not overlap, so their ends ascend with their starts.
    auto mark = std::upper_bound(_marks.begin(), _marks.end(), u,
                                 [](int32_t value, const Span& s) { return value < s.end; });
    // Moves a cut that falls inside a mark to the mark's start. With a link from 3980 to 4050 and
    // a cut at 4000, the segment ends at 3980. A mark that starts at the segment's own start
    // cannot be moved whole, so the cut stays.
    if (mark != _marks.end() && mark->start > o && mark->start < u) u = mark->start;
    return u;
  }

  int32_t _fenceAdjusted(int32_t o, int32_t u, int32_t cap) {
    // Finds the first block that ends after the cut; earlier blocks are already complete and
    // cannot be affected.
    auto it = std::upper_bound(_blocks.begin(), _blocks.end(), u,
                               [](int32_t value, const Block& b) { return value < b.end; });
    if (it == _blocks.end()) return u;
    const Block& block = *it;
    const int32_t s = block.start;
    const int32_t e = block.end;
    const int32_t b = block.bodyStart;
    int32_t lead = 0;
    while (lead < block.bodyLength && patterns::isSpace(_text.charAt(b + lead))) ++lead;
    int32_t kept = block.bodyLength;
    while (kept > 0 && patterns::isSpace(_text.charAt(b + kept - 1))) --kept;
    const int32_t p1 = b + lead;
    const int32_t p2 = b + kept;
    // The cut would leave an opening fence with no visible code after it. The whole block moves to
    // the next segment, or, if this segment already begins with the block or inside it, the cut
    // moves on past the first line of code.
    if (s < u && u <= p1) {
      if (s > o) return s;
      if (p1 < cap) {
        auto line = std::upper_bound(_lineEnds.begin(), _lineEnds.end(), p1);
        return line == _lineEnds.end() ? cap : std::min(*line, cap);
      }
      return cap;
    }
    // The cut would leave only white space and the closing fence for the next segment. The block
    // is finished here if it fits under the cap, together with the line feed after it.
    if (o < p2 && p2 <= u) {
      if (e <= cap) return (e < cap && _text.charAt(e) == u'\n') ? e + 1 : e;
      // The block does not fit, so its last visible line goes to the next segment; the entry
      // before this iterator is where that line starts.
      auto line = std::upper_bound(_lineEnds.begin(), _lineEnds.end(), p2 - 1);
      if (line != _lineEnds.begin()) {
        const int32_t l = *(line - 1);
        if (l > o && l > b) return l;
      }
      // The code has no earlier line to break at, so only its last character moves on, with both
      // halves if it is a surrogate pair.
      int32_t last = p2 - 1;
      if (p2 - 2 >= 0 && isHigh(_text.charAt(p2 - 2)) && isLow(_text.charAt(p2 - 1))) last = p2 - 2;
      return last > o ? last : cap;
    }
    return u;
  }

  const icu::UnicodeString& _text;
  const int32_t _n;
  const int32_t _target;
  const int32_t _max;
  std::vector<Block> _blocks;
  std::vector<int32_t> _lineEnds;
  std::vector<int32_t> _paragraphEnds;
  bool _marksReady = false;
  std::vector<Span> _marks;
  std::vector<int32_t> _spaces;
};

// True when some cut c has a < c < b.
bool crosses(const std::vector<int32_t>& cuts, int32_t a, int32_t b) {
  // With cuts {450, 900}, a span from 440 to 460 is crossed, but one from 450 to 470 is not: a cut
  // at a span's edge does no harm.
  auto it = std::upper_bound(cuts.begin(), cuts.end(), a);
  return it != cuts.end() && *it < b;
}

// Checks both directions: nothing in the head may be split by a cut, and no piece may show a mark
// or heading that the head lacks. The direct pattern calls can throw RegexLimitReached, which the
// caller handles.
bool openingPiecesReadTheSame(const icu::UnicodeString& head, const SegmentTexts& pieces) {
  std::vector<int32_t> cuts;
  int32_t sum = 0;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    sum += pieces[i].length();
    cuts.push_back(sum);
  }
  const std::vector<Span> marks = spansOf(patterns::marksAndTokens(), head);
  for (const Span& mark : marks) {
    if (crosses(cuts, mark.start, mark.end)) return false;
  }
  for (const RegexMatch& h : patterns::heading().all(head)) {
    const int32_t nl = head.indexOf(u'\n', h.end);
    if (crosses(cuts, h.start, nl < 0 ? head.length() : nl)) return false;
  }
  for (const Block& block : fenceBlocks(head)) {
    if (crosses(cuts, block.start, block.end)) return false;
  }
  int32_t offset = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const icu::UnicodeString& piece = pieces[i];
    RegexMatch match;
    // A piece that begins in the middle of a line looks like a line start to the pattern. Cutting
    // "see # 5" after the space would turn "# 5" into a heading.
    if (i > 0 && head.charAt(offset - 1) != u'\n' && patterns::heading().matchesAt(piece, 0, match)) {
      return false;
    }
    // A look-behind sees nothing before a piece's first unit, so "mail@anna" cut before the "@"
    // would gain a mention.
    for (const RegexMatch& own : patterns::marksAndTokens().all(piece)) {
      const Span shifted{own.start + offset, own.end + offset};
      const bool known = std::any_of(marks.begin(), marks.end(), [&](const Span& s) {
        return s.start == shifted.start && s.end == shifted.end;
      });
      if (!known) return false;
    }
    offset += piece.length();
  }
  return true;
}

}  // namespace

SegmentTexts cutText(const icu::UnicodeString& text, int32_t target, int32_t max) {
  return Cutter(text, target, max).run();
}

SegmentTexts textSegments(const icu::UnicodeString& text) {
  return cutText(text, kSegmentTarget, kSegmentMax);
}

SegmentTexts openingSegments(const icu::UnicodeString& text) {
  SegmentTexts segs = textSegments(text);
  if (segs.size() == 1) return segs;
  SegmentTexts pieces = cutText(segs[0], kOpeningTarget, kOpeningMax);
  try {
    if (!openingPiecesReadTheSame(segs[0], pieces)) return segs;
  } catch (const RegexLimitReached&) {
    return segs;
  }
  // The pieces replace the first segment only, so the list still joins to the full text.
  pieces.insert(pieces.end(), std::make_move_iterator(segs.begin() + 1), std::make_move_iterator(segs.end()));
  return pieces;
}

// Blocks are matched on the joined text, because a single segment may hold only one of a block's
// fences. For a body from 107 to 5000 and cuts at 2000 and 4000, the first segment gets a closing
// fence, the second both and the third an opening one.
std::vector<FencePair> fencesFor(const SegmentTexts& segments) {
  icu::UnicodeString joined;
  for (const icu::UnicodeString& s : segments) joined.append(s);
  std::vector<RegexMatch> blocks;
  try {
    blocks = patterns::fencedCode().all(joined);
  } catch (const RegexLimitReached&) {
    blocks.clear();
  }
  std::vector<FencePair> out;
  out.reserve(segments.size());
  size_t current = 0;
  int32_t a = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const int32_t z = a + segments[i].length();
    const bool last = i + 1 == segments.size();
    FencePair pair;
    while (current < blocks.size() && blocks[current].start < z) {
      const RegexMatch& m = blocks[current];
      const int32_t b = m.groupStart[2];
      const int32_t bodyEnd = b + m.length(2);
      if (m.start < a && b <= a && a <= bodyEnd && a < m.end) {
        icu::UnicodeString open(u"```");
        open.append(patterns::trimmed(m.text(joined, 1)));
        pair.openFence = open;
      }
      if (!last && b <= z && z <= bodyEnd && z < m.end) pair.closeFence = icu::UnicodeString(u"```");
      // The block goes on past this segment, so it stays current for the next one.
      if (z < m.end) break;
      ++current;
    }
    out.push_back(std::move(pair));
    a = z;
  }
  return out;
}

icu::UnicodeString notifyPreview(const icu::UnicodeString& text) {
  constexpr int32_t kCodePoints = 200;
  const int32_t n = text.length();
  int32_t units = 0;
  // Each step moves over one code point, one or two units, so 200 emoji outside the basic plane
  // take 400 units.
  for (int32_t count = 0; count < kCodePoints && units < n; ++count) U16_FWD_1(text.getBuffer(), units, n);
  if (units >= n) return text;
  icu::UnicodeString out(text, 0, units);
  out.append(static_cast<UChar>(0x2026));
  return out;
}

std::string notifyPreview(std::string_view text) {
  return kit::fromUnicode(notifyPreview(kit::toUnicode(text)));
}

}  // namespace plimo::message_list
