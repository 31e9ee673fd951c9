/*
 * Turns a message's text into blocks: fenced code, and paragraphs made of styled runs and live
 * spans such as links, mentions and commands. parseRichText cuts out the fences first and hands
 * the text between them to ParagraphBuilder, which splits it by heading lines, then by inline
 * marks, and appends runs in reading order. A run points to its live span by index. One mark count
 * runs through all paragraphs, and once it is used up the remaining text comes out plain. A
 * pattern that reaches its matching limit likewise costs the formatting, not the text.
 */
#include "app/message_list/rich_text.h"

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/message_list/link_safety.h"
#include "app/message_list/text_patterns.h"

namespace plimo::message_list {

namespace {

using icu::UnicodeString;

constexpr UChar kFirstStrongIsolate = 0x2068;
constexpr UChar kPopIsolate = 0x2069;

std::string utf8(const UnicodeString& text) { return kit::fromUnicode(text); }

UnicodeString withoutDirectionControls(const UnicodeString& text) {
  UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (!isDirectionControl(c)) out.append(c);
    // Advances by one or two units, so a surrogate pair is copied whole.
    i += U16_LENGTH(c);
  }
  return out;
}

// Builds the runs of one paragraph. The mark count is shared by the whole text.
class ParagraphBuilder {
 public:
  ParagraphBuilder(const TokenSupport* tokens, int& marks) : _tokens(tokens), _marks(marks) {}

  Paragraph build(const UnicodeString& text) {
    _paragraph = Paragraph{};
    // Set before any run is built, because links and isolates read it while the paragraph is being
    // filled.
    _paragraph.directing = hasDirectionControl(text);
    try {
      _lines(text);
    } catch (const RegexLimitReached&) {
      logLine("message list", "marks not matched within bounds; showing the text plainly");
      // Runs and spans added before the limit was hit are thrown away, else their text would
      // appear twice. The marks they took stay counted.
      _paragraph = Paragraph{};
      _paragraph.directing = hasDirectionControl(text);
      _plain(text, Style{});
    }
    return std::move(_paragraph);
  }

 private:
  struct Style {
    bool bold = false;
    int heading = 0;
  };

  bool _takeMark() {
    if (_marks >= kMaxMarks) return false;
    ++_marks;
    return true;
  }

  // Appends text, joining it to the previous run when the style is the same. Text of a live span
  // is not joined, so a span can own several runs with the same index; live is -1 for text outside
  // a span.
  void _plain(const UnicodeString& text, const Style& style, int live = -1, bool code = false) {
    if (text.isEmpty()) return;
    TextRun run{utf8(text), style.bold, style.heading, code, live};
    if (!_paragraph.runs.empty()) {
      TextRun& last = _paragraph.runs.back();
      if (last.bold == run.bold && last.heading == run.heading && last.code == run.code && last.live == run.live &&
          live < 0) {
        last.text += run.text;
        return;
      }
    }
    _paragraph.runs.push_back(std::move(run));
  }

  void _lines(const UnicodeString& text) {
    int32_t last = 0;
    for (const RegexMatch& m : patterns::headingLine().all(text)) {
      // With the count used up, the loop ends and the rest, later headings included, goes through
      // _inline below, which then adds it as plain text.
      if (!_takeMark()) break;
      _inline(UnicodeString(text, last, m.start - last), Style{});
      // The length of the first group is the heading level: two characters give level 2. A heading
      // is bold throughout.
      const Style heading{true, m.length(1)};
      _inline(m.text(text, 2), heading);
      last = m.end;
    }
    _inline(UnicodeString(text, last), Style{});
  }

  void _inline(const UnicodeString& text, const Style& style) {
    if (text.isEmpty()) return;
    // Skips the matching altogether once no mark could be taken.
    if (_marks >= kMaxMarks) {
      _plain(text, style);
      return;
    }
    int32_t last = 0;
    // The flag tells the pattern whether token support is there. The last branch of _mark uses
    // _tokens without a check and so relies on command groups matching only when the flag is true.
    for (const RegexMatch& m : patterns::messageMarks(_tokens != nullptr).all(text)) {
      if (!_takeMark()) break;
      _plain(UnicodeString(text, last, m.start - last), style);
      _mark(text, m, style);
      last = m.end;
    }
    _plain(UnicodeString(text, last), style);
  }

