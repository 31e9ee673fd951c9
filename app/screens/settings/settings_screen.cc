/*
 * Builds and keeps current the scrolling settings page, which opens as a page or as a panel.
 * State, theme and tray notifications lead to _changed, which compares a fresh Shape with the one
 * last built: a difference rebuilds the rows through _build, and _refresh then puts the current
 * values into them. A flipped switch or a pressed segment does not move by itself; it sends a save
 * to the state, and the new value comes back through _refresh. Raw row pointers hold only until
 * the next _build, and later work that needs the page checks _alive or a WidgetWatch first.
 */
#include "app/state/account/account_prefs.h"
#include "app/screens/settings/settings_screen.h"

#include "app/screens/chat/rows/saved_text.h"

#include <cmath>

#include "app/appearance/text_size.h"
#include "app/screens/search/share_link_sheet.h"
#include "app/selection/share_actions.h"
#include "app/screens/settings/shared_links_screen.h"
#include "app/state/chats/chats_state.h"
#include "app/state/people/people_state.h"
#include "app/state/quick/quick_state.h"
#include "app/state/search/share_links_state.h"

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <exception>
#include <utility>

#include "app/controls/about_dialog.h"
#include "app/controls/copyable_id.h"
#include "app/controls/password_dialog.h"
#include "app/controls/silence_slider.h"
#include "app/controls/theme_css.h"
#include "app/controls/time_chip.h"
#include "app/controls/top_notice.h"
#include "app/controls/wallpaper.h"
#include "app/controls/widget_watch.h"
#include "app/desktop/open_link.h"
#include "app/kit/log.h"
#include "app/kit/machine_number.h"
#include "app/localisation/localisation.h"
#include "app/screens/people/my_qr_screen.h"
#include "app/screens/privacy/privacy_screen.h"
#include "app/screens/report/blocked_screen.h"
#include "app/screens/report/report_flow.h"
#include "app/screens/settings/appearance_section.h"
#include "app/screens/voice/audio_devices_section.h"
#include "app/screens/settings/open_avatar_editor.h"
#include "app/screens/settings/quick_row.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/settings/tray_options.h"
#include "app/screens/settings/voice_picker_screen.h"
#include "app/screens/storage/storage_settings_section.h"
#include "app/screens/wallpaper/wallpaper_screen.h"
#include "app/state/sections/home_sections.h"
#include "app/state/update/update_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/voice/voice_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The rules are scoped by the page's widget name, which the constructor sets, so they do not leak
// into other screens. The ids of the night chips must stay equal to the keys _build gives them, or
// the chips fall back to the plain button look.
const std::string kStyle =
    "#settings-screen { background-color: @plimo_ink; }"
    "#settings-screen .settings-card { background-color: @plimo_panel; border: 1px solid @plimo_line;"
    " border-radius: 16px; padding: 14px; }"
    "#settings-screen .settings-card-name { color: @plimo_text; font-size: " + cssFontSize(18) + "; font-weight: 700; }"
    "#settings-screen .settings-card-handle { color: @plimo_teal_text; }"
    "#settings-screen .settings-about-text { color: @plimo_text; }"
    "#settings-screen .settings-about-hint { color: @plimo_muted; }"
    "#settings-screen .settings-dash { color: @plimo_muted; }"
    "#settings-screen #set-night-start, #settings-screen #set-night-end { background-image: none;"
    " background-color: @plimo_panel_high; color: @plimo_text; border: 1px solid @plimo_line; border-radius: 10px;"
    " box-shadow: none; text-shadow: none; padding: 4px 12px; font-weight: 600; }"
    "#settings-screen #set-night-start label, #settings-screen #set-night-end label { color: @plimo_text; }"
    "#settings-screen .settings-version { color: @plimo_muted; }"
    "#settings-screen .settings-saved-mark { background-color: @plimo_teal_fill; color: @plimo_on_teal_fill;"
    " border-radius: 20px; }"
    "#settings-screen .settings-danger, #settings-screen .settings-danger .plimo-icon { color: @plimo_danger; }";

// The version row's trailing text: the release, or "—" when there is none.
std::string shownRelease() {
  const std::string release = UpdateState::releaseName();
  return release.empty() ? "—" : release;
}

// A dot in the wallpaper's base colour with a thin outline, as the wallpaper row's trailing mark.
class WallpaperDot : public Gtk::DrawingArea {
 public:
  explicit WallpaperDot(ThemeController& themes) : _themes(themes) {
    set_size_request(22, 22);
    set_valign(Gtk::ALIGN_CENTER);
  }
  void setWallpaper(const std::string& name) {
    _name = name;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double side = std::min(get_allocated_width(), get_allocated_height());
    cr->arc(side / 2, side / 2, side / 2 - 0.5, 0, 2 * M_PI);
    // Both colours are looked up at each draw, so a plain redraw is enough after a theme change.
    // fill_preserve keeps the circle's path for the stroke that follows.
    setSourceColour(cr, wallpaperFor(_name).base());
    cr->fill_preserve();
    setSourceColour(cr, _themes.palette().line);
    cr->set_line_width(1);
    cr->stroke();
    return true;
  }

 private:
  ThemeController& _themes;
  std::string _name;
};

}  // namespace

namespace {
// The most recently constructed page until it is destroyed, not owned here. It lets seekWhenShown
// reach an open page without a pointer to it.
SettingsScreen* gShownPage = nullptr;
// The row key asked for while no page was open; "" when nothing waits. The next page to be
// constructed takes it.
std::string gPendingSeek;

// The first widget under `root` (itself included) whose control key is `key`, or null.
Gtk::Widget* keyedIn(Gtk::Widget& root, const std::string& key) {
  // A widget's own key is compared before its children's, and children are searched depth first,
  // so an outer widget wins over an inner one with the same key and an earlier row over a later
  // one.
  if (toolkit::controlKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = keyedIn(*child, key)) return found;
    }
  }
  return nullptr;
}
}  // namespace

// Names a reading rate as a segment's value. A whole rate is written with one decimal and others
// in their shortest form, so 1 becomes "1.0" and 1.25 stays "1.25". Options, stored value and
// pressed segment all go through this function, which is what makes their strings comparable.
std::string rateKey(double rate) {
  return rate == std::floor(rate) ? kit::fixedNumber(rate, 1) : kit::shortestNumber(rate);
}

