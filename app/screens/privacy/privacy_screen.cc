/*
 * Shows the account's privacy choices as a list of rows and saves one changed choice at a time.
 * _show is the one place that picks between spinner, failure box and list, working from _privacy,
 * _failed and _savingKey. _load starts _fetch, which fills _privacy or sets _failed and then calls
 * _show. A row tap goes through choose to _choose, which waits for ChoiceDialog, sends the picked
 * value and takes the server's answer as the new _privacy. Both coroutines hold a weak reference
 * to _alive and check it after a wait before they touch the screen.
 */
#include "app/state/account/account_prefs.h"
#include "app/screens/privacy/privacy_screen.h"

#include <gtkmm/separator.h>
#include <gtkmm/togglebutton.h>

#include <any>
#include <exception>
#include <utility>

#include "app/api/account_api.h"
#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/report/blocked_screen.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The dialog rules are not scoped to #privacy-screen, because the dialog is pushed as a route of
// its own and is no child of the screen.
const std::string kStyle =
    "#privacy-screen { background-color: @plimo_ink; }"
    "#privacy-screen .privacy-value { color: @plimo_teal_text; font-size: " + cssFontSize(13) + "; }"
    "#privacy-screen .privacy-muted { color: @plimo_muted; }"
    "#privacy-screen .privacy-hint { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; }"
    ".privacy-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 18px;"
    " padding: 18px 8px 10px 8px; }"
    ".privacy-dialog .privacy-dialog-title { color: @plimo_text; font-size: " + cssFontSize(17) + "; font-weight: 700;"
    " margin: 0 16px 8px 16px; }"
    ".privacy-dialog button { border: none; background-image: none; background-color: transparent;"
    " box-shadow: none; border-radius: 10px; padding: 10px 16px; }"
    ".privacy-dialog button:hover { background-color: @plimo_selected; }"
    ".privacy-dialog .privacy-radio { color: @plimo_muted; font-size: " + cssFontSize(22) + "; }"
    ".privacy-dialog .privacy-radio.on { color: @plimo_teal; }"
    ".privacy-dialog .privacy-option { color: @plimo_text; }";

// The choice dialog of one row: one option per choice, the current one marked; a tap pops the route
// with the option's index, any other way of closing gives nothing.
class ChoiceDialog : public Gtk::Box {
 public:
  ChoiceDialog(const PrivacyRow& row, const Json& current) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
    toolkit::addScreenStyle(kStyle);
    get_style_context()->add_class("privacy-dialog");
    toolkit::setControlKey(*this, "privacy-dialog-" + row.key);
    get_accessible()->set_role(Atk::ROLE_DIALOG);
    get_accessible()->set_name(row.title);
    set_size_request(340, -1);
    _title.set_text(row.title);
    _title.set_xalign(0);
    _title.set_line_wrap(true);
    _title.get_style_context()->add_class("privacy-dialog-title");
    pack_start(_title, Gtk::PACK_SHRINK);
    for (size_t i = 0; i < row.choices.size(); ++i) {
      const PrivacyChoice& choice = row.choices[i];
      // When no choice holds the current value, no option is marked, although the row's subtitle
      // then shows the first choice's label.
      const bool on = choice.value == current;
      // A toggle, so that screen readers hear which choice is checked.
      auto* option = Gtk::manage(new Gtk::ToggleButton());
      // Set before the click handler is connected: set_active on a toggle button emits clicked as
      // well, which would otherwise run the handler while the dialog is being built.
      option->set_active(on);
      option->set_relief(Gtk::RELIEF_NONE);
      toolkit::setControlKey(*option, "privacy-opt-" + row.key + "-" + privacyValueKey(choice.value));
      option->get_accessible()->set_role(Atk::ROLE_RADIO_BUTTON);
      option->get_accessible()->set_name(choice.label);
      auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      auto* radio = Gtk::manage(new Gtk::Label(on ? "radio_button_checked" : "radio_button_unchecked"));
      radio->get_style_context()->add_class("plimo-icon");
      radio->get_style_context()->add_class("privacy-radio");
      if (on) radio->get_style_context()->add_class("on");
      auto* label = Gtk::manage(new Gtk::Label(choice.label));
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->get_style_context()->add_class("privacy-option");
      line->pack_start(*radio, Gtk::PACK_SHRINK);
      line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      option->add(*line);
      // The index is popped as a size_t, the exact type that _choose casts the result back to;
      // another integer type would read as a dismissal. The isCurrent check keeps a further click
      // from popping once this route is no longer on top.
      option->signal_clicked().connect([this, i] {
        toolkit::Route* route = toolkit::Route::of(*this);
        if (route != nullptr && route->isCurrent()) route->navigator()->pop(i);
      });
      pack_start(*option, Gtk::PACK_SHRINK);
    }
    show_all();
  }

 private:
  Gtk::Label _title;
};

}  // namespace