  void _mark(const UnicodeString& text, const RegexMatch& m, const Style& style) {
    // The groups are tested in order and the first one present decides the kind of mark. Code text
    // is added as it stands, without a search for marks inside it.
    if (m.has(1)) {
      _plain(m.text(text, 1), style, -1, true);
    } else if (m.has(2)) {
      Style bold = style;
      bold.bold = true;
      // Goes back through _inline, so a link inside bold text still works; inner marks draw on the
      // same count.
      _inline(m.text(text, 2), bold);
    } else if (m.has(3)) {
      _labelledLink(text, m, style);
    } else if (m.has(5)) {
      _bareLink(m.text(text, 5), style);
    } else if (m.has(6)) {
      const UnicodeString name = m.text(text, 6);
      UnicodeString shown(u"@");
      shown.append(name);
      _token(LiveSpan{LiveSpan::Kind::Mention, utf8(name), utf8(shown), utf8(UnicodeString(text, m.start, m.end - m.start))},
             shown, style);
    } else {
      const UnicodeString whole(text, m.start, m.end - m.start);
      std::optional<std::string> bot;
      if (m.has(8)) bot = utf8(m.text(text, 8));
      std::optional<std::string> send = _tokens->commandFor ? _tokens->commandFor(utf8(m.text(text, 7)), bot)
                                                            : std::nullopt;
      // An unknown command stays as written, though its mark has been spent.
      if (!send) {
        _plain(whole, style);
        return;
      }
      _token(LiveSpan{LiveSpan::Kind::Command, *send, utf8(whole), utf8(whole)}, whole, style);
    }
  }

  void _labelledLink(const UnicodeString& text, const RegexMatch& m, const Style& style) {
    const UnicodeString label = m.text(text, 3);
    const UnicodeString address = m.text(text, 4);
    struct Word {
      UnicodeString text;
      bool bold;
    };
    // The label is cut into plain and bold words. A label with one bold word in the middle gives
    // three words, and thus three runs that share one live index. Bold inside a label takes no
    // mark of its own.
    std::vector<Word> words;
    int32_t last = 0;
    for (const RegexMatch& b : patterns::boldInLabel().all(label)) {
      if (b.start > last) words.push_back({UnicodeString(label, last, b.start - last), false});
      words.push_back({b.text(label, 1), true});
      last = b.end;
    }
    if (last < label.length()) words.push_back({UnicodeString(label, last), false});
    UnicodeString shown;
    // The label without its bold marks, as the reader sees it, is what gets weighed against the
    // address to decide whether the link opens at once.
    for (const Word& w : words) shown.append(w.text);
    LiveSpan span{LiveSpan::Kind::Link, utf8(address), utf8(address),
                  utf8(UnicodeString(text, m.start, m.end - m.start)),
                  labelledLinkOpensAtOnce(shown, address, _paragraph.directing)};
    const int live = _addLive(std::move(span));
    _isolated([&] {
      for (const Word& w : words) {
        Style wordStyle = style;
        wordStyle.bold = style.bold || w.bold;
        _linkWord(w.text, wordStyle, live);
      }
    });
  }

  void _bareLink(UnicodeString address, const Style& style) {
    // Punctuation at the end belongs to the sentence around the address. If the match ends in
    // "?!", both characters are cut off and follow the link as plain text in the surrounding
    // style.
    int32_t end = address.length();
    while (end > 0 && UnicodeString(u".,;:!?").indexOf(address.charAt(end - 1)) >= 0) --end;
    const UnicodeString trailing(address, end);
    address.truncate(end);
    LiveSpan span{LiveSpan::Kind::Link, utf8(address), utf8(address), utf8(patterns::trimmed(address)),
                  bareLinkOpensAtOnce(address, _paragraph.directing)};
    const int live = _addLive(std::move(span));
    Style word = style;
    // A bare address is not set bold even inside bold text or a heading, but it keeps the heading
    // level.
    word.bold = false;
    _isolated([&] { _linkWord(kit::toUnicode(shownAddress(utf8(address))), word, live); });
    _plain(trailing, style);
  }