// The order matters at the end: _changed makes the first rows, and only then can a waiting seek
// find one. The state, themes and avatar sources are used for the page's whole life and must
// outlive it.
SettingsScreen::SettingsScreen(AppState& state, ThemeController& themes, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _state(state),
      _themes(themes),
      _in(inputs),
      _bar(std::string(tr("Cài đặt")), "settings", inputs.asPanel) {
  toolkit::addScreenStyle(kStyle);
  set_name("settings-screen");
  get_accessible()->set_name(std::string(tr("Cài đặt")));

  pack_start(_bar, Gtk::PACK_SHRINK);

  // The list never scrolls sideways, so long texts have to wrap or be cut with an ellipsis inside
  // their rows.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _list.set_margin_bottom(24);
  _scroll.add(_list);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // One handler serves all the sources, since it reads again whatever the page shows and does not
  // care who called. A row that shows a further area of the state needs that area watched here
  // too, or it goes stale.
  auto changed = [this] { _changed(); };
  _stateChanged.watch(_state.coreChanges(), changed);
  _stateChanged.watch(_state.accountPrefs().changes(), changed);
  _stateChanged.watch(_state.shares(), changed);
  _stateChanged.watch(_state.quick().changes(), changed);
  _stateChanged.watch(_state.themeSync().changes(), changed);
  _stateChanged.watch(_state.playback().changes(), changed);
  _stateChanged.watch(_state.people().changes(), changed);
  // Tracked: both connections end with the page.
  _themes.signalChanged().connect(sigc::mem_fun(*this, &SettingsScreen::_changed));
  // The tray can come or go while the page is open; Shape::tray then differs, and the rebuild adds
  // or drops the tray's section.
  runningTrayChanged(_state).connect(sigc::mem_fun(*this, &SettingsScreen::_changed));
  _changed();
  gShownPage = this;
  // std::exchange empties the stored key while handing it over, so a page opened later does not
  // jump to the same row again.
  if (!gPendingSeek.empty()) seek(std::exchange(gPendingSeek, {}));
}

// Notifications are stopped first, so none can reach a page that is half gone. Resetting _alive
// makes the weak pointers held by idles, coroutines and sheet callbacks expire.
SettingsScreen::~SettingsScreen() {
  _stateChanged.stop();
  _alive.reset();
  _seekLayout.disconnect();
  _holdLayout.disconnect();
  // A newer page may already have registered itself, and its entry must survive the end of this
  // one.
  if (gShownPage == this) gShownPage = nullptr;
}

// Scrolls to the row with this key, now if a page is open, else when the next one is constructed.
// Only one key is remembered: a second call before a page opens replaces the first.
void SettingsScreen::seekWhenShown(std::string key) {
  if (gShownPage != nullptr) {
    gShownPage->seek(std::move(key));
  } else {
    gPendingSeek = std::move(key);
  }
}

// Starts a new search and drops an unfinished earlier one. If the key belongs to a row that is not
// built, such as a voice row for an account without that feature, the attempt is repeated after
// each layout until the row appears, another seek replaces it or the page goes.
void SettingsScreen::seek(std::string key) {
  _seekKey = std::move(key);
  _seekLayout.disconnect();
  if (_trySeek()) return;
  // Not laid out yet: again after each layout of the list until the row has its place.
  _seekLayout = _list.signal_size_allocate().connect([this](Gtk::Allocation&) {
    // The idle cannot be cancelled with the layout connection and may run after the page is gone,
    // hence the weak pointer. Several layouts can queue several idles: the first that succeeds
    // clears _seekKey, and the rest then do nothing.
    std::weak_ptr<char> alive = _alive;
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired() && !_seekKey.empty() && _trySeek()) _seekLayout.disconnect();
    });
  });
}

// Returns false, leaving _seekKey in place for another try, while the row is missing, unmapped or
// without a position. On success it scrolls and clears the key.
bool SettingsScreen::_trySeek() {
  Gtk::Widget* found = keyedIn(_list, _seekKey);
  // GTK reports a height of 1 for a widget that has not been laid out yet, so such a list has no
  // usable positions.
  if (found == nullptr || !found->get_mapped() || _list.get_allocated_height() <= 1) return false;
  int x = 0, y = 0;
  if (!found->translate_coordinates(_list, 0, 0, x, y)) return false;
  Glib::RefPtr<Gtk::Adjustment> scroll = _scroll.get_vadjustment();
  // The row goes to the top of the view unless the list ends first: with a row at 1500, an upper
  // bound of 1800 and a view of 600, last is 1200 and the page stops there. std::max keeps the
  // bounds in order, as std::clamp requires.
  const double last = std::max(scroll->get_lower(), scroll->get_upper() - scroll->get_page_size());
  scroll->set_value(std::clamp<double>(y, scroll->get_lower(), last));
  _seekKey.clear();
  return true;
}

// Collects what decides which rows exist and which texts are fixed when they are built. A value
// that _refresh can put into an existing row does not belong here, because a difference in the
// Shape costs a full rebuild. Signed out, the account fields keep their defaults.
SettingsScreen::Shape SettingsScreen::_shapeNow() const {
  Shape shape;
  if (const Account* user = _state.user()) {
    shape.signedIn = true;
    // The id is part of the shape because the avatar and the copyable id receive it only when they
    // are built; another account therefore needs new rows.
    shape.account = user->id;
    shape.peopleChat = user->features.peopleChat;
    shape.tts = user->features.tts;
    shape.stt = user->features.stt;
    shape.voiceChat = user->features.voiceChat;
    // The username decides whether the QR row exists and is written into its link, so a changed
    // name must rebuild that row.
    shape.username = user->username;
    shape.shareLinks = _state.shares().enabled();
    shape.quick = _state.quick().quickSwitchShown();
  }
  shape.tray = runningTray(_state) != nullptr;
  shape.language = std::string(currentLanguage());
  return shape;
}

