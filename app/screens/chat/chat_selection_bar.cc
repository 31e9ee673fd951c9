/*
 * Builds the three widgets shown while messages are being selected and keeps each in step with the
 * selection by its own route. The bar holds no link to the selection: its owner pushes a whole
 * Inputs value through set(), and a click runs the matching callback from Actions. The header and
 * the check marks instead subscribe to the selection's change signal and read the selection again
 * when it fires. Both hold it by reference and drop the subscription in their destructors, so the
 * selection has to outlive them.
 */
#include "app/screens/chat/chat_selection_bar.h"

#include <numbers>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/text_size.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

// One sheet serves both the bar and the header, so each constructor adds it. The # selectors use
// the same words as the control keys set below; a key that is renamed has to change here too.
const std::string kStyle =
    "#selection-bar { background-color: @plimo_panel; border-top: 1px solid @plimo_line; padding: 4px 8px; }"
    "#selection-bar button { min-width: 48px; min-height: 48px; padding: 0 16px; background-image: none;"
    " background-color: transparent; border: none; box-shadow: none; }"
    "#selection-copy, #selection-forward { color: @plimo_teal_text; }"
    "#selection-delete { color: @plimo_rose; }"
    "#selection-bar button:disabled { color: @plimo_muted; }"
    "#selection-bar .selection-shortcut { color: @plimo_muted; font-size: " + cssFontSize(12) + "; }"
    "#selection-header { background-color: @plimo_panel; min-height: 56px; padding: 0 8px; }"
    "#selection-exit { min-width: 48px; min-height: 48px; }"
    "#selection-count { color: @plimo_text; font-size: " + cssFontSize(17) + "; font-weight: 700; }"
    ".selection-hint { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; margin-right: 20px; }";

}  // namespace

// ---- The bar --------------------------------------------------------------------------------------------

SelectionBar::SelectionBar(Actions actions) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _actions(std::move(actions)) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "selection-bar");
  get_accessible()->set_role(Atk::ROLE_TOOL_BAR);
  _row.pack_start(_button(_copy, "selection-copy", "edit-copy-symbolic", std::string(tr("Sao chép")), "Ctrl+C"),
                  Gtk::PACK_SHRINK);
  _row.pack_start(_button(_forward, "selection-forward", "mail-forward-symbolic", std::string(tr("Chuyển tiếp")), ""),
                  Gtk::PACK_SHRINK);
  _busy.set_size_request(18, 18);
  // Keeps the show_all() at the end of the constructor from revealing the spinner; only set()
  // decides when it shows. The forward button is held back the same way.
  _busy.set_no_show_all(true);
  // Children packed from the end run inwards, so the delete area takes the outer edge and the
  // spinner appears just before it.
  _row.pack_end(_deleteTip, Gtk::PACK_SHRINK);
  _row.pack_end(_busy, Gtk::PACK_SHRINK);
  _deleteTip.pack_start(_button(_delete, "selection-delete", "user-trash-symbolic", std::string(tr("Xoá")), "Del"));
  _forward.set_no_show_all(true);
  _copy.signal_clicked().connect([this] {
    if (_actions.copy) _actions.copy();
  });
  _forward.signal_clicked().connect([this] {
    if (_actions.forward) _actions.forward();
  });
  _delete.signal_clicked().connect([this] {
    // Asks the latest inputs again at the click, so a blocked delete does not run even when the
    // click is emitted from code rather than by the pointer.
    if (_actions.remove && !_in.deleteBlocked) _actions.remove();
  });
  pack_start(_row, Gtk::PACK_SHRINK);
  show_all();
  set(Inputs{});
}

// Fills a button the bar already owns and hands the same one back, so that a call can stand inside
// pack_start(). `shortcut` must not be null; an empty one leaves the shortcut label out.
Gtk::Button& SelectionBar::_button(Gtk::Button& button, const char* key, const char* icon, const std::string& label,
                                   const char* shortcut) {
  toolkit::setControlKey(button, key);
  button.get_accessible()->set_name(label);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  image->set_pixel_size(22);
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  face->pack_start(*image, Gtk::PACK_SHRINK);
  face->pack_start(*text, Gtk::PACK_SHRINK);
  if (*shortcut != '\0') {
    auto* keys = Gtk::make_managed<Gtk::Label>(shortcut);
    keys->get_style_context()->add_class("selection-shortcut");
    keys->set_margin_start(2);
    face->pack_start(*keys, Gtk::PACK_SHRINK);
  }
  button.add(*face);
  // Shown here: the forward button keeps show_all() of its parents away from its face.
  face->show_all();
  button.set_relief(Gtk::RELIEF_NONE);
  return button;
}