// Builds the three faces once and leaves their visibility to _show. The blocked row and the hint
// are only prepared here; _rebuildRows packs them once the choices are loaded.
PrivacyScreen::PrivacyScreen(AppState& state, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _state(state),
      _avatars(avatars),
      _bar(std::string(tr("Quyền riêng tư")), "privacy", false) {
  toolkit::addScreenStyle(kStyle);
  set_name("privacy-screen");
  pack_start(_bar, Gtk::PACK_SHRINK);

  _spinner.set_size_request(24, 24);
  _spinner.set_halign(Gtk::ALIGN_CENTER);
  _spinner.set_valign(Gtk::ALIGN_CENTER);
  _spinner.set_vexpand(true);
  // Keeps the show_all at the end of the constructor from revealing the spinner; the failure box
  // and the list are set up the same way.
  _spinner.set_no_show_all(true);
  _spinner.set_name("privacy-loading");
  pack_start(_spinner, Gtk::PACK_EXPAND_WIDGET);

  _failedText.set_text(std::string(tr("Chưa tải được, thử lại")));
  _failedText.get_style_context()->add_class("privacy-muted");
  _retry.set_label(std::string(tr("Thử lại")));
  _retry.set_relief(Gtk::RELIEF_NONE);
  toolkit::setControlKey(_retry, "privacy-retry");
  _retry.signal_clicked().connect([this] { _load(); });
  _retry.set_halign(Gtk::ALIGN_CENTER);
  _failedBox.set_valign(Gtk::ALIGN_CENTER);
  _failedBox.set_vexpand(true);
  _failedBox.pack_start(_failedText, Gtk::PACK_SHRINK);
  _failedBox.pack_start(_retry, Gtk::PACK_SHRINK);
  _failedBox.set_no_show_all(true);
  // show_all skips the whole subtree of a no-show-all box, so its children are shown one by one.
  // Without this the box would appear empty.
  _failedText.show();
  _retry.show();
  pack_start(_failedBox, Gtk::PACK_EXPAND_WIDGET);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _list.set_margin_bottom(24);
  _scroll.add(_list);
  _scroll.set_no_show_all(true);
  _list.show();
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  _blocked = std::make_unique<SettingsLink>(
      "privacy-blocked", "", std::string(tr("Người đã chặn")), "0",
      [this] {
        if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) {
          navigator->push(
              std::make_unique<toolkit::PageRoute>(std::make_unique<BlockedScreen>(_state, _avatars), true));
        }
      },
      "");
  _hint.set_text(std::string(tr("Ai tắt \"Lần truy cập cuối\" hay \"Đã xem\" thì cũng không thấy của người khác.")));
  _hint.set_xalign(0);
  _hint.set_line_wrap(true);
  _hint.set_margin_start(16);
  _hint.set_margin_end(16);
  _hint.set_margin_top(12);
  _hint.get_style_context()->add_class("privacy-hint");

  show_all();
  // Tracked: the connection ends with the screen. The rows follow the account's features; the
  // blocked count is read on each notification.
  _state.signalChanged().connect(sigc::track_obj(
      [this] {
        try {
          _show();
        } catch (const std::exception& e) {
          logError("privacy", e);
        }
      },
      *this));
  // Comes last because _load calls _show at once, which works on the widgets set up above.
  _load();
}