// Runs from the state's and the theme's notifications: nothing may unwind through it.
void SettingsScreen::_changed() {
  ++_wakes;
  try {
    // On the first call _shape is still empty and therefore differs, so the constructor's call
    // builds the rows by the same path as later changes.
    const Shape now = _shapeNow();
    if (_shape != now) {
      // The bar's title and the page's accessible name stand outside the rebuilt list, so a new
      // language has to be put into them separately. On the first build they are already in the
      // current language.
      const bool relabel = _shape && _shape->language != now.language;
      // Focus and scroll position are read before _build, which destroys the focused control and
      // empties the list.
      const std::string focused = _focusedKey();
      const double scrolled = _scroll.get_vadjustment()->get_value();
      // Must be stored before _build, which reads *_shape to choose its rows.
      _shape = now;
      if (relabel) {
        const std::string title(tr("Cài đặt"));
        _bar.retitle(title);
        get_accessible()->set_name(title);
      }
      _build();
      _refresh();
      // The rows are new: the page stays where it stood, and the control that had the focus (the
      // language just chosen) has it again.
      _holdScroll(scrolled);
      _refocus(focused);
      return;
    }
    _refresh();
  } catch (const std::exception& e) {
    logError("settings", e);
  }
}

// The key of the control in the list that has the window's focus, or of the nearest keyed widget
// around it; "" when the focus is elsewhere.
std::string SettingsScreen::_focusedKey() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  if (focus == nullptr || !focus->is_ancestor(_list)) return {};
  // The walk goes outwards from the focused widget and stops below the list, so the innermost key
  // wins. A control without a key of its own is remembered by the keyed row around it.
  for (Gtk::Widget* at = focus; at != nullptr && at != &_list; at = at->get_parent()) {
    if (std::string key = toolkit::controlKey(*at); !key.empty()) return key;
  }
  return {};
}

// Puts the scroll position back after a rebuild, once. A page that stood at its top has nothing to
// restore, but an earlier hold still waiting is dropped in that case too.
void SettingsScreen::_holdScroll(double value) {
  _holdLayout.disconnect();
  if (value <= 0) return;
  // At the list's next layout, when its new height is known, before that frame is drawn.
  _holdLayout = _list.signal_size_allocate().connect([this, value](Gtk::Allocation&) {
    Glib::RefPtr<Gtk::Adjustment> scroll = _scroll.get_vadjustment();
    // The new list may be shorter than the old one: a held position of 900 in a list now 1200 high
    // with a view of 600 is brought down to 600.
    const double last = std::max(scroll->get_lower(), scroll->get_upper() - scroll->get_page_size());
    scroll->set_value(std::clamp(value, scroll->get_lower(), last));
    _holdLayout.disconnect();
  });
}

// Gives the focus to the new control with the old one's key. If its row no longer exists, or the
// keyed widget cannot take the focus, the focus is left alone.
void SettingsScreen::_refocus(const std::string& key) {
  if (key.empty()) return;
  if (Gtk::Widget* found = keyedIn(_list, key); found != nullptr && found->get_can_focus()) found->grab_focus();
}

// Shows the row itself and not its children, so rows put together by hand in _build have to show
// their own contents.
void SettingsScreen::_add(Gtk::Widget& row) {
  row.show();
  _list.pack_start(row, Gtk::PACK_SHRINK);
}

// Makes a row, keeps it in _rows and appends it to the list, so the order of the calls in _build
// is the order on screen. The returned reference holds until the next _build destroys the row.
template <class W, class... Args>
W& SettingsScreen::_make(Args&&... args) {
  auto made = std::make_unique<W>(std::forward<Args>(args)...);
  W& raw = *made;
  _rows.push_back(std::move(made));
  _add(raw);
  return raw;
}

void SettingsScreen::_heading(const std::string& title) { _make<SettingsHeading>(title); }

SettingsSwitch& SettingsScreen::_switch(const std::string& key, const std::string& icon, const std::string& title,
                                        const std::string& subtitle) {
  return _make<SettingsSwitch>(key, icon, title, subtitle);
}

// Sends one account setting as an object with a single key, so settings the person did not touch
// are not part of the request. The row is not changed here.
void SettingsScreen::_saveSetting(const std::string& key, Json value) {
  async::spawn(_state.accountPrefs().saveSettings(Json{{key, std::move(value)}}), "settings");
}

// The counterpart of _saveSetting for the voice settings, which go through their own call.
void SettingsScreen::_saveVoice(const std::string& key, Json value) {
  async::spawn(_state.accountPrefs().saveVoiceSettings(Json{{key, std::move(value)}}), "settings");
}

