/*
 * Flattens a tree of styled runs into one string with byte ranges, and turns those ranges into
 * Pango attributes on a label. showRuns replaces both the text and the attributes; markWords then
 * lays search hits over whatever attributes the label has, so it must run after showRuns, which
 * would wipe the marks.
 */
#include "app/screens/chat/rows/run_attributes.h"

#include <pango/pango.h>

#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/screens/chat/rows/text_attributes.h"

namespace plimo {
namespace {

struct Span {
  RunStyle style;
  guint start = 0;
  guint end = 0;
};

// Pre-order, so that a parent's span is inserted before its children's: Pango lets the attribute
// inserted later win where two of one kind overlap.
void walk(const TextRun& run, std::string& text, std::vector<Span>& spans) {
  // The span is found again by index, because the children's push_back may move the vector's
  // storage. Its end is known only once the whole subtree has added its text.
  const size_t at = spans.size();
  if (run.style) spans.push_back(Span{*run.style, static_cast<guint>(text.size())});
  if (run.embedded) {
    // An embedded run adds these three bytes in place of its own text, so the spans after it start
    // 3 further on.
    text += "\xEF\xBF\xBC";
  } else if (run.text) {
    text += *run.text;
  }
  if (run.children) {
    for (const RunPtr& child : *run.children) {
      if (child) walk(*child, text, spans);
    }
  }
  if (run.style) spans[at].end = static_cast<guint>(text.size());
}

}  // namespace

void showRuns(Gtk::Label& label, const TextRun& run) {
  std::string text;
  PangoAttrList* list = pango_attr_list_new();
  std::vector<Span> spans;
  walk(run, text, spans);
  for (const Span& span : spans) {
    if (span.end == span.start) continue;
    // Colour 0 and weight 400 add nothing, so such a run inside a coloured or bold parent keeps
    // the parent's look.
    if (span.style.colour != 0) chat::addColour(list, span.style.colour, span.start, span.end);
    if (span.style.background) chat::addBackground(list, *span.style.background, span.start, span.end);
    if (span.style.weight != 400) {
      chat::addAttribute(list, pango_attr_weight_new(PangoWeight(span.style.weight)), span.start, span.end);
    }
    if (span.style.underline) chat::addUnderline(list, span.style.colour, span.start, span.end);
  }
  label.set_text(text);
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

void markWords(Gtk::Label& label, const FindHighlight& highlight, const PlimoPalette& palette) {
  if (highlight.words.empty()) return;
  const std::string text = label.get_text();
  const std::vector<text_fold::Range> ranges = text_fold::highlights(text, highlight.words);
  if (ranges.empty()) return;
  PangoAttrList* had = gtk_label_get_attributes(label.gobj());
  // The list belongs to the label, so the marks go into a copy.
  PangoAttrList* list = had != nullptr ? pango_attr_list_copy(had) : pango_attr_list_new();
  const RunStyle style = highlightStyle(palette, highlight.current);
  for (const auto& [start, length] : ranges) {
    // Hits come in UTF-16 units while Pango counts UTF-8 bytes: in "né an" the word "an" starts at
    // unit 3 but at byte 4.
    const auto from = static_cast<guint>(kit::utf16ToUtf8Offset(text, start));
    const auto to = static_cast<guint>(kit::utf16ToUtf8Offset(text, start + length));
    if (to <= from) continue;
    if (style.background) chat::addBackground(list, *style.background, from, to);
    if (style.colour != 0) chat::addColour(list, style.colour, from, to);
    if (style.weight != 400) chat::addAttribute(list, pango_attr_weight_new(PangoWeight(style.weight)), from, to);
    if (style.underline) chat::addUnderline(list, style.colour, from, to);
  }
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

}  // namespace plimo
