#include "app/screens/chat/rows/rich_text_view.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/tooltip.h>

#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/chat/rows/wrapped_label.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// How far a press may move and still count as a click on a live span (farther, it selects text).
constexpr double kClickSlop = 8;

using message_list::CodeBlock;
using message_list::LiveSpan;
using message_list::Paragraph;
using message_list::TextRun;

constexpr double kBodySize = 15.0;
constexpr double kLineHeight = 1.42;
constexpr double kCodeSize = 13.5;
constexpr const char* kMonospace = "DejaVu Sans Mono";

// True when the text has a run of more than 80 bytes without a space or line break.
bool hasLongWord(const std::string& text) {
  size_t run = 0;
  for (char c : text) {
    run = (c == ' ' || c == '\n' || c == '\t') ? 0 : run + 1;
    if (run > 80) return true;
  }
  return false;
}

double headingSize(int level) {
  if (level == 1) return 18.0;
  if (level == 2) return 16.5;
  return kBodySize;
}

}  // namespace

RichTextView::RichTextView(async::Clock& clock, const std::string& text, const RichTextStyle& style,
                           const message_list::TokenSupport* tokens, TapHandler onTap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _clock(clock), _onTap(std::move(onTap)) {
  for (const message_list::Block& block : message_list::parseRichText(text, tokens)) {
    Gtk::Widget* view = nullptr;
    if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
      view = _paragraph(*paragraph, style);
    } else {
      view = _code(std::get<CodeBlock>(block));
    }
    pack_start(*view, Gtk::PACK_SHRINK);
  }
}

RichTextView::~RichTextView() = default;