// Makes all rows anew from *_shape, mostly without their current values; _refresh has to follow.
// Rows that depend on a feature leave their pointer null when they are not made.
void SettingsScreen::_build() {
  // Rows are taken out of the list before _rows destroys them. The pointers below lead into those
  // rows, so each has to be reset here: one left out would still pass _refresh's null test and be
  // used after its row is gone. A new row pointer needs its reset here as well.
  for (auto& row : _rows) _list.remove(*row);
  _rows.clear();
  _avatar = nullptr;
  _name = _username = _version = nullptr;
  _idSlot = nullptr;
  _copyId = nullptr;
  _about = _saved = _wallpaper = _blocked = nullptr;
  _notifications = _sound = _previews = _peopleNotifications = _enter = _autoText = _autoread = _hold = nullptr;
  _bargeIn = nullptr;
  _nightStart = _nightEnd = nullptr;
  _wallpaperDot = nullptr;
  _sharedLinks = nullptr;
  _sharedLinksDot = nullptr;
  _rate = _language = nullptr;
  _voice = nullptr;
  _silence = nullptr;
  _appearance = nullptr;
  const Shape& shape = *_shape;
  const Account* user = _state.user();

  // The account card: the whole card widens the id's hit target.
  {
    // The region is the row and the card its only child, so a press beside the short id text can
    // still count for the id.
    auto& region = _make<CopyableIdHitRegion>();
    region.set_margin_start(12);
    region.set_margin_end(12);
    region.set_margin_top(12);
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    card->get_style_context()->add_class("settings-card");
    card->set_name("settings-account");
    Avatar::Inputs face;
    // Without an account the card is still built, with id 0 and empty texts.
    face.id = user != nullptr ? user->id : 0;
    face.name = user != nullptr ? user->name : "";
    face.avatar = user != nullptr ? user->avatar : "";
    face.size = 64;
    Gtk::Widget* holder = nullptr;
    if (user != nullptr) {
      // Signed in, the avatar is the editor's button.
      auto* editable = Gtk::manage(new EditableAvatar(_in.avatars, face, [this] { _editAvatar(); }));
      _avatar = &editable->avatar();
      holder = editable;
    } else {
      auto* avatar = Gtk::manage(new Avatar(_in.avatars, face));
      avatar->set_size_request(64, 64);
      _avatar = avatar;
      // The avatar names itself after the picture it shows; the key goes on its holder.
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
      box->pack_start(*avatar, Gtk::PACK_SHRINK);
      box->get_accessible()->set_role(Atk::ROLE_IMAGE);
      holder = box;
    }
    holder->set_valign(Gtk::ALIGN_CENTER);
    // Set on the holder in both cases, so the key finds the button when signed in and the plain
    // image when signed out.
    toolkit::setControlKey(*holder, "settings-avatar");
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    column->set_valign(Gtk::ALIGN_CENTER);
    _name = Gtk::manage(new Gtk::Label());
    _name->set_xalign(0);
    _name->set_ellipsize(Pango::ELLIPSIZE_END);
    _name->get_style_context()->add_class("settings-card-name");
    _username = Gtk::manage(new Gtk::Label());
    _username->set_xalign(0);
    _username->set_ellipsize(Pango::ELLIPSIZE_END);
    _username->get_style_context()->add_class("settings-card-handle");
    _idSlot = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    // The id control takes its number at construction, so it is made only for a real account;
    // signed out, its slot stays empty.
    if (user != nullptr) {
      _copyId = Gtk::manage(new CopyableId(user->id));
      _copyId->set_halign(Gtk::ALIGN_START);
      _idSlot->pack_start(*_copyId, Gtk::PACK_SHRINK);
    }
    column->pack_start(*_name, Gtk::PACK_SHRINK);
    column->pack_start(*_username, Gtk::PACK_SHRINK);
    column->pack_start(*_idSlot, Gtk::PACK_SHRINK);
    card->pack_start(*holder, Gtk::PACK_SHRINK);
    card->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    region.add(*card);
    region.show_all();
  }
  if (shape.peopleChat) {
    // The subtitle starts empty because _refresh fills it with the saved text or the hint. Three
    // lines are the most the row shows before the ellipsis.
    _about = &_make<SettingsLink>("set-about", "edit_note", std::string(tr("Giới thiệu")), "", [this] { _openAbout(); });
    _about->subtitleLabel().set_lines(3);
    _about->subtitleLabel().set_ellipsize(Pango::ELLIPSIZE_END);
  }
  if (shape.peopleChat && !shape.username.empty()) {
    std::string link = myPersonLink(shape.username);
    // The row shows the link without its scheme. The eight characters are cut by count, not
    // compared, so myPersonLink has to return a link that begins with that scheme.
    link.erase(0, std::string_view("https://").size());
    // The callback handed to showMyQr closes the settings only when they are a panel; opened as a
    // page, they stay.
    _make<SettingsLink>("set-my-qr", "qr_code", std::string(tr("Mã QR của tôi")), link, [this] {
      async::spawn(showMyQr(*this, _state, _in.avatars, [this] {
                     if (_in.asPanel) _close();
                   }),
                   "settings");
    });
  }
  if (shape.signedIn) {
    _saved = &_make<SettingsLink>("settings-saved", "bookmark", std::string(tr("Tin nhắn lưu trữ")), "",
                                  [this] { _openSaved(); });
    // The saved-messages mark the chat list shows, not a letter tile.
    auto* mark = Gtk::manage(new Gtk::Label("bookmark"));
    mark->get_style_context()->add_class("plimo-icon");
    mark->get_style_context()->add_class("settings-saved-mark");
    Pango::AttrList attrs;
    // An absolute Pango size is given in device units times PANGO_SCALE, so the glyph is 20 px
    // high whatever the font's point size, and keeps its proportion to the 40 px mark.
    auto size = Pango::Attribute::create_attr_size_absolute(20 * PANGO_SCALE);
    attrs.insert(size);
    mark->set_attributes(attrs);
    mark->set_size_request(40, 40);
    mark->set_valign(Gtk::ALIGN_CENTER);
    // Marks the icon as decoration for assistive technology, because the row's title already says
    // the same.
    mark->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    toolkit::setControlKey(*mark, "settings-saved-mark");
    _saved->setLeading(*mark);
  }

  _heading(std::string(tr("Thông báo")));
  _notifications = &_switch("set-notifications", "notifications", std::string(tr("Hiện thông báo tin mới")),
                            std::string(tr("Khi ứng dụng không ở phía trước")));
  _sound = &_switch("set-sound", "volume_up", std::string(tr("Âm thanh")),
                    std::string(tr("Phát âm thanh khi có thông báo")));
  _previews = &_switch("set-previews", "visibility", std::string(tr("Xem trước nội dung")),
                       std::string(tr("Hiện nội dung tin trong thông báo")));
  if (shape.peopleChat) {
    _peopleNotifications =
        &_switch("set-people-notifications", "forum", std::string(tr("Thông báo Trò chuyện")),
                 std::string(tr("Tin nhắn từ mọi người và nhóm chỉ có người")));
  }
  // Only the main switch gets its action here. The sound, preview and people switches get or lose
  // theirs in _refresh, as that depends on whether notifications are on.
  _notifications->setAction([this](bool on) { _saveSetting("notifications", on); });
  {
    auto& night = _make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    night.get_style_context()->add_class("settings-row");
    night.set_name("set-night");
    auto* icon = Gtk::manage(new Gtk::Label("bedtime"));
    icon->get_style_context()->add_class("plimo-icon");
    icon->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::manage(new Gtk::Label(std::string(tr("Giờ ban đêm"))));
    title->set_xalign(0);
    title->get_style_context()->add_class("settings-title");
    auto* subtitle =
        Gtk::manage(new Gtk::Label(std::string(tr("Cuộc trò chuyện tắt ban đêm sẽ im lặng trong khung giờ này"))));
    subtitle->set_xalign(0);
    subtitle->set_line_wrap(true);
    subtitle->get_style_context()->add_class("settings-subtitle");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
    // The chips need a time at construction, so the settings are read here already; later changes
    // reach them through setTime in _refresh.
    const UserSettings settings = _state.accountPrefs().settings();
    // Each chip saves under its own key, so changing one end of the night sends nothing about the
    // other.
    _nightStart = Gtk::manage(new TimeChip(std::string(tr("Từ")), settings.nightStart,
                                           [this](const std::string& time) { _saveSetting("night_start", time); }));
    _nightEnd = Gtk::manage(new TimeChip(std::string(tr("Đến")), settings.nightEnd,
                                         [this](const std::string& time) { _saveSetting("night_end", time); }));
    toolkit::setControlKey(*_nightStart, "set-night-start");
    toolkit::setControlKey(*_nightEnd, "set-night-end");
    _nightStart->set_valign(Gtk::ALIGN_CENTER);
    _nightEnd->set_valign(Gtk::ALIGN_CENTER);
    auto* dash = Gtk::manage(new Gtk::Label("–"));
    dash->set_margin_start(6);
    dash->set_margin_end(6);
    dash->get_style_context()->add_class("settings-dash");
    night.pack_start(*icon, Gtk::PACK_SHRINK);
    night.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    night.pack_start(*_nightStart, Gtk::PACK_SHRINK);
    night.pack_start(*dash, Gtk::PACK_SHRINK);
    night.pack_start(*_nightEnd, Gtk::PACK_SHRINK);
    // _make showed only the row's box, before it had children; this shows what was packed into it
    // since.
    night.show_all();
  }

  _heading(std::string(tr("Trò chuyện")));
  _wallpaper = &_make<SettingsLink>("set-wallpaper", "wallpaper", std::string(tr("Nền trò chuyện")), "", [this] {
    _push(std::make_unique<WallpaperScreen>(_state, _themes));
  });
  auto* dot = Gtk::manage(new WallpaperDot(_themes));
  // Kept through a base pointer that _refresh casts back to WallpaperDot, so nothing but a
  // WallpaperDot may be stored in it.
  _wallpaperDot = dot;
  _wallpaper->trailing().pack_start(*dot, Gtk::PACK_SHRINK);
  dot->show();
  _enter = &_switch("set-enter", "keyboard_return", std::string(tr("Enter để gửi")),
                    std::string(tr("Tắt thì Enter xuống dòng, Ctrl+Enter gửi")));
  _enter->setAction([this](bool on) { _saveSetting("enter_sends", on); });

  // Reading aloud and speech to text share this heading, so it appears when either is available
  // and not over an empty section.
  if (shape.tts || shape.stt) _heading(std::string(tr("Giọng nói")));
  if (shape.tts) {
    _voice = &_make<SettingsLink>("set-voice", "record_voice_over", std::string(tr("Giọng đọc")), "",
                                  [this] { openVoicePicker(*this, _state); });
    auto& block = _make<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    block.get_style_context()->add_class("settings-row");
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    auto* icon = Gtk::manage(new Gtk::Label("speed"));
    icon->get_style_context()->add_class("plimo-icon");
    icon->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    auto* title = Gtk::manage(new Gtk::Label(std::string(tr("Tốc độ đọc"))));
    title->set_xalign(0);
    title->get_style_context()->add_class("settings-title");
    head->pack_start(*icon, Gtk::PACK_SHRINK);
    head->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    std::vector<SettingsChoice::Option> rates;
    for (double rate : kRates) rates.push_back({rateKey(rate), rateLabel(rate), ""});
    auto* choice = Gtk::manage(new SettingsChoice("set-tts-rate", std::string(tr("Tốc độ đọc")), std::move(rates),
                                                  [this](const std::string& value) {
                                                    // The segment hands back its string, and the rate is
                                                    // found again by comparing keys, so the number from
                                                    // kRates is saved and not its text. A value that
                                                    // matches no rate saves nothing.
                                                    for (double rate : kRates) {
                                                      if (rateKey(rate) == value) _saveVoice("tts_rate", rate);
                                                    }
                                                  }));
    _rate = choice;
    block.pack_start(*head, Gtk::PACK_SHRINK);
    block.pack_start(*choice, Gtk::PACK_SHRINK);
    block.show_all();
  }
  if (shape.stt) {
    _autoText = &_switch("set-voice-auto-text", "subtitles", std::string(tr("Tự chuyển tin thoại thành chữ")),
                         std::string(tr("Chữ hiện dưới bong bóng")));
    _autoText->setAction([this](bool on) { _saveVoice("voice_auto_text", on); });
  }
  if (shape.voiceChat) {
    _heading(std::string(tr("Gọi thoại")));
    _autoread = &_switch("set-voice-autoread", "record_voice_over", std::string(tr("Tự đọc câu trả lời")),
                         std::string(tr("Bot trả lời tới đâu, đọc to tới đó")));
    _autoread->setAction([this](bool on) { _saveVoice("voice_autoread", on); });
    _silence = &_make<SilenceSlider>(int(_state.accountPrefs().settings().voiceSilenceMs),
                                     [this](int ms) { _saveVoice("voice_silence_ms", ms); });
    _silence->get_style_context()->add_class("settings-row");
    // The wheel scrolls the page over the slider; only a focused slider takes it.
    _silence->slider().add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    // The handler is connected ahead of the slider's own, as the last argument says. Returning
    // true after handing the event to the scroller keeps the slider from changing its value as
    // well; returning false lets a focused slider handle the wheel.
    _silence->slider().signal_scroll_event().connect(
        [this](GdkEventScroll* event) {
          if (_silence == nullptr || _silence->slider().has_focus()) return false;
          gtk_widget_event(GTK_WIDGET(_scroll.gobj()), reinterpret_cast<GdkEvent*>(event));
          return true;
        },
        false);
    _bargeIn = &_switch("set-voice-barge-in", "headset_mic", std::string(tr("Ngắt lời bằng giọng")),
                        std::string(tr("Nói chen vào là bot dừng đọc. Trên máy không khử được tiếng vọng (Windows, "
                                       "Linux) chỉ nên bật khi đeo tai nghe")));
    // This switch goes to the playback state and not through _saveVoice like its neighbours;
    // _refresh reads it back from the same place.
    _bargeIn->setAction([this](bool on) { _state.playback().setVoiceBargeIn(on); });
    _hold = &_switch("set-voice-hold", "mic", std::string(tr("Giữ để nói")),
                     std::string(tr("Giữ nút micro trong lúc nói, thả ra là gửi — thay cho tự biết lúc nói xong")));
    _hold->setAction([this](bool on) { _saveVoice("voice_hold_to_talk", on); });
  }
  // The audio and storage sections do not depend on the Shape and no pointer to them is kept:
  // _refresh does not touch them, so they have to follow their own changes.
  auto& audio = _make<voice_views::AudioDevicesSection>(_state);
  audio.set_margin_start(16);
  audio.set_margin_end(16);
  audio.set_margin_top(12);
  audio.set_margin_bottom(8);

  _make<storage::StorageSettingsSection>(_state, _in.avatars);

  if (shape.shareLinks) {
    _sharedLinks = &_make<SettingsLink>("set-shared-links", "link", std::string(tr("Liên kết đã chia sẻ")), "",
                                        [this] { _openSharedLinks(); });
    _sharedLinks->icon().get_style_context()->add_class("dim-label");
    auto* dot = Gtk::manage(new Gtk::DrawingArea());
    dot->set_size_request(8, 8);
    dot->set_valign(Gtk::ALIGN_CENTER);
    dot->set_margin_end(8);
    // The lambda captures the dot whose signal it is connected to, so the connection ends with the
    // dot. The circle of radius 4 around (4, 4) fills the 8 px square exactly.
    dot->signal_draw().connect([dot](const Cairo::RefPtr<Cairo::Context>& cr) {
      Gdk::RGBA warning;
      // A fixed amber stands in when the theme's style does not define the named colour.
      if (!dot->get_style_context()->lookup_color("plimo_amber", warning)) warning.set_rgba(0.96, 0.62, 0.04);
      cr->set_source_rgba(warning.get_red(), warning.get_green(), warning.get_blue(), 1);
      cr->arc(4, 4, 4, 0, 2 * M_PI);
      cr->fill();
      return true;
    });
    toolkit::setControlKey(*dot, "shared-links-alert");
    _sharedLinks->trailing().pack_start(*dot, Gtk::PACK_SHRINK);
    // Moves the dot to the front of the trailing box, so it stands before whatever else is in
    // there.
    _sharedLinks->trailing().reorder_child(*dot, 0);
    _sharedLinksDot = dot;
    dot->set_visible(_state.shares().hasAlert());
    // Without this a later show_all on a parent would reveal the dot although there is no alert.
    dot->set_no_show_all(true);
  }

  _heading(std::string(tr("Giao diện")));
  // The tile's theme goes through the theme sync. The page hears of the change from the theme
  // controller and then moves the mark in _refresh.
  _appearance = &_make<AppearanceSection>(_themes.choice(), [this](AppTheme theme) {
    async::spawn(_state.themeSync().chooseTheme(theme), "settings");
  });
  _appearance->set_margin_start(16);
  _appearance->set_margin_end(16);

  _heading(std::string(tr("Ngôn ngữ")));
  // Each language is named in itself and not translated, so a person can find their own whatever
  // language is in force. Once the new language is in force, the Shape differs and the page is
  // rebuilt in it.
  _language = &_make<SettingsChoice>(
      "set-language", std::string(tr("Ngôn ngữ")),
      std::vector<SettingsChoice::Option>{{"vi", "Tiếng Việt", ""}, {"en", "English", ""}},
      [this](const std::string& value) { _saveSetting("language", value); });
  _language->set_margin_start(16);
  _language->set_margin_end(16);
  _language->set_margin_top(4);
  _language->set_margin_bottom(8);

  _heading(std::string(tr("Bảo mật")));
  _make<SettingsLink>("set-password", "lock", std::string(tr("Đổi mật khẩu")),
                      std::string(tr("Các thiết bị khác sẽ phải đăng nhập lại")),
                      [this] { showChangePassword(*this, _state); });
  if (shape.quick) _make<QuickRow>(_state);

  _heading(std::string(tr("Quyền riêng tư và an toàn")));
  if (shape.peopleChat) {
    _make<SettingsLink>("set-privacy", "shield", std::string(tr("Quyền riêng tư")),
                        std::string(tr("Ai tìm thấy, nhắn tin, thấy lần truy cập và ảnh của anh/chị")),
                        [this] { _push(std::make_unique<PrivacyScreen>(_state, _in.avatars)); });
  }
  _blocked = &_make<SettingsLink>("set-blocked", "block", std::string(tr("Đã chặn")), "",
                                  [this] { _push(std::make_unique<BlockedScreen>(_state, _in.avatars)); });
  // The deletion runs as a coroutine of its own, since it waits for the flow's answer and goes on
  // after the page may have gone.
  auto& remove = _make<SettingsLink>("set-delete-account", "delete_forever", std::string(tr("Xoá tài khoản")),
                                     std::string(tr("Xoá vĩnh viễn tài khoản, tin nhắn, tệp và bot của anh/chị")),
                                     [this] { async::spawn(_deleteAccount(), "settings"); });
  // The title and the icon are separate labels, so each needs the class to turn red.
  remove.title().get_style_context()->add_class("settings-danger");
  remove.icon().get_style_context()->add_class("settings-danger");

  if (shape.tray) {
    _heading(std::string(tr("Máy tính")));
    _make<TrayOptions>(_state);
  }

  _heading(std::string(tr("Ứng dụng")));
  {
    // Built as a link row for its looks only: no key, no action and no trailing icon. It is kept
    // out of the focus order, and its accessible role is a panel, so it is not announced as a
    // button.
    auto& version = _make<SettingsLink>("", "info", std::string(tr("Phiên bản")), "", nullptr, "");
    // Shown, not pressed: the row only tells.
    version.set_can_focus(false);
    version.get_accessible()->set_role(Atk::ROLE_PANEL);
    _version = Gtk::manage(new Gtk::Label(shownRelease()));
    _version->get_style_context()->add_class("settings-version");
    toolkit::setControlKey(*_version, "set-version");
    version.trailing().pack_start(*_version, Gtk::PACK_SHRINK);
    _version->show();
  }
  _make<SettingsLink>("set-check-update", "system_update", std::string(tr("Kiểm tra bản mới")), "",
                      [this] { async::spawn(_checkUpdate(), "settings"); });
  auto& terms = _make<SettingsLink>("set-terms", "description", std::string(tr("Điều khoản sử dụng")), "",
                                    [this] { _openUri(termsUrl()); }, "open_in_new");
  auto& policy = _make<SettingsLink>("set-privacy-policy", "privacy_tip", std::string(tr("Chính sách quyền riêng tư")),
                                     "", [this] { _openUri(privacyUrl()); }, "open_in_new");
  (void)terms;
  (void)policy;
}