// Expires the weak references first, so a coroutine that resumes later sees that the screen is
// gone.
PrivacyScreen::~PrivacyScreen() { _alive.reset(); }

// Clearing _failed before _show swaps the failure box for the spinner, which also takes the retry
// button away while the request runs.
void PrivacyScreen::_load() {
  _failed = false;
  _show();
  async::spawn(_fetch(), "privacy");
}

async::Task<void> PrivacyScreen::_fetch() {
  std::weak_ptr<char> alive = _alive;
  try {
    Privacy loaded = co_await AccountApi::privacy(_state.api());
    if (alive.expired()) co_return;
    _privacy = std::move(loaded);
  } catch (const ApiException&) {
    if (alive.expired()) co_return;
    // Only a refused request leads to the retry box; other exceptions leave the coroutine and go
    // to the task's owner.
    _failed = true;
  }
  _show();
}

// Brings every widget in line with the fields, so it can be called after any change of them and on
// each state notification. It may run before the choices are loaded, and then stops after choosing
// the face.
void PrivacyScreen::_show() {
  // Without a known user the call rows are left out.
  const bool calls = _state.user() != nullptr && _state.user()->features.calls;
  _spinner.set_visible(!_privacy && !_failed);
  if (!_privacy && !_failed) {
    _spinner.start();
  } else {
    _spinner.stop();
  }
  _failedBox.set_visible(!_privacy && _failed);
  _scroll.set_visible(_privacy.has_value());
  if (!_privacy) return;
  // Rows are rebuilt only on the first load or when the calls feature changes; otherwise the tiles
  // stay and just their subtitles and spinners are updated.
  if (_rows.empty() || calls != _calls) {
    _calls = calls;
    _rebuildRows();
  }
  const std::vector<PrivacyRow> rows = privacyRows(_calls);
  for (const PrivacyRow& row : rows) {
    for (auto& [key, tile] : _tiles) {
      if (key == row.key) tile->setSubtitle(privacyLabelOf(row, *_privacy));
    }
    for (auto& [key, spinner] : _spinners) {
      if (key != row.key) continue;
      // An empty _savingKey equals no key, so with no save running every row's spinner is hidden.
      const bool saving = _savingKey == row.key;
      spinner->set_visible(saving);
      if (saving) {
        spinner->start();
      } else {
        spinner->stop();
      }
    }
  }
  _blocked->setSubtitle(std::to_string(_state.people().blocked().size()));
}

