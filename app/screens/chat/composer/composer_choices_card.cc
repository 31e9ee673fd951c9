/*
 * Lists picks as rows under a header with their count, and sends clicks back through two
 * callbacks. set() is the way in: it bounds the list's height and, when the rows differ from the
 * kept copy, rebuilds them all through _rowView(). A pick line that splits into head and label is
 * drawn by HeadedLineView, which fits its text during layout to the width it is given; other lines
 * are plain labels cut at the end. Clicks do not touch the rows here: a pick leaves the card when
 * the owner calls set() without it.
 */
#include "app/screens/chat/composer/composer_choices_card.h"

#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>

#include "app/appearance/text_size.h"
#include "app/composer/composer_choices.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

const std::string kStyle =
    ".choices-card-title { color: @plimo_teal_text; font-size: " + cssFontSize(13.5) + "; font-weight: 700; }"
    "button.choices-clear-all { color: @plimo_teal_text; font-size: " + cssFontSize(13.5) + "; font-weight: 600; min-height: 30px;"
    " padding: 0 10px; }"
    "button.choices-clear-all label { color: @plimo_teal_text; }"
    ".choices-row { min-height: 34px; }"
    ".choices-check { background-color: @plimo_teal; color: @plimo_on_fill; border-radius: 10px; font-size: 13px;"
    " min-width: 20px; min-height: 20px; }"
    ".choices-line, .choices-line label { color: @plimo_text; font-size: " + cssFontSize(14.5) + "; }"
    "button.choices-row-clear { min-width: 34px; min-height: 34px; padding: 0; }"
    "button.choices-row-clear .plimo-icon { color: @plimo_muted; font-size: 18px; }";

// A "«head» → label" line laid out so that the label keeps up to 60 % of the width (more when the
// head leaves room) and the head gives way, cut to whole characters with "…".
class HeadedLineView : public Gtk::Box {
 public:
  HeadedLineView(std::string head, std::string label)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _fullHead(std::move(head)), _fullLabel(std::move(label)) {
    for (Gtk::Label* part : {&_head, &_arrow, &_label}) {
      part->set_single_line_mode(true);
      part->set_xalign(0);
      pack_start(*part, Gtk::PACK_SHRINK);
    }
    _head.set_text(_fullHead);
    _arrow.set_text("» → ");
    _label.set_text(_fullLabel);
    _label.set_ellipsize(Pango::ELLIPSIZE_END);
    _head.set_ellipsize(Pango::ELLIPSIZE_END);
  }

 protected:
  // A new font (or font size) measures differently: the head is fitted again at the next layout.
  void on_style_updated() override {
    Gtk::Box::on_style_updated();
    // -1 matches no real width, so the next layout measures again even when the width is the same.
    _fittedWidth = -1;
    queue_resize();
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    const int width = allocation.get_width();
    // Setting text asks for another resize, so the fit is made once per width; without this check
    // one layout could set off the next. Widths of 1 or less leave the text as it is.
    if (width != _fittedWidth && width > 1) {
      _fittedWidth = width;
      auto measure = [this](std::string_view text) {
        Glib::RefPtr<Pango::Layout> layout = _label.create_pango_layout(Glib::ustring(std::string(text)));
        int w = 0;
        int h = 0;
        layout->get_pixel_size(w, h);
        return static_cast<double>(w);
      };
      // Starts from the full texts, not the shown ones, so a head cut at a narrow width gets its
      // characters back when the row widens.
      const composer::HeadedFit fit = composer::fitHeadedLine(_fullHead, _fullLabel, width, measure);
      _head.set_text(fit.head);
      _labelLimit = fit.labelLimit;
    }
    // The box lays its parts out first (and sizes its own node); then they are placed by the rule: the
    // head and the arrow at their natural widths, the label in what is left, at most its limit.
    Gtk::Box::on_size_allocate(allocation);
    int x = allocation.get_x();
    const int right = allocation.get_x() + width;
    for (Gtk::Label* part : {&_head, &_arrow, &_label}) {
      int minimum = 0;
      int natural = 0;
      part->get_preferred_width(minimum, natural);
      // Each part takes its natural width until the row runs out, and max(0, ...) keeps a width
      // from going negative. In 200 pixels with naturals of 50, 20 and 150 and a limit of 120, the
      // head ends at 50, the arrow at 70, and the label gets min(150, 130) = 130, then 120 by its
      // limit.
      int w = std::min(natural, std::max(0, right - x));
      if (part == &_label && _labelLimit > 0) w = std::min(w, _labelLimit);
      Gtk::Allocation child(x, allocation.get_y(), w, allocation.get_height());
      part->size_allocate(child);
      x += w;
    }
  }