// Puts the current state into the rows that exist and creates none. It runs after each build and
// each notification, so it has to give the same result however often it is called. Pointers are
// tested because the Shape may have left their rows out.
void SettingsScreen::_refresh() {
  const Account* user = _state.user();
  if (_sharedLinksDot != nullptr) _sharedLinksDot->set_visible(_state.shares().hasAlert());
  const UserSettings settings = _state.accountPrefs().settings();
  if (_avatar != nullptr) {
    // Starting from the avatar's present inputs keeps its id and size; only the name and the
    // picture are replaced.
    Avatar::Inputs face = _avatar->inputs();
    face.name = user != nullptr ? user->name : "";
    face.avatar = user != nullptr ? user->avatar : "";
    _avatar->setInputs(face);
  }
  // The server's texts: plain text.
  if (_name != nullptr) _name->set_text(user != nullptr ? user->name : "");
  if (_username != nullptr) {
    // An account without a username hides the line, so the card does not keep an empty gap between
    // the name and the id.
    const bool named = user != nullptr && !user->username.empty();
    _username->set_text(named ? "@" + user->username : "");
    _username->set_visible(named);
  }
  if (_about != nullptr) {
    const std::string about = user != nullptr ? user->about : "";
    Gtk::Label& line = _about->subtitleLabel();
    auto style = line.get_style_context();
    if (about.empty()) {
      _about->setSubtitle(std::string(tr("Vài dòng về anh/chị — ai xem hồ sơ cũng thấy")));
      // The other class is removed as well as the right one added. With both present, the colour
      // would depend on the order of the style rules and not on the text.
      style->remove_class("settings-about-text");
      style->add_class("settings-about-hint");
    } else {
      _about->setSubtitle(about);
      style->remove_class("settings-about-hint");
      style->add_class("settings-about-text");
    }
  }
  if (_notifications != nullptr) {
    _notifications->setValue(settings.notifications);
    // The three follow-up switches keep their stored values and only change while notifications are on.
    auto follow = [this, on = settings.notifications](SettingsSwitch* row, const char* key, bool value) {
      if (row == nullptr) return;
      row->setValue(value);
      if (on) {
        row->setAction([this, key](bool next) { _saveSetting(key, next); });
      } else {
        // An empty action shows the switch disabled while its stored value stays visible.
        row->setAction({});
      }
    };
    follow(_sound, "sound", settings.sound);
    follow(_previews, "previews", settings.previews);
    follow(_peopleNotifications, "people_notifications", settings.peopleNotifications);
  }
  if (_nightStart != nullptr) _nightStart->setTime(settings.nightStart);
  if (_nightEnd != nullptr) _nightEnd->setTime(settings.nightEnd);
  if (_wallpaper != nullptr) {
    const std::string active = _state.themeSync().activeWallpaper();
    _wallpaper->setSubtitle(wallpaperName(wallpaperFor(active)));
    static_cast<WallpaperDot*>(_wallpaperDot)->setWallpaper(active);
  }
  if (_enter != nullptr) _enter->setValue(settings.enterSends);
  if (_voice != nullptr) _voice->setSubtitle(_state.playback().voiceLabel(settings.ttsVoice));
  if (_rate != nullptr) _rate->setValue(rateKey(settings.ttsRate));
  if (_autoText != nullptr) _autoText->setValue(settings.voiceAutoText);
  if (_autoread != nullptr) _autoread->setValue(settings.voiceAutoread);
  if (_silence != nullptr) _silence->setStored(int(settings.voiceSilenceMs));
  if (_hold != nullptr) _hold->setValue(settings.voiceHoldToTalk);
  if (_bargeIn != nullptr) _bargeIn->setValue(_state.playback().voiceBargeIn());
  if (_appearance != nullptr) _appearance->setChoice(_themes.choice());
  // Anything other than "en", an empty value included, is shown as Vietnamese, so one segment is
  // always marked.
  if (_language != nullptr) _language->setValue(settings.language == "en" ? "en" : "vi");
  if (_saved != nullptr) _saved->setSubtitle(chat::savedSubtitle(_state.chatsState().savedInfo()));
  if (_blocked != nullptr) {
    // Zero has a sentence of its own instead of a count: with none blocked the row says so, with
    // three the text carries n = 3.
    const size_t count = _state.people().blocked().size();
    _blocked->setSubtitle(count == 0 ? std::string(tr("Chưa chặn ai"))
                                     : trf("{n} người và bot", {{"n", static_cast<int64_t>(count)}}));
  }
}

