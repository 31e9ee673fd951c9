/*
 * Builds the title bar and the rows that settings pages are assembled from, all styled by one
 * sheet that the constructors register. The switch and the choice share one scheme: the value
 * given through setValue is kept apart from what the GTK control shows, a press goes to the action
 * as a request, and an idle callback then puts the control back to the kept value. A guard flag
 * separates changes made by the code from presses, as GTK signals both alike. The link row and the
 * bar hold no such value and just pass a click on.
 */
#include "app/screens/settings/settings_rows.h"

#include <glibmm/main.h>

#include <utility>

#include "app/appearance/text_size.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// Put together during static initialisation, so the cssFontSize results are fixed from then on.
// Switch and link rows share the settings-row class; the button.settings-row rules strip the
// button look from link rows and don't touch the switch row, which is a box.
const std::string kStyle =
    ".settings-heading { color: @plimo_teal_text; font-size: " + cssFontSize(12) + "; font-weight: 700; letter-spacing: 0.7px; }"
    ".settings-row { padding: 10px 16px; }"
    ".settings-row .plimo-icon { color: @plimo_muted; font-size: 22px; }"
    ".settings-row .settings-title { color: @plimo_text; font-size: " + cssFontSize(15) + "; }"
    ".settings-row .settings-subtitle { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }"
    ".settings-row:disabled .settings-title { color: @plimo_muted; }"
    "button.settings-row { border: none; border-radius: 0; background-image: none; background-color: transparent;"
    " box-shadow: none; }"
    "button.settings-row:hover { background-color: @plimo_selected; }"
    ".settings-bar { padding: 8px; border-bottom: 1px solid @plimo_line; }"
    ".settings-bar .settings-bar-title { color: @plimo_text; font-size: " + cssFontSize(19) + "; font-weight: 700; }"
    ".settings-bar button { color: @plimo_text; font-size: " + cssFontSize(22) + "; }"
    ".settings-row .settings-chevron { color: @plimo_muted; font-size: 22px; }"
    ".settings-choice button { background-image: none; background-color: @plimo_panel; color: @plimo_text;"
    " border: 1px solid @plimo_line; box-shadow: none; padding: 6px 10px; }"
    ".settings-choice button:checked { background-color: alpha(@plimo_teal, 0.22); color: @plimo_text;"
    " border-color: @plimo_teal; }";

void styleTexts(Gtk::Label& title, Gtk::Label& subtitle, const std::string& titleText, const std::string& subtitleText) {
  // Server and user text may reach these: plain text only.
  title.set_text(titleText);
  title.set_xalign(0);
  title.set_line_wrap(true);
  title.get_style_context()->add_class("settings-title");
  subtitle.set_text(subtitleText);
  subtitle.set_xalign(0);
  subtitle.set_line_wrap(true);
  // Breaks inside a word when needed, so a long unbroken text such as a link can't widen the row.
  subtitle.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  subtitle.get_style_context()->add_class("settings-subtitle");
  // The constructors end with show_all(), which would reveal an empty subtitle and leave a gap
  // under the title. With this flag set, the set_visible call alone decides.
  subtitle.set_no_show_all(true);
  subtitle.set_visible(!subtitleText.empty());
}

// The icon is a label whose text is the glyph's name, drawn through the plimo-icon class. An empty
// name hides it, and the no-show-all flag keeps it hidden through the row's show_all().
void styleIcon(Gtk::Label& icon, const std::string& name) {
  icon.set_text(name);
  icon.get_style_context()->add_class("plimo-icon");
  icon.set_valign(Gtk::ALIGN_CENTER);
  icon.set_no_show_all(true);
  icon.set_visible(!name.empty());
  // The glyph's name is not for reading aloud.
  icon.get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
}

}  // namespace

SettingsBar::SettingsBar(const std::string& title, const std::string& prefix, bool closeButton)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), _closeButton(closeButton) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("settings-bar");
  _button.set_label(closeButton ? "close" : "arrow_back");
  _button.get_style_context()->add_class("plimo-icon");
  _button.set_relief(Gtk::RELIEF_NONE);
  _nameButton();
  toolkit::setControlKey(_button, prefix + (closeButton ? "-close" : "-back"));
  _button.signal_clicked().connect([this] { popRouteOf(*this); });
  _title.set_text(title);
  _title.set_xalign(0);
  _title.set_margin_start(8);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.get_style_context()->add_class("settings-bar-title");
  _title.get_accessible()->set_role(Atk::ROLE_HEADING);
  if (!closeButton) pack_start(_button, Gtk::PACK_SHRINK);
  pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  if (closeButton) pack_end(_button, Gtk::PACK_SHRINK);
  show_all();
}