  void _linkWord(const UnicodeString& word, const Style& style, int live) {
    // Inside the isolates added by _isolated, a direction control in the word could close the
    // isolate early, so such controls are dropped from what is shown. The span keeps the address
    // unchanged.
    _plain(_paragraph.directing ? withoutDirectionControls(word) : word, style, live);
  }

  void _token(LiveSpan span, const UnicodeString& shown, const Style& style) {
    const int live = _addLive(std::move(span));
    _isolated([&] { _plain(shown, style, live); });
  }

  // In a paragraph with direction controls, a live span is enclosed in isolates so the controls
  // around it cannot reorder it.
  template <class Body>
  void _isolated(Body body) {
    // The isolates are added outside the span, with no live index, so they are not part of what
    // can be tapped.
    if (_paragraph.directing) _plain(UnicodeString(kFirstStrongIsolate), Style{});
    body();
    if (_paragraph.directing) _plain(UnicodeString(kPopIsolate), Style{});
  }

  int _addLive(LiveSpan span) {
    span.directing = _paragraph.directing;
    _paragraph.live.push_back(std::move(span));
    // The index stays valid because spans are only appended while a paragraph is built.
    return static_cast<int>(_paragraph.live.size()) - 1;
  }

  const TokenSupport* _tokens;
  int& _marks;
  Paragraph _paragraph;
};

// Takes off line feeds only; leading spaces stay. A text of nothing but line feeds becomes empty.
UnicodeString withoutEdgeLineFeeds(const UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && text.charAt(start) == u'\n') ++start;
  while (end > start && text.charAt(end - 1) == u'\n') --end;
  return UnicodeString(text, start, end - start);
}

}  // namespace

std::string Paragraph::text() const {
  std::string out;
  // Includes the isolates of a directing paragraph, so the result can be longer than the visible
  // words.
  for (const TextRun& run : runs) out += run.text;
  return out;
}

std::vector<Block> parseRichText(std::string_view text, const TokenSupport* tokens) {
  // Converted once, since the match positions below count UTF-16 units of this string, not bytes
  // of the input.
  const UnicodeString whole = kit::toUnicode(text);
  int marks = 0;
  ParagraphBuilder paragraphs(tokens, marks);
  std::vector<Block> blocks;
  auto addParagraph = [&](const UnicodeString& part) {
    const UnicodeString trimmed = withoutEdgeLineFeeds(part);
    // Two fences with only line feeds between them follow each other without an empty paragraph.
    if (!trimmed.isEmpty()) blocks.emplace_back(paragraphs.build(trimmed));
  };
  std::vector<RegexMatch> fences;
  try {
    // All fences are gathered before the first block is added, so hitting the limit leaves nothing
    // half done and the whole text becomes one paragraph.
    fences = patterns::fencedCode().all(whole);
  } catch (const RegexLimitReached&) {
    logLine("message list", "code blocks not matched within bounds; showing the text without them");
    fences.clear();
  }
  int32_t last = 0;
  int count = 0;
  for (const RegexMatch& m : fences) {
    // Past the bound, the rest of the text goes into one last paragraph, fences included: with a
    // bound of 2, a third fence would be read as ordinary text.
    if (++count > kMaxCodeBlocks) break;
    addParagraph(UnicodeString(whole, last, m.start - last));
    // The code is trimmed at its end only, which keeps the indentation of its first line.
    blocks.emplace_back(CodeBlock{utf8(patterns::trimmed(m.text(whole, 1))), utf8(patterns::trimmedEnd(m.text(whole, 2)))});
    last = m.end;
  }
  addParagraph(UnicodeString(whole, last));
  return blocks;
}

}  // namespace plimo::message_list