 private:
  std::string _fullHead;
  std::string _fullLabel;
  Gtk::Label _head;
  Gtk::Label _arrow;
  Gtk::Label _label;
  int _fittedWidth = -1;
  int _labelLimit = 0;
};

}  // namespace

ComposerChoicesCard::ComposerChoicesCard(std::function<void(int64_t)> onUnpick, std::function<void()> onClearAll)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 13), _onUnpick(std::move(onUnpick)), _onClearAll(std::move(onClearAll)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("composer-card");
  toolkit::setControlKey(*this, "choices-card");
  _accent.get_style_context()->add_class("composer-card-accent");
  _accent.set_size_request(3, -1);
  pack_start(_accent, Gtk::PACK_SHRINK);

  toolkit::setControlKey(_title, "choices-card-title");
  _title.get_style_context()->add_class("choices-card-title");
  _title.set_xalign(0);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_single_line_mode(true);
  _header.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  const std::string clearAll(tr("Bỏ hết"));
  toolkit::setControlKey(_clearAll, "choices-clear-all");
  _clearAll.set_label(clearAll);
  _clearAll.get_accessible()->set_name(clearAll);
  _clearAll.get_style_context()->add_class("chat-flat");
  _clearAll.get_style_context()->add_class("choices-clear-all");
  _clearAll.signal_clicked().connect([this] {
    if (_onClearAll) _onClearAll();
  });
  _header.pack_end(_clearAll, Gtk::PACK_SHRINK);
  _column.pack_start(_header, Gtk::PACK_SHRINK);

  // No sideways scrolling, so long lines are cut to the card's width instead of widening the list;
  // the height follows the rows up to the maximum that set() gives.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_propagate_natural_height(true);
  _scroll.set_shadow_type(Gtk::SHADOW_NONE);
  _scroll.add(_list);
  _column.pack_start(_scroll, Gtk::PACK_SHRINK);
  pack_start(_column, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

void ComposerChoicesCard::set(std::vector<Row> rows, double roomHeight) {
  // Comes before the early return because the room can change while the picks stay the same.
  _scroll.set_max_content_height(composer::choicesListLimit(roomHeight));
  // Equal rows keep their widgets, so keyboard focus and scroll position in the list survive a
  // repeated call.
  if (rows == _rows) return;
  _rows = std::move(rows);
  _title.set_text(trf("Đã chọn {n} phương án", {{"n", static_cast<int64_t>(_rows.size())}}));
  get_accessible()->set_name(_title.get_text());
  toolkit::dropChildren(_list);
  for (const Row& row : _rows) {
    Gtk::Widget* view = _rowView(row);
    // The constructor's show_all() ran before these rows existed, so each is shown as it is built.
    view->show_all();
    _list.pack_start(*view, Gtk::PACK_SHRINK);
  }
}

// The box is managed: the container it is packed into owns it, so the caller must pack it. Its
// clear button captures `this`, which holds as long as the row stays inside the card.
Gtk::Widget* ComposerChoicesCard::_rowView(const Row& row) {
  const std::string id = std::to_string(row.messageId);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 9);
  toolkit::setControlKey(*box, "choices-row-" + id);
  box->get_style_context()->add_class("choices-row");
  box->get_accessible()->set_name(row.line);

  auto* check = Gtk::make_managed<Gtk::Label>("✓");
  check->get_style_context()->add_class("choices-check");
  check->set_valign(Gtk::ALIGN_CENTER);
  check->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  box->pack_start(*check, Gtk::PACK_SHRINK);

  Gtk::Widget* line = nullptr;
  // An empty result means the line has no head and label to weigh against each other, so it is cut
  // at its end like ordinary text.
  if (auto headed = composer::splitPickLine(row.line)) {
    line = Gtk::make_managed<HeadedLineView>(composer::oneLine(headed->first), composer::oneLine(headed->second));
  } else {
    auto* label = Gtk::make_managed<Gtk::Label>(composer::oneLine(row.line));
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    line = label;
  }
  line->get_style_context()->add_class("choices-line");
  line->get_accessible()->set_name(row.line);
  line->set_valign(Gtk::ALIGN_CENTER);
  box->pack_start(*line, Gtk::PACK_EXPAND_WIDGET);

  const std::string unpick(tr("Bỏ chọn"));
  auto* clear = chatCloseButton("choices-row-clear-" + id, unpick);
  clear->get_style_context()->add_class("choices-row-clear");
  clear->set_valign(Gtk::ALIGN_CENTER);
  // Copied, because `row` refers into _rows, which the next set() with other rows replaces.
  const int64_t messageId = row.messageId;
  clear->signal_clicked().connect([this, messageId] {
    if (_onUnpick) _onUnpick(messageId);
  });
  box->pack_end(*clear, Gtk::PACK_SHRINK);
  return box;
}

}  // namespace plimo::chat