// Replaces the tiles and dividers and repacks the two lasting widgets behind them. Subtitles start
// empty, so _show must fill them afterwards, as it does right after calling this.
void PrivacyScreen::_rebuildRows() {
  // Each widget leaves the list before _rows, which owns it, destroys it.
  for (auto& row : _rows) _list.remove(*row);
  _rows.clear();
  // _tiles and _spinners hold plain pointers to widgets that went with _rows, so they must be
  // emptied along with it.
  _tiles.clear();
  _spinners.clear();
  // _blocked and _hint outlive a rebuild and must be taken out before they can be packed again at
  // the end. On the first build they have no parent yet.
  if (_blocked->get_parent() != nullptr) _list.remove(*_blocked);
  if (_hint.get_parent() != nullptr) _list.remove(_hint);
  auto divider = [this] {
    auto line = std::make_unique<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_margin_start(16);
    _list.pack_start(*line, Gtk::PACK_SHRINK);
    line->show();
    // Dividers are owned next to the tiles so that the next rebuild removes both: five privacy
    // rows make eleven entries, five tiles, five dividers and the one after the blocked row.
    _rows.push_back(std::move(line));
  };
  for (const PrivacyRow& row : privacyRows(_calls)) {
    // The handler keeps a copy of the key, since the table it is read from lasts only for this
    // loop.
    auto tile = std::make_unique<SettingsLink>("privacy-" + row.key, "", row.title, "",
                                               [this, key = row.key] { choose(key); }, "");
    tile->subtitleLabel().get_style_context()->remove_class("settings-subtitle");
    tile->subtitleLabel().get_style_context()->add_class("privacy-value");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(16, 16);
    spinner->set_no_show_all(true);
    tile->trailing().pack_start(*spinner, Gtk::PACK_SHRINK);
    _tiles.emplace_back(row.key, tile.get());
    // The spinner belongs to its tile, so this pointer is good for as long as _rows holds the
    // tile.
    _spinners.emplace_back(row.key, spinner);
    _list.pack_start(*tile, Gtk::PACK_SHRINK);
    tile->show();
    _rows.push_back(std::move(tile));
    divider();
  }
  _list.pack_start(*_blocked, Gtk::PACK_SHRINK);
  _blocked->show();
  divider();
  _list.pack_start(_hint, Gtk::PACK_SHRINK);
  _hint.show();
}

void PrivacyScreen::choose(const std::string& key) {
  // One save at a time; nothing before the choices are known.
  if (!_privacy || _savingKey) return;
  // The row is looked up in a fresh table and moved into the coroutine, which then owns it across
  // its waits. An unknown key does nothing.
  for (PrivacyRow& row : privacyRows(_calls)) {
    if (row.key == key) {
      async::spawn(_choose(std::move(row)), "privacy");
      return;
    }
  }
}

// Asks for a value and saves it. The row is marked as saving only after a pick, so an open dialog
// does not block other rows.
async::Task<void> PrivacyScreen::_choose(PrivacyRow row) {
  std::weak_ptr<char> alive = _alive;
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (navigator == nullptr) co_return;
  const Json current = privacyValueOf(*_privacy, row.key);
  // The copy captured by the callback shares its result with this one, so resolving there ends the
  // wait below.
  async::Deferred<std::optional<size_t>> picked;
  toolkit::Route& route =
      navigator->push(std::make_unique<toolkit::PopupRoute>(std::make_unique<ChoiceDialog>(row, current)));
  route.onPopped([picked](const std::any& result) mutable {
    // The cast gives null when the route closed without an index, which becomes an empty pick and
    // ends the step without a save.
    const size_t* index = std::any_cast<size_t>(&result);
    picked.resolve(index != nullptr ? std::optional<size_t>(*index) : std::nullopt);
  });
  const std::optional<size_t> index = co_await picked.wait();
  // Everything checked before the dialog is checked again, since another save may have started or
  // the screen may have gone while it was open.
  if (alive.expired() || !index || *index >= row.choices.size() || _savingKey || !_privacy) co_return;
  const Json value = row.choices[*index].value;
  // Picking the marked option sends no request.
  if (value == current) co_return;
  _savingKey = row.key;
  _show();
  std::exception_ptr other;
  try {
    // Only the changed key is sent, but the answer replaces the whole set, so the other rows also
    // show what the server now holds. On a failure _privacy is untouched and the row keeps its old
    // value.
    Privacy answer = co_await _state.owned(_state.accountPrefs().putPrivacy(Json{{row.key, value}}));
    if (!alive.expired()) _privacy = std::move(answer);
  } catch (const ApiException& e) {
    if (!alive.expired()) toast(*this, e.error, std::nullopt, /*warning=*/true);
  } catch (...) {
    // Held back rather than left to escape, because _savingKey would stay set and choose would
    // turn away every later tap.
    other = std::current_exception();
  }
  if (!alive.expired()) {
    _savingKey.reset();
    _show();
  }
  // Not a refusal of the server: reported by the task's owner, after the row is free again.
  if (other) std::rethrow_exception(other);
}

}  // namespace plimo