// The button's own label is a glyph name, so the words for people go into the tooltip and the
// accessible name. They are looked up on each call, which is how retitle picks up a changed
// language.
void SettingsBar::_nameButton() {
  const std::string label(tr(_closeButton ? "Đóng" : "Quay lại"));
  _button.set_tooltip_text(label);
  _button.get_accessible()->set_name(label);
}

void SettingsBar::retitle(const std::string& title) {
  _title.set_text(title);
  _nameButton();
}

void SettingsBar::popRouteOf(Gtk::Widget& widget) {
  toolkit::Route* route = toolkit::Route::of(widget);
  // pop() takes no route as argument, so the check that this route is the current one keeps a
  // click from closing another page that lies over it.
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  route->navigator()->pop();
}

SettingsHeading::SettingsHeading(const std::string& title) {
  toolkit::addScreenStyle(kStyle);
  // Uppercased as UTF-8 characters, not bytes, so accented letters change too: "Bảo mật" becomes
  // "BẢO MẬT".
  set_text(Glib::ustring(title).uppercase());
  set_xalign(0);
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(18);
  set_margin_bottom(6);
  get_style_context()->add_class("settings-heading");
  get_accessible()->set_role(Atk::ROLE_HEADING);
}

SettingsSwitch::SettingsSwitch(const std::string& key, const std::string& icon, const std::string& title,
                               const std::string& subtitle)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("settings-row");
  // The row gets a name of its own because the plain key belongs to the switch inside it, the part
  // a person acts on.
  set_name(key + "-row");
  styleIcon(_icon, icon);
  styleTexts(_title, _subtitle, title, subtitle);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_subtitle, Gtk::PACK_SHRINK);
  _switch.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_switch, key);
  _switch.get_accessible()->set_name(title);
  if (!subtitle.empty()) _switch.get_accessible()->set_description(subtitle);
  // The last argument connects the handler ahead of GTK's own one, so that returning true from
  // _stateSet can stop the default change of state.
  _switch.signal_state_set().connect(sigc::mem_fun(*this, &SettingsSwitch::_stateSet), false);
  pack_start(_icon, Gtk::PACK_SHRINK);
  pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_switch, Gtk::PACK_SHRINK);
  setAction({});
  show_all();
}

// The pending idle callback captures this row and must not run once the row is gone.
SettingsSwitch::~SettingsSwitch() { _restore.disconnect(); }

void SettingsSwitch::setValue(bool value) {
  _value = value;
  // A GTK switch has both a slider position and a state. After a press that _stateSet held back
  // they differ: with a kept value of false, the slider is on while the state is still off.
  // Comparing just one of them could skip the restore.
  if (_switch.get_active() == value && _switch.get_state() == value) return;
  // set_active emits state-set as a press does; the flag keeps _stateSet from sending this value
  // to the action.
  _applying = true;
  _switch.set_active(value);
  _switch.set_state(value);
  _applying = false;
}

void SettingsSwitch::setAction(std::function<void(bool)> action) {
  _action = std::move(action);
  set_sensitive(bool(_action));
}

bool SettingsSwitch::_stateSet(bool wanted) {
  if (_applying) return false;
  // A press that leads to the value already kept asks for nothing, but the restore below still
  // runs.
  if (_action && wanted != _value) _action(wanted);
  // The switch keeps showing the value it was given; it is put back once this signal is over, before
  // the next frame is drawn.
  _restore.disconnect();
  // The callback reads _value when it runs, so a setValue call made in the meantime wins over the
  // old value. Dropping the earlier connection first leaves at most one restore pending.
  _restore = Glib::signal_idle().connect(
      [this] {
        setValue(_value);
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
  return true;
}

SettingsLink::SettingsLink(const std::string& key, const std::string& icon, const std::string& title,
                           const std::string& subtitle, std::function<void()> onTap, const std::string& trailingIcon)
    : _onTap(std::move(onTap)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("settings-row");
  set_relief(Gtk::RELIEF_NONE);
  if (!key.empty()) toolkit::setControlKey(*this, key);
  get_accessible()->set_name(title);
  styleIcon(_icon, icon);
  styleTexts(_title, _subtitle, title, subtitle);
  if (!subtitle.empty()) get_accessible()->set_description(subtitle);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_subtitle, Gtk::PACK_SHRINK);
  _chevron.set_text(trailingIcon);
  _chevron.get_style_context()->add_class("plimo-icon");
  _chevron.get_style_context()->add_class("settings-chevron");
  _chevron.set_no_show_all(true);
  _chevron.set_visible(!trailingIcon.empty());
  _chevron.get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  _trailing.set_valign(Gtk::ALIGN_CENTER);
  _row.pack_start(_icon, Gtk::PACK_SHRINK);
  _row.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_trailing, Gtk::PACK_SHRINK);
  _row.pack_start(_chevron, Gtk::PACK_SHRINK);
  add(_row);
  show_all();
}