void SelectionBar::set(const Inputs& inputs) {
  // Compares with _shown, not _in: _shown is empty until the first call, so the constructor's call
  // with default inputs still goes through and puts the buttons in their starting state.
  if (_shown && *_shown == inputs) return;
  _in = inputs;
  // With two messages selected, canForward true and forwardReady false, copy is enabled while
  // forward is visible but greyed out. Once busy is set, all three are disabled whatever the
  // count. A callback that was not supplied also leaves its button disabled.
  const bool usable = !inputs.busy && inputs.count > 0;
  _copy.set_sensitive(usable && bool(_actions.copy));
  _forward.set_visible(inputs.canForward);
  _forward.set_sensitive(usable && inputs.canForward && inputs.forwardReady && bool(_actions.forward));
  _delete.set_sensitive(usable && !inputs.deleteBlocked && bool(_actions.remove));
  // The reason shows on the whole delete area, the disabled button included.
  _deleteTip.set_tooltip_text(inputs.deleteBlocked.value_or(""));
  _delete.get_accessible()->set_description(inputs.deleteBlocked.value_or(""));
  _busy.set_visible(inputs.busy);
  if (inputs.busy) {
    _busy.start();
  } else {
    _busy.stop();
  }
  _shown = inputs;
}

// ---- The header ------------------------------------------------------------------------------------------

SelectionHeader::SelectionHeader(selection::MessageSelection& selection, std::function<void()> onExit)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), _selection(selection) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "selection-header");
  _exit.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  _exit.set_relief(Gtk::RELIEF_NONE);
  const std::string tip = std::string(tr("Thoát chọn")) + " (Back / Esc)";
  _exit.set_tooltip_text(tip);
  _exit.get_accessible()->set_name(std::string(tr("Thoát chọn")));
  toolkit::setControlKey(_exit, "selection-exit");
  _exit.set_valign(Gtk::ALIGN_CENTER);
  _exit.signal_clicked().connect([exit = std::move(onExit)] {
    if (exit) exit();
  });
  toolkit::setControlKey(_text, "selection-count");
  _text.set_xalign(0);
  _text.set_ellipsize(Pango::ELLIPSIZE_END);
  _hint.set_text(std::string(tr("Shift + bấm để chọn cả đoạn · Esc để thoát")));
  _hint.get_style_context()->add_class("selection-hint");
  _hint.set_ellipsize(Pango::ELLIPSIZE_END);
  // The hint stays hidden after show_all() until setShowHint() turns it on.
  _hint.set_no_show_all(true);
  pack_start(_exit, Gtk::PACK_SHRINK);
  pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_hint, Gtk::PACK_SHRINK);
  set_size_request(-1, 56);
  _changed = _selection.changed().connect([this](const selection::SelectionChange&) { _count(); });
  // The signal reports only later changes, so a header built over an existing selection needs this
  // first count.
  _count();
  show_all();
}

// The handler is a lambda holding `this`, which sigc++ cannot disconnect by itself; left
// connected, the next change would call into a destroyed header.
SelectionHeader::~SelectionHeader() { _changed.disconnect(); }

// Takes the total from the selection rather than adding up changes, so an extra call does no harm.
void SelectionHeader::_count() { _text.set_text(trf("Đã chọn {n}", {{"n", _selection.count()}})); }

// ---- The mark ----------------------------------------------------------------------------------------------

SelectMark::SelectMark(int64_t messageId, selection::MessageSelection& selection)
    : _id(messageId), _selection(selection) {
  set_size_request(22, 22);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*this, "select-mark-" + std::to_string(messageId));
  get_accessible()->set_role(Atk::ROLE_CHECK_BOX);
  _listening = _selection.changed().connect(sigc::mem_fun(*this, &SelectMark::_changed));
  // A mark may be built for a message that is already selected, so its state is announced without
  // waiting for a change.
  _tellAccessibility();
}

SelectMark::~SelectMark() { _listening.disconnect(); }

void SelectMark::_changed(const selection::SelectionChange& change) {
  // A mark for message 7 ignores a change that adds only 5 and 6: no repaint is counted or queued.
  if (!change.added.contains(_id) && !change.removed.contains(_id)) return;
  ++_repaints;
  _tellAccessibility();
  queue_draw();
}

// Reads selected() afresh instead of taking the change as an argument, so it relies on the
// selection holding its new state before it signals.
void SelectMark::_tellAccessibility() {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_notify_state_change(accessible, ATK_STATE_CHECKED, selected());
  get_accessible()->set_name(std::string(selected() ? tr("Đã chọn") : tr("Chọn")));
}

bool SelectMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  const double size = 22;
  // Centres the 22-pixel mark in whatever space was allocated: a width of 34 gives x = 6.
  const double x = (get_allocated_width() - size) / 2;
  const double y = (get_allocated_height() - size) / 2;
  auto colour = [&](Argb argb) {
    const Rgba c = toRgba(argb);
    cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
  };
  if (selected()) {
    colour(palette.teal);
    cr->arc(x + size / 2, y + size / 2, size / 2, 0, 2 * std::numbers::pi);
    cr->fill();
    // The check, 18 across, in the colour on the accent.
    colour(palette.onTealFill);
    cr->set_line_width(2.2);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->move_to(x + 6, y + 11.5);
    cr->line_to(x + 9.5, y + 15);
    cr->line_to(x + 16, y + 7.5);
    cr->stroke();
  } else {
    colour(palette.muted);
    cr->set_line_width(2);
    cr->arc(x + size / 2, y + size / 2, size / 2 - 1, 0, 2 * std::numbers::pi);
    cr->stroke();
  }
  return true;
}

}  // namespace plimo::chat