void SettingsScreen::_close() { SettingsBar::popRouteOf(*this); }

// Takes over the page and opens it above this one. With no navigator around the settings, the page
// is simply destroyed and nothing opens.
void SettingsScreen::_push(std::unique_ptr<Gtk::Widget> page) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (navigator == nullptr) return;
  navigator->push(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/true));
}

void SettingsScreen::_openAbout() {
  const Account* user = _state.user();
  if (user == nullptr) return;
  // The save callback captures the state and not the page, so it does not depend on the page while
  // the dialog is open.
  AppState& state = _state;
  // The row follows the saved text through the state; the dialog's answer adds nothing.
  openAboutDialog(*this, user->about,
                  [&state](std::string text) { return state.owned(state.accountPrefs().saveAbout(std::move(text))); });
}

// Opens the editor for the signed-in account itself: the target is left at its default, without a
// bot or group id, and without an avatar text, so the editor asks the state for the current
// picture.
void SettingsScreen::_editAvatar() {
  const Account* user = _state.user();
  if (user == nullptr) return;
  openAvatarEditor(*this, _state, _in.avatars, user->id, user->name, user->username);
}

void SettingsScreen::_openSharedLinks() {
  // The links' sheet opens over the list, which stays open beneath it.
  std::shared_ptr<Gtk::Widget*> screen = std::make_shared<Gtk::Widget*>(nullptr);
  showPanel(*this, [this, screen](bool) -> std::unique_ptr<Gtk::Widget> {
    // The screen's callback needs the finished screen as the place to open the sheet, so it reads
    // it from the shared cell filled just after construction.
    auto made = std::make_unique<SharedLinksScreen>(_state, [this, screen](const ShareLink& link) {
      if (*screen != nullptr) _openSharedLink(**screen, link);
    });
    *screen = made.get();
    return made;
  });
}