// An empty text hides the line, so the title stands alone in the row. Equal text returns early,
// which makes repeated refreshes cheap.
void SettingsLink::setSubtitle(const std::string& text) {
  if (_subtitle.get_text() == text) return;
  _subtitle.set_text(text);
  _subtitle.set_visible(!text.empty());
  // The button reads as its title; what the row says of its value is its description.
  get_accessible()->set_description(text);
}

void SettingsLink::setLeading(Gtk::Widget& leading) {
  // The icon is hidden, not removed, so icon() stays usable; its no-show-all flag keeps a later
  // show_all() from bringing it back beside the new widget.
  _icon.hide();
  _row.pack_start(leading, Gtk::PACK_SHRINK);
  _row.reorder_child(leading, 0);
  leading.show();
}

void SettingsLink::on_clicked() {
  // A row made with a null action ignores the click.
  if (_onTap) _onTap();
}

SettingsChoice::SettingsChoice(const std::string& key, const std::string& name, std::vector<Option> options,
                               std::function<void(const std::string&)> action)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _options(std::move(options)), _action(std::move(action)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("settings-choice");
  get_style_context()->add_class("linked");
  toolkit::setControlKey(*this, key);
  get_accessible()->set_role(Atk::ROLE_PANEL);
  get_accessible()->set_name(name);
  set_homogeneous(true);
  // Segment i belongs to option i. The toggled handlers, segment() and _show() all rely on the two
  // vectors keeping the same order and length.
  for (size_t i = 0; i < _options.size(); ++i) {
    Option& option = _options[i];
    auto segment = std::make_unique<Gtk::ToggleButton>(option.label);
    if (auto* label = dynamic_cast<Gtk::Label*>(segment->get_child())) label->set_ellipsize(Pango::ELLIPSIZE_END);
    // An option without a key of its own gets a joined one: control "set-language" with value "vi"
    // gives "set-language-vi".
    toolkit::setControlKey(*segment, option.key.empty() ? key + "-" + option.value : option.key);
    segment->get_accessible()->set_role(Atk::ROLE_RADIO_BUTTON);
    segment->signal_toggled().connect([this, i] { _toggled(i); });
    pack_start(*segment, Gtk::PACK_EXPAND_WIDGET);
    _segments.push_back(std::move(segment));
  }
  show_all();
}

SettingsChoice::~SettingsChoice() { _restore.disconnect(); }

Gtk::ToggleButton* SettingsChoice::segment(const std::string& value) {
  for (size_t i = 0; i < _options.size(); ++i) {
    if (_options[i].value == value) return _segments[i].get();
  }
  return nullptr;
}

// A value that matches no option leaves all segments unpressed.
void SettingsChoice::setValue(const std::string& value) {
  _value = value;
  _show();
}

void SettingsChoice::_show() {
  // set_active emits toggled for every segment it changes, and _toggled must not take those for
  // presses.
  _applying = true;
  for (size_t i = 0; i < _options.size(); ++i) _segments[i]->set_active(_options[i].value == _value);
  _applying = false;
}

void SettingsChoice::_toggled(size_t index) {
  if (_applying) return;
  const std::string wanted = _options[index].value;
  // Pressing the chosen segment switches it off in GTK; wanted then equals _value, so no request
  // goes out and the restore presses it again. Pressing another one leaves two pressed until the
  // restore runs.
  if (wanted != _value && _action) _action(wanted);
  // The segments show the given value again once this signal is over, before the next frame.
  _restore.disconnect();
  _restore = Glib::signal_idle().connect(
      [this] {
        _show();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

}  // namespace plimo