Gtk::Widget* RichTextView::_paragraph(const Paragraph& paragraph, const RichTextStyle& style) {
  ParagraphView view;
  std::string text;
  PangoAttrList* attributes = pango_attr_list_new();
  for (const TextRun& run : paragraph.runs) {
    const guint start = static_cast<guint>(text.size());
    text += run.text;
    const guint end = static_cast<guint>(text.size());
    if (run.heading) {
      addAttribute(attributes, textSizeAttribute(headingSize(run.heading)),
                   start, end);
    }
    if (run.bold) addAttribute(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (run.code) {
      addAttribute(attributes, pango_attr_family_new(kMonospace), start, end);
      const Argb surface = PlimoPalette::current().brightness == Brightness::dark ? 0x33000000 : PlimoPalette::current().codeBg;
      addBackground(attributes, surface, start, end);
    }
    if (run.live >= 0) {
      const LiveSpan& span = paragraph.live[run.live];
      const bool link = span.kind == LiveSpan::Kind::Link;
      const Argb colour = link ? style.linkColor : style.tokenColor.value_or(style.linkColor);
      addColour(attributes, colour, start, end);
      if (link) {
        addUnderline(attributes, colour, start, end);
      }
      view.live.push_back(LiveRange{static_cast<int>(start), static_cast<int>(end), span});
    }
  }
  // The base style under everything: colour, size and line height of the body.
  PangoAttrList* base = pango_attr_list_new();
  addColour(base, style.color);
  addAttribute(base, textSizeAttribute(kBodySize));
  addAttribute(base, pango_attr_line_height_new(kLineHeight));
  pango_attr_list_splice(base, attributes, 0, 0);
  pango_attr_list_unref(attributes);

  auto* label = Gtk::make_managed<WrappedLabel>();
  label->set_text(text);
  gtk_label_set_attributes(label->gobj(), base);
  pango_attr_list_unref(base);
  label->set_line_wrap(true);
  // Pango's word wrapping measures a word without break opportunities over and over, which grows
  // with the square of its length; a paragraph with such a word (a long address, a pasted key) is
  // wrapped at any character instead, which is what would happen to that word anyway.
  label->set_line_wrap_mode(hasLongWord(text) ? Pango::WRAP_CHAR : Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  label->set_halign(Gtk::ALIGN_START);
  view.label = label;
  _labels.push_back(label);
  const size_t index = _views.size();
  _views.push_back(std::move(view));

  auto* clicks = Gtk::make_managed<Gtk::EventBox>();
  clicks->set_visible_window(false);
  clicks->add(*label);
  // A right press on a live span opens its own menu; a left click acts on it. A selectable label
  // takes the presses on its text itself (below); the box sees the rest.
  clicks->signal_button_press_event().connect(
      [this, index, clicks, label](GdkEventButton* event) {
        return !label->get_selectable() && event->button == 3 && _clicked(event, index, *clicks);
      },
      false);
  clicks->signal_button_release_event().connect(
      [this, index, clicks, label](GdkEventButton* event) {
        return !label->get_selectable() && event->button == 1 && _clicked(event, index, *clicks);
      },
      false);
  // The text can be selected. The label's own menu would hide the row's: a right press off a live
  // span goes on to the row as if the label took no presses; a click on a live span without a
  // selected range still acts on it.
  label->set_selectable(_selectable);
  label->signal_button_press_event().connect(
      [this, index, label, clicks](GdkEventButton* event) {
        if (event->button == 1) {
          _pressAt = {event->x, event->y};
          return false;
        }
        if (event->button != 3) return false;
        if (_spanAtPoint(event->x, event->y, index, *label)) return _clicked(event, index, *label);
        if (Gtk::Container* row = clicks->get_parent()) gtk_propagate_event(GTK_WIDGET(row->gobj()), reinterpret_cast<GdkEvent*>(event));
        return true;
      },
      false);
  label->signal_button_release_event().connect(
      [this, index, label, clicks](GdkEventButton* event) {
        if (event->button == 3) {
          if (_spanAtPoint(event->x, event->y, index, *label)) return true;
          if (Gtk::Container* row = clicks->get_parent()) gtk_propagate_event(GTK_WIDGET(row->gobj()), reinterpret_cast<GdkEvent*>(event));
          return true;
        }
        // A click, not the end of a selecting drag: it let go near where it pressed.
        const bool click = event->button == 1 && _pressAt && std::abs(event->x - _pressAt->first) < kClickSlop &&
                           std::abs(event->y - _pressAt->second) < kClickSlop;
        if (event->button == 1) _pressAt.reset();
        if (click) {
          if (const std::optional<LiveRange> range = _spanAtPoint(event->x, event->y, index, *label); range && _onTap) {
            _onTap(range->span);
          }
        }
        // The label ends its own press either way.
        return false;
      },
      false);
  const std::vector<LiveRange>& live = _views[index].live;
  if (std::any_of(live.begin(), live.end(), [](const LiveRange& r) { return r.span.kind == LiveSpan::Kind::Command; })) {
    // A command says what a tap sends.
    clicks->set_has_tooltip(true);
    clicks->signal_query_tooltip().connect(
        [this, index, clicks](int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
          if (keyboard) return false;
          const std::optional<LiveRange> range = _spanAtPoint(x, y, index, *clicks);
          if (!range) return false;
          const std::optional<std::string> text = tooltipAt(index, range->start);
          if (!text) return false;
          tooltip->set_text(*text);
          return true;
        });
  }
  return clicks;
}

std::optional<RichTextView::LiveRange> RichTextView::_spanAt(GdkEventButton* event, size_t paragraph,
                                                            Gtk::Widget& area) const {
  return _spanAtPoint(event->x, event->y, paragraph, area);
}

const RichTextView::LiveRange* RichTextView::_rangeAt(size_t paragraph, int index) const {
  if (paragraph >= _views.size()) return nullptr;
  for (const LiveRange& range : _views[paragraph].live) {
    if (index >= range.start && index < range.end) return &range;
  }
  return nullptr;
}

std::optional<std::string> RichTextView::tooltipAt(size_t paragraph, int index) const {
  const LiveRange* range = _rangeAt(paragraph, index);
  if (range == nullptr || range->span.kind != LiveSpan::Kind::Command) return std::nullopt;
  return trf("Gửi {text}", {{"text", range->span.target}});
}

std::optional<RichTextView::LiveRange> RichTextView::_spanAtPoint(double px, double py, size_t paragraph,
                                                                 Gtk::Widget& area) const {
  const Gtk::Label& label = *_views[paragraph].label;
  int x = 0;
  int y = 0;
  // The layout offsets are in the coordinates of the window the label draws on; the event comes
  // relative to the event box's own input window, which starts at the box's allocation.
  const_cast<Gtk::Label&>(label).get_layout_offsets(x, y);
  x -= area.get_allocation().get_x();
  y -= area.get_allocation().get_y();
  int index = 0;
  int trailing = 0;
  const bool inside = const_cast<Gtk::Label&>(label).get_layout()->xy_to_index(
      static_cast<int>((px - x) * PANGO_SCALE), static_cast<int>((py - y) * PANGO_SCALE), index, trailing);
  if (!inside) return std::nullopt;
  const LiveRange* range = _rangeAt(paragraph, index);
  if (range == nullptr) return std::nullopt;
  return *range;
}

bool RichTextView::_clicked(GdkEventButton* event, size_t paragraph, Gtk::Widget& area) {
  const std::optional<LiveRange> range = _spanAt(event, paragraph, area);
  if (!range) return false;
  if (event->button == 3) {
    _openMenu(range->span, event);
  } else if (_onTap) {
    _onTap(range->span);
  }
  return true;
}

void RichTextView::_openMenu(const LiveSpan& span, GdkEventButton* event) {
  const bool link = span.kind == LiveSpan::Kind::Link;
  const bool mention = span.kind == LiveSpan::Kind::Mention;
  struct Item {
    std::string_view text;
    std::string key;
    bool copies;
  };
  std::vector<Item> items;
  if (link) {
    items = {{tr("Sao chép liên kết"), "link-copy", true}, {tr("Mở liên kết"), "link-open", false}};
  } else {
    items = {{tr(mention ? "Mở cuộc trò chuyện" : "Gửi lệnh"), "token-open", false},
             {tr(mention ? "Sao chép tên" : "Sao chép lệnh"), "token-copy", true}};
  }
  _menu = std::make_unique<Gtk::Menu>();
  for (const Item& item : items) {
    auto* entry = Gtk::make_managed<Gtk::MenuItem>(std::string(item.text));
    toolkit::setControlKey(*entry, item.key);
    entry->signal_activate().connect([this, span, copies = item.copies, link] {
      if (!copies) {
        if (_onTap) _onTap(span);
        return;
      }
      Gtk::Clipboard::get()->set_text(span.copyText);
      if (_notice) {
        _notice(link ? std::string(tr("Đã sao chép liên kết")) : trf("Đã sao chép {text}", {{"text", span.copyText}}));
      }
    });
    _menu->append(*entry);
  }
  _menu->show_all();
  _menu->attach_to_widget(*this);
  _menu->popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
}

void RichTextView::setSelectable(bool selectable) {
  if (selectable == _selectable) return;
  _selectable = selectable;
  for (Gtk::Label* label : _labels) {
    // A range selected before stays no longer.
    if (!selectable) label->select_region(0, 0);
    label->set_selectable(selectable);
  }
  for (Gtk::Label* code : _codeLabels) code->set_selectable(selectable);
}

bool RichTextView::tapAt(size_t paragraph, int index) {
  // The same spans a click finds.
  const LiveRange* range = _rangeAt(paragraph, index);
  if (range == nullptr) return false;
  if (_onTap) _onTap(range->span);
  return true;
}

Gtk::Widget* RichTextView::_code(const CodeBlock& block) {
  const PlimoPalette& palette = PlimoPalette::current();
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, palette.codeBg,
                                            message_list::Corners{10, 10, 10, 10}, palette.line);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  header->set_margin_start(10);
  header->set_margin_end(6);
  header->set_margin_top(4);
  Gtk::Label* language = plainLabel(block.language.empty() ? std::string(tr("mã")) : block.language, palette.muted, 12);
  header->pack_start(*language, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button* copy = textButton(std::string(tr("Chép")), palette.tealText);
  toolkit::setControlKey(*copy, "code-copy");
  // "Đã chép" for 2 s after each copy; the timer belongs to this view and ends with it.
  _copyTimers.push_back(std::make_unique<async::Timer>(_clock));
  async::Timer* timer = _copyTimers.back().get();
  copy->signal_clicked().connect([copy, timer, code = block.code] {
    Gtk::Clipboard::get()->set_text(code);
    setTextButtonLabel(*copy, std::string(tr("Đã chép")));
    timer->start(async::Millis(2000), [copy] { setTextButtonLabel(*copy, std::string(tr("Chép"))); });
  });
  header->pack_end(*copy, Gtk::PACK_SHRINK);
  box->pack_start(*header, Gtk::PACK_SHRINK);

  auto* code = Gtk::make_managed<Gtk::Label>();
  code->set_text(block.code);
  PangoAttrList* mono = pango_attr_list_new();
  addAttribute(mono, pango_attr_family_new(kMonospace));
  addAttribute(mono, textSizeAttribute(kCodeSize));
  addAttribute(mono, pango_attr_line_height_new(1.4));
  addColour(mono, palette.codeText);
  gtk_label_set_attributes(code->gobj(), mono);
  pango_attr_list_unref(mono);
  code->set_selectable(_selectable);
  _codeLabels.push_back(code);
  code->set_xalign(0);
  code->set_margin_start(10);
  code->set_margin_end(10);
  code->set_margin_bottom(8);
  // Long lines scroll sideways rather than wrap.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller->set_propagate_natural_width(true);
  scroller->set_propagate_natural_height(true);
  scroller->add(*code);
  box->pack_start(*scroller, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace plimo::chat