// Opens the sheet for an existing link. The sheet needs a file record, which is taken from the
// loaded messages of the link's chat when one of them carries that file, and otherwise put
// together from the link itself.
void SettingsScreen::_openSharedLink(Gtk::Widget& context, const ShareLink& link) {
  ShareSheetArgs args;
  args.album = link.kind == "album";
  args.link = link;
  bool found = false;
  // Only messages already in memory are searched and nothing is fetched. The first message with
  // the file's id is enough.
  if (auto held = _state.chatsState().history().find(link.botId); held != _state.chatsState().history().end()) {
    for (const ChatMessage& message : held->second) {
      if (message.file && message.file->id == link.fileId) {
        args.file = *message.file;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    args.file.id = link.fileId;
    args.file.kind = "document";
    args.file.name = link.title;
    args.file.hasThumb = link.thumb;
    args.file.botId = link.botId;
    args.file.gone = link.offReason == "gone";
  }
  // "Mở chat chứa tệp": only while the links' screen and this page are still there, for the same
  // account and session, with share links still on (openShareChat checks the last two).
  auto links = std::make_shared<WidgetWatch>(context);
  std::weak_ptr<char> alive = _alive;
  AppState& state = _state;
  args.onOpenChat = [this, alive, links, &state, album = args.album, link, file = args.file] {
    Gtk::Widget* shown = links->get();
    // Has to come before Route::of, which is the first use of the page itself; the checks above it
    // touch only captured copies.
    if (alive.expired() || shown == nullptr) return;
    toolkit::Route* page = toolkit::Route::of(*this);
    if (page == nullptr || page->navigator() == nullptr) return;
    // The context's callbacks hold the watch and the weak pointer but not the page, so they can
    // still be asked after either screen has gone. A notice with no screen left to stand on is
    // dropped.
    selection::FileActionContext where;
    where.shown = [links, alive] { return links->get() != nullptr && !alive.expired(); };
    where.notice = [links](const std::string& text, bool warning, std::optional<selection::NoticeAction>) {
      TopNotice::Options options;
      options.warning = warning;
      if (Gtk::Widget* on = links->get()) TopNotice::show(*on, text, options);
    };
    // Found: the pages over this one go, and this one too unless it is the first, so that the chat
    // with the message stands in front.
    std::function<void()> located = [this, alive] {
      if (alive.expired()) return;
      // Route and navigator are fetched before anything is popped, because the last pop can take
      // this page down and nothing of it may be used afterwards.
      toolkit::Route* route = toolkit::Route::of(*this);
      toolkit::Navigator* navigator = route != nullptr ? route->navigator() : nullptr;
      if (navigator == nullptr) return;
      while (navigator->top() != nullptr && navigator->top() != route && navigator->canPop()) navigator->pop();
      // With home, settings and links on the stack, the loop removes links and this line removes
      // settings, which leaves home. Where settings is the first page, canPop is false and it
      // stays.
      if (navigator->top() == route && navigator->canPop()) navigator->pop();
    };
    async::spawn(selection::openShareChat(std::move(where), state, album, link, file, std::move(located)), "settings");
  };
  async::spawn(showShareLinkSheet(context, _state, std::move(args)), "settings");
}

void SettingsScreen::_openSaved() {
  // Without a saved-messages chat in the state, the press does nothing.
  const std::optional<BotInfo> saved = _state.chatsState().savedChat();
  if (!saved) return;
  const int64_t id = saved->id;
  // A local reference, because closing the panel may destroy this page and its _state member
  // before the chat is requested.
  AppState& state = _state;
  // The panel goes first, so that the chat opens in front of the home screen.
  if (_in.asPanel) _close();
  state.sections().requestOpen(id);
}

async::Task<void> SettingsScreen::_deleteAccount() {
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (navigator == nullptr) co_return;
  // The navigator is watched and not the page, as the page may be gone when the flow ends. After
  // the co_await only the watch is used and no member of the page.
  auto watch = std::make_unique<WidgetWatch>(*navigator);
  const bool deleted = co_await deleteAccountFlow(*this, _state);
  // When nothing was deleted, the page stays as it is and adds no message of its own.
  if (!deleted) co_return;
  if (auto* shown = dynamic_cast<toolkit::Navigator*>(watch->get())) {
    // Pops the top route if one lies above the first, then shows the notice on the navigator,
    // which remains after the pop.
    if (shown->canPop()) shown->pop();
    TopNotice::show(*shown, std::string(tr("Đã xoá tài khoản và toàn bộ dữ liệu.")));
  }
}

async::Task<void> SettingsScreen::_checkUpdate() {
  // Taken before the wait, while the page certainly exists; after it the copy is tested before any
  // member is read.
  std::weak_ptr<char> alive = _alive;
  co_await _state.owned(_state.updates().checkForUpdate());
  if (alive.expired()) co_return;
  TopNotice::show(*this, std::string(_state.updates().updateAvailable() ? tr("Có bản mới.") : tr("Đang dùng bản mới nhất.")));
}

// The builder learns from showPanel whether it fills a panel or a page. That choice decides the
// bar's button and whether opening the saved chat closes the settings first. `state` and `themes`
// are held by reference and must outlive the page; the avatar sources are copied.
async::Deferred<void> showSettings(Gtk::Widget& context, AppState& state, ThemeController& themes,
                                   AvatarSources avatars) {
  return showPanel(context, [&state, &themes, avatars](bool asPanel) {
    return std::make_unique<SettingsScreen>(state, themes, SettingsScreen::Inputs{avatars, asPanel});
  });
}

void SettingsScreen::_openUri(const std::string& uri) {
  // Through the one link opener, which opens web pages only; nothing of the screen is used, so the
  // screen may go while the browser starts.
  async::spawn(
      [](std::string uri) -> async::Task<void> {
        // The address comes in as a parameter and not as a capture: a coroutine's parameters are
        // copied into its frame, while the captures of this temporary lambda would be gone at its
        // first suspension.
        bool opened = false;
        try {
          opened = co_await desktop::openLink(uri);
        } catch (const std::exception& error) {
          logLine("settings", std::string("no page opened: ") + error.what());
          co_return;
        }
        // Neither kind of failure is shown to the person. An error while opening and a browser
        // that did not take the page each leave one line in the log, worded differently so that
        // they can be told apart.
        if (!opened) logLine("settings", "no browser took the page");
      }(uri),
      "settings");
}

}  // namespace plimo
