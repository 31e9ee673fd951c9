/*
 * Shows a chat's pinned messages as cards loaded page by page, with a filter for the ones a bot
 * remembers, and sends the requests that unpin a message or change that mark. The requests run as
 * coroutines that write their answer into the panel's fields and then call _rebuild, which draws
 * the widgets anew from those fields but keeps cards whose inputs are the same. _generation
 * numbers the current list: _reload and _pick raise it, and a page asked for under an older number
 * is dropped. State changes go to _changed, which reloads when the chat's pin snapshot differs
 * from the one last seen and otherwise redraws if something on screen would differ.
 */
#include "app/screens/chat/bot/pins_panel.h"

#include <set>
#include <utility>

#include <atk/atk.h>
#include <glibmm/datetime.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include "app/api/api_exception.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/screens/chat/bot/pin_dialog.h"
#include "app/screens/chat/bot/pin_texts.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"

namespace plimo::chat {

namespace {

// _isBot rules out ids below this bound: -1'000'000'000'001 cannot be a bot, while the bound
// itself still passes.
constexpr int64_t kGroupIdBelow = -1'000'000'000'000;

std::string two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// "07/03 09:05" in local time.
std::string pinnedWhen(Instant at) {
  // This overload converts the given Unix time and does not read the clock. A time it cannot
  // represent gives an empty DateTime, and the result is then an empty string.
  Glib::DateTime t = Glib::DateTime::create_now_local(wholeSeconds(at));
  if (!t) return {};
  return two(t.get_day_of_month()) + "/" + two(t.get_month()) + " " + two(t.get_hour()) + ":" + two(t.get_minute());
}

Argb dangerColour() { return palette::tone(0xFFF87171, 0xFFB91C1C); }

// A flat button drawn as an outlined pill in `colour` (its outline that colour at 35 %, or the line
// colour for the text colour).
Gtk::Button* outlined(const std::string& key, const char* icon, const std::string& text, Argb colour,
                      std::optional<Argb> outline = std::nullopt) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("chat-flat");
  toolkit::setControlKey(*button, key);
  // The fill has zero alpha, so whatever lies behind the button shows through and the outline
  // alone marks the pill.
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 6, 0x00000000,
                                             message_list::Corners{10, 10, 10, 10}, outline.value_or(palette::line()));
  Gtk::Label* glyph = chatIcon(icon, colour);
  glyph->set_margin_start(10);
  pill->pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* label = plainLabel(text, colour, 13);
  label->set_margin_end(12);
  label->set_margin_top(6);
  label->set_margin_bottom(6);
  pill->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*pill);
  button->get_accessible()->set_name(text);
  return button;
}

}  // namespace

PinsPanel::PinsPanel(AppState& state, int64_t chatId, PanelForm form, Hooks hooks, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _state(state), _chat(chatId), _form(form), _hooks(std::move(hooks)) {
  // A caller that passes no avatar book gets the state's shared one; its picture source is kept
  // either way.
  _avatars = avatars.book ? avatars : AvatarSources{&state.people().avatarBook(), avatars.pictures};
  installChatScreenStyles();
  toolkit::setControlKey(*this, "pins-panel");
  get_style_context()->add_class("pins-panel");
  get_accessible()->set_name(std::string(tr("Tin đã ghim")));
  pack_start(_top, Gtk::PACK_SHRINK);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.set_shadow_type(Gtk::SHADOW_NONE);
  _scroller.set_vexpand(true);
  _list.set_margin_start(12);
  _list.set_margin_end(12);
  _list.set_margin_top(8);
  _list.set_margin_bottom(8);
  _scroller.add(_list);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_bottom, Gtk::PACK_SHRINK);
  // Scrolling is one of two triggers for the next page. The other is _checkAfterFrame, for a list
  // too short to scroll.
  _scrolled = _scroller.get_vadjustment()->signal_value_changed().connect([this] { nearEnd(); });
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.pins().changesOf(_chat), [this] { _changed(); });
  // Taking the marker now means that a later notice with the same snapshot redraws at most and
  // does not fetch the first page a second time.
  _seen = _marker();
  // _first does not set _loading or raise the generation itself; whoever starts it does both
  // beforehand. Here that also makes the first build show the loading dot and keeps nearEnd quiet.
  _loading = true;
  ++_generation;
  _rebuild();
  async::spawn(_first(_generation), "pins");
}

PinsPanel::~PinsPanel() {
  *_alive = false;
  // Both callbacks hold a plain `this`, so they are cut before the members are destroyed. The
  // coroutines and idle callbacks hold a weak pointer to _alive instead and find it expired.
  _stateChanged.stop();
  _scrolled.disconnect();
}

const BotInfo* PinsPanel::_profile() const { return _state.chatsState().bots().find(_chat); }

// Without a profile the answer is no, so the filter chips, the switches and the remember footer
// stay away until the profile is known. The result can therefore change during the panel's life,
// which is why _shownNow and _cardInputs both carry it.
bool PinsPanel::_isBot() const {
  const BotInfo* p = _profile();
  return p != nullptr && !p->isGroup && !p->isPerson && _chat >= kGroupIdBelow && !_state.api().isPerson(_chat) &&
         !_state.isSaved(_chat);
}

// Only a group can withhold the right to unpin. An unknown profile counts as allowed, so the
// buttons are there before the profile arrives.
bool PinsPanel::_canManage() const {
  const BotInfo* p = _profile();
  return p == nullptr || !p->isGroup || p->managesGroup();
}

// Empty while the chat has no snapshot, which _changed takes as no reason to reload. The fields
// are compared together, so swapping one pin for another shows up through the etag even when the
// total stays the same.
std::optional<PinsPanel::Marker> PinsPanel::_marker() const {
  auto found = _state.pins().pinBars().find(_chat);
  if (found == _state.pins().pinBars().end()) return std::nullopt;
  const PinSnapshot& s = found->second;
  return Marker{s.total, s.etag, s.rememberCount, s.rememberChars};
}

// The number of pins in the chat whatever the filter. With the remembered filter on, _total counts
// remembered pins only, so the figure comes from the snapshot or else from the last unfiltered
// page. With 25 pins of which 3 are remembered, _total is 3 and this still gives 25, provided one
// of those sources has it.
int64_t PinsPanel::_all() const {
  auto found = _state.pins().pinBars().find(_chat);
  if (_rememberedOnly) return found != _state.pins().pinBars().end() ? found->second.total : _allTotal;
  if (_loaded) return _total;
  return found != _state.pins().pinBars().end() ? found->second.total : 0;
}

// Until a page has come in, the snapshot supplies the number, and 0 stands in when there is none.
int64_t PinsPanel::_rememberedCount() const {
  if (_loaded) return _rememberCount;
  auto found = _state.pins().pinBars().find(_chat);
  return found != _state.pins().pinBars().end() ? found->second.rememberCount : 0;
}

// Sets _total to the length of the list being shown, which nearEnd and _content compare with
// _items.size() to tell whether more pages follow. For a page with total 25 and count 3, the
// unfiltered list gets _total 25; the filtered one gets 3 and leaves _allTotal as it was.
void PinsPanel::_took(const PinPage& page) {
  _total = _rememberedOnly ? page.count : page.total;
  if (!_rememberedOnly) _allTotal = page.total;
  _rememberCount = page.count;
  _rememberChars = page.chars;
  _maxCount = page.maxCount;
  _maxChars = page.maxChars;
}

// Loads the first page and replaces the list with it. The generation is passed in by the caller,
// so the coroutine can tell after the wait whether it is still the current load.
async::Task<void> PinsPanel::_first(int64_t generation) {
  // The panel may be destroyed during the wait. The weak pointer lives in the coroutine, so it can
  // be tested before any member is touched, in the catch block too.
  std::weak_ptr<bool> alive = _alive;
  ++_requests;
  const bool only = _rememberedOnly && _isBot();
  try {
    PinPage page = co_await _state.owned(_state.pins().pinPage(_chat, 0, only));
    // An outdated load leaves without clearing _loading, because that flag now belongs to the load
    // that replaced it.
    if (alive.expired() || generation != _generation) co_return;
    _items = std::move(page.items);
    _took(page);
    _loaded = true;
    _loading = false;
  } catch (const std::exception& failure) {
    if (alive.expired() || generation != _generation) co_return;
    logLine("pins", std::string("page failed: ") + failure.what());
    // _items and _loaded are left alone: after a failed reload the old cards stay, and the error
    // view appears only when there are none.
    _failed = true;
    _loading = false;
  }
  // Unlocks the switches whose request succeeded while this list was loading. It runs after a
  // failed load too, so that they do not stay locked; an outdated load returns earlier and leaves
  // them to its successor.
  for (int64_t id : std::exchange(_awaitingPage, {})) _toggling.erase(id);
  _rebuild();
  _checkAfterFrame();
}

// Appends the page that starts at the number of items held. It reads the generation without
// raising it: a reload makes this page outdated, but this page does not make a reload outdated.
async::Task<void> PinsPanel::_more() {
  std::weak_ptr<bool> alive = _alive;
  const int64_t generation = _generation;
  _loading = true;
  _moreFailed = false;
  ++_requests;
  const bool only = _rememberedOnly && _isBot();
  try {
    PinPage page = co_await _state.owned(_state.pins().pinPage(_chat, static_cast<int64_t>(_items.size()), only));
    if (alive.expired() || generation != _generation) co_return;
    // The offset counts items, so a pin added ahead of the list between two requests shifts it.
    // With 30 items held, the next page then begins with the 30th again; the set of ids skips it.
    std::set<int64_t> listed;
    for (const PinListItem& item : _items) listed.insert(item.message.id);
    for (PinListItem& item : page.items) {
      if (listed.insert(item.message.id).second) _items.push_back(std::move(item));
    }
    _took(page);
    _loading = false;
  } catch (const std::exception& failure) {
    if (alive.expired() || generation != _generation) co_return;
    logLine("pins", std::string("next page failed: ") + failure.what());
    _loading = false;
    // Keeps nearEnd from asking again at every scroll step. The retry button, _reload and _pick
    // clear it.
    _moreFailed = true;
  }
  _rebuild();
  _checkAfterFrame();
}

// A page may not fill the viewport, and then no scroll event would ever ask for the next one. The
// low priority lets GTK finish its layout first, so that nearEnd measures the height of the new
// cards.
void PinsPanel::_checkAfterFrame() {
  std::weak_ptr<bool> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) nearEnd();
  }, Glib::PRIORITY_LOW);
}

// Asks for the next page when little is left below the viewport. _loading allows one automatic
// request at a time, and _items.size() >= _total ends the paging.
void PinsPanel::nearEnd() {
  if (_loading || _moreFailed || !_loaded || static_cast<int64_t>(_items.size()) >= _total) return;
  // Before the widget is realized the adjustment has no real sizes; the distance would come out as
  // 0 and start a load.
  if (!get_realized()) return;
  Glib::RefPtr<Gtk::Adjustment> v = _scroller.get_vadjustment();
  // With an upper bound of 2000, a page of 600 and a value of 1100, 300 pixels remain. A list
  // shorter than the viewport gives 0, so the next page is fetched at once.
  const double remaining = std::max(0.0, v->get_upper() - v->get_page_size() - v->get_value());
  if (remaining <= kNearEnd) async::spawn(_more(), "pins");
}

// Fetches the first page again without clearing or redrawing: the present cards stay until the
// answer replaces them. A caller that needs the screen to change at once calls _rebuild itself.
void PinsPanel::_reload() {
  _loading = true;
  _failed = false;
  _moreFailed = false;
  // Makes every page still under way outdated, whether it came from _first or from _more.
  ++_generation;
  async::spawn(_first(_generation), "pins");
}

// Changes the filter. The list is emptied, unlike in _reload, because its items belong to the
// other filter; with _loaded false the rebuild shows the loading dot.
void PinsPanel::_pick(bool rememberedOnly) {
  if (rememberedOnly == _rememberedOnly) return;
  _rememberedOnly = rememberedOnly;
  _items.clear();
  _loaded = false;
  _failed = false;
  _moreFailed = false;
  _loading = true;
  ++_generation;
  _rebuild();
  async::spawn(_first(_generation), "pins");
}

void PinsPanel::_changed() {
  ++_wakes;
  const std::optional<Marker> marker = _marker();
  // A missing snapshot is not taken as a change. When the marker differs nothing is drawn here,
  // since _first rebuilds once the page is in.
  if (marker && marker != _seen) {
    _seen = marker;
    _reload();
    return;
  }
  // Many notices alter nothing this panel shows. Comparing with the values of the last build
  // avoids replacing widgets for them.
  if (_drawn && *_drawn == _shownNow()) return;
  _rebuild();
}

// Collects what a build depends on. A value that the widgets show but that is absent here would go
// stale, because _changed would see no difference and skip the rebuild.
PinsPanel::Shown PinsPanel::_shownNow() const {
  Shown shown{.items = _items,
              .total = _total,
              .all = _all(),
              .remembered = _rememberedCount(),
              .rememberCount = _rememberCount,
              .rememberChars = _rememberChars,
              .maxCount = _maxCount,
              .maxChars = _maxChars,
              .rememberedOnly = _rememberedOnly,
              .loaded = _loaded,
              .failed = _failed,
              .moreFailed = _moreFailed,
              .isBot = _isBot(),
              .canManage = _canManage(),
              .saved = _state.isSaved(_chat),
              .toggling = _toggling,
              .language = std::string(currentLanguage()),
              .text = PlimoPalette::current().text};
  if (const BotInfo* p = _profile()) shown.profileName = p->name();
  // These are the resolved texts rather than the ids and times behind them. A renamed group
  // member, for example, alters the name on a card while the item itself stays equal.
  for (const PinListItem& item : _items) {
    shown.pinners.push_back(_pinner(item));
    shown.pinnedWhen.push_back(pinnedWhen(item.pinnedAt));
  }
  return shown;
}

// The item is taken by value, because the card and the list entry it came from can be gone before
// the request ends.
async::Task<void> PinsPanel::_unpin(PinListItem item) {
  // One unpin per message until it settles, whichever panel asked: a second tap sends nothing.
  static std::set<std::pair<int64_t, int64_t>> running;
  const std::pair<int64_t, int64_t> key{_chat, item.message.id};
  if (!running.insert(key).second) co_return;
  // Frees the key on every way out: success, failure, or a return because the panel is gone.
  // Otherwise the message could not be unpinned again while the program runs.
  struct Settled {
    std::pair<int64_t, int64_t> key;
    ~Settled() { running.erase(key); }
  } settled{key};
  std::weak_ptr<bool> alive = _alive;
  try {
    co_await _state.owned(_state.pins().unpinMessage(_chat, item.message.id));
    if (alive.expired()) co_return;
    // The list may have been reloaded during the wait, so the item is looked up again by id. If it
    // is no longer there, the new page's totals already hold and must not be lowered a second
    // time.
    auto at = std::find_if(_items.begin(), _items.end(), [&](const PinListItem& i) { return i.message.id == item.message.id; });
    if (at != _items.end()) {
      _items.erase(at);
      _total = std::max<int64_t>(0, _total - 1);
      _allTotal = std::max<int64_t>(0, _allTotal - 1);
    }
    _rebuild();
  } catch (const std::exception&) {
    if (!alive.expired()) toast(*this, std::string(tr("Không bỏ ghim được — thử lại")), std::nullopt, true);
  }
}

// Asks first, then unpins everything in the chat, also when the remembered filter is on; the
// number in the question is therefore _all() and not _total.
async::Task<void> PinsPanel::_unpinAll() {
  std::weak_ptr<bool> alive = _alive;
  const int64_t n = _all();
  std::string text = std::string(tr("Tin vẫn còn trong chat, chỉ không còn trên thanh ghim."));
  if (_isBot()) text += " " + std::string(tr("Tin bot luôn nhớ cũng bị bỏ."));
  const bool yes = co_await confirmInApp(*this, trf("Bỏ ghim {n} tin?", {{"n", n}}), text,
                                         std::string(tr("Bỏ ghim tất cả")), ConfirmOptions{.danger = true})
                       .wait();
  // The panel can close while the question is open, so it is checked here as well as after the
  // request.
  if (!yes || alive.expired()) co_return;
  try {
    co_await _state.owned(_state.pins().unpinAll(_chat));
    if (alive.expired()) co_return;
    // Empties the list at once. With _total at 0 as well, nearEnd sees a complete list and does
    // not ask for another page.
    _items.clear();
    _total = 0;
    _allTotal = 0;
    _rebuild();
  } catch (const std::exception&) {
    if (!alive.expired()) toast(*this, std::string(tr("Không bỏ ghim được — thử lại")), std::nullopt, true);
  }
}

// Turns a failed request into the text for the toast. Rethrowing is how the stored exception's
// type is told apart; anything but an API error with a known remember code gets the general text.
std::string PinsPanel::_refusal(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& failure) {
    // The characters still free, kept within 0 and the maximum. With 4000 allowed, 3850 used gives
    // 150, while 4100 used gives 0 and not -100. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires.
    const std::string text =
        rememberRefusal(failure.code, std::clamp<int64_t>(_maxChars - _rememberChars, 0, std::max<int64_t>(0, _maxChars)));
    if (!text.empty()) return text;
  } catch (...) {
  }
  return std::string(tr("Không đổi được — thử lại"));
}

// Flips the remember mark by pinning the message again with the opposite value. The id sits in
// _toggling from the tap until the fresh list is in, or until the request fails, and its switch is
// insensitive meanwhile.
async::Task<void> PinsPanel::_toggle(PinListItem item) {
  const int64_t id = item.message.id;
  if (_toggling.contains(id)) co_return;
  std::weak_ptr<bool> alive = _alive;
  _toggling.insert(id);
  // Redraws the card with its switch locked. The switch is built from item.remember, so it shows
  // the old value until the list is loaded again.
  _rebuild();
  const int64_t generation = _generation;
  std::exception_ptr failed;
  try {
    co_await _state.owned(_state.pins().pinMessage(_chat, id, !item.remember));
  } catch (...) {
    failed = std::current_exception();
  }
  if (alive.expired()) co_return;
  // If the generation moved during the request, another first page was already started and no
  // second one is needed. Taking the marker before the reload stops a later notice about the same
  // snapshot from loading once more.
  if (!failed && generation == _generation) {
    _seen = _marker();
    _reload();
  }
  if (failed) toast(*this, _refusal(failed), std::nullopt, true);
  if (!failed && _loading) {
    // The switch stays locked until the first page of the list loading now is in.
    _awaitingPage.insert(id);
  } else {
    // Reached after a failure, or when no load is under way whose end could unlock the switch.
    _toggling.erase(id);
  }
  _rebuild();
}

// The side form stays open after a jump; the other forms close before the jump is reported.
void PinsPanel::_go(int64_t messageId) {
  if (_form != PanelForm::side) _close();
  if (_hooks.onGo) _hooks.onGo(messageId);
}

void PinsPanel::_close() {
  if (_hooks.onClose) _hooks.onClose();
}

// Gives the id, name and avatar to show as the one who pinned. In a group that is the member with
// the matching id; someone no longer among the members appears under a general name, with the id
// kept and no avatar. Elsewhere it is the chat itself when the bot pinned, else the signed-in
// user, with a plain "you" when there is none.
std::tuple<int64_t, std::string, std::string> PinsPanel::_pinner(const PinListItem& item) const {
  const BotInfo* p = _profile();
  if (p != nullptr && p->isGroup) {
    for (const Member& m : p->members) {
      if (item.pinnedById && m.id == *item.pinnedById) return {m.id, m.name, m.avatar};
    }
    return {item.pinnedById.value_or(0), std::string(tr("Thành viên nhóm")), std::string()};
  }
  if (item.pinnedByBot) return {_chat, p != nullptr ? p->name() : std::string(), p != nullptr ? p->avatar : std::string()};
  if (const Account* user = _state.user()) return {user->id, user->name, user->avatar};
  return {0, std::string(tr("Bạn")), std::string()};
}

// Draws everything from the fields. _drawn is taken first, so that the next _changed compares
// against exactly this build.
void PinsPanel::_rebuild() {
  _drawn = _shownNow();
  // The cards come out of the old list before it goes; those whose inputs stay go into the new one.
  for (auto& [id, kept] : _cards) {
    if (Gtk::Container* parent = kept.widget->get_parent()) parent->remove(*kept.widget);
  }
  // _card enters the ids it places here, and the loop below uses them to find the cards that were
  // not needed.
  _cardsPlaced.clear();
  for (Gtk::Box* box : {&_top, &_list, &_bottom}) {
    toolkit::dropChildren(*box);
  }
  if (Gtk::Widget* header = _header()) _top.pack_start(*header, Gtk::PACK_SHRINK);
  if (Gtk::Widget* chips = _chips()) _top.pack_start(*chips, Gtk::PACK_SHRINK);
  _list.pack_start(*_content(), Gtk::PACK_SHRINK);
  if (Gtk::Widget* footer = _footer()) _bottom.pack_start(*footer, Gtk::PACK_SHRINK);
  // Drops the cards this build did not place, such as an unpinned message or the whole list while
  // a new filter loads. erase returns the next position, so the iterator stays valid.
  for (auto it = _cards.begin(); it != _cards.end();) {
    if (_cardsPlaced.contains(it->first)) {
      ++it;
      continue;
    }
    toolkit::dropChild(*it->second.widget);
    it = _cards.erase(it);
  }
  // GTK 3 creates widgets hidden, so the new ones must be shown after each build.
  show_all_children();
}

Gtk::Widget* PinsPanel::_header() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  bar->set_margin_start(16);
  bar->set_margin_end(8);
  bar->set_size_request(-1, 56);
  if (_form == PanelForm::fullScreen) {
    auto* back = Gtk::make_managed<Gtk::Button>();
    back->set_relief(Gtk::RELIEF_NONE);
    back->add(*chatIcon("arrow_back"));
    back->set_tooltip_text(std::string(tr("Quay lại")));
    back->get_accessible()->set_name(std::string(tr("Quay lại")));
    toolkit::setControlKey(*back, "pins-panel-back");
    back->signal_clicked().connect([this] { _close(); });
    back->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*back, Gtk::PACK_SHRINK);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    titles->set_valign(Gtk::ALIGN_CENTER);
    titles->pack_start(*plainLabel(std::string(tr("Tin đã ghim")), PlimoPalette::current().text, 16, true), Gtk::PACK_SHRINK);
    const BotInfo* p = _profile();
    // The second line is left out while the name is unknown, so the header does not show an empty
    // row.
    if (p != nullptr && !p->name().empty()) {
      const std::string second = _state.isSaved(_chat) ? std::string(tr("Tin nhắn lưu trữ")) : p->name();
      titles->pack_start(*plainLabel(second, palette::muted(), 12), Gtk::PACK_SHRINK);
    }
    bar->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* title = plainLabel(trf("Tin đã ghim · {n}", {{"n", _all()}}), PlimoPalette::current().text, 16, true);
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    toolkit::setControlKey(*title, "pins-panel-title");
    bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    auto* close = chatCloseButton("pins-panel-close", std::string(tr("Đóng")));
    close->set_valign(Gtk::ALIGN_CENTER);
    close->signal_clicked().connect([this] { _close(); });
    bar->pack_start(*close, Gtk::PACK_SHRINK);
  }
  column->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::line(), message_list::Corners{0, 0, 0, 0});
  rule->set_size_request(-1, 1);
  column->pack_start(*rule, Gtk::PACK_SHRINK);
  return column;
}

// Returns nothing outside a bot chat and when the error view fills the panel. During a load the
// chips remain, so the filter can be changed without waiting.
Gtk::Widget* PinsPanel::_chips() {
  if (!_isBot() || (_failed && _items.empty())) return nullptr;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_margin_start(12);
  row->set_margin_top(10);
  row->set_margin_bottom(4);
  auto chip = [&](const std::string& key, const std::string& text, bool selected, bool value) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    // Must come before the handler is connected: in GTK 3 set_active emits `clicked` when it
    // changes the state, and building the chips would then trigger the handler.
    button->set_active(selected);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("chat-flat");
    toolkit::setControlKey(*button, key);
    auto* pill = Gtk::make_managed<RoundedBox>(
        Gtk::ORIENTATION_HORIZONTAL, 0, selected ? withAlpha(palette::teal(), 0.14) : 0x00000000,
        message_list::Corners{14, 14, 14, 14}, selected ? withAlpha(palette::teal(), 0.5) : palette::line());
    auto* label = plainLabel(text, selected ? palette::tealText() : palette::muted(), 13, selected);
    label->set_margin_start(12);
    label->set_margin_end(12);
    label->set_margin_top(5);
    label->set_margin_bottom(5);
    pill->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*pill);
    button->get_accessible()->set_name(text);
    button->signal_clicked().connect([this, value] {
      // The panel rebuilds from its own filter: the toggle's own state is not the source.
      std::weak_ptr<bool> alive = _alive;
      // A rebuild destroys this very button, so it waits until the click has been handled. A tap
      // on the chip already selected has switched the toggle off, and a plain rebuild puts it
      // back; the other chip goes to _pick.
      Glib::signal_idle().connect_once([this, alive, value] {
        if (!alive.expired()) value == _rememberedOnly ? _rebuild() : _pick(value);
      });
    });
    row->pack_start(*button, Gtk::PACK_SHRINK);
  };
  chip("pins-chip-all", trf("Tất cả {n}", {{"n", _all()}}), !_rememberedOnly, false);
  chip("pins-chip-remember", trf("Bot luôn nhớ {n}", {{"n", _rememberedCount()}}), _rememberedOnly, true);
  return row;
}

// The order of the cases matters. After a failed first page _loaded is still false, so the error
// has to be tested before the loading dot or it would never be seen.
Gtk::Widget* PinsPanel::_content() {
  auto centred = [](Gtk::Box* box) {
    box->set_halign(Gtk::ALIGN_CENTER);
    box->set_margin_top(48);
    return box;
  };
  if (_failed && _items.empty()) {
    auto* box = centred(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10));
    box->pack_start(*plainLabel(std::string(tr("Không tải được tin ghim.")), palette::muted(), 14), Gtk::PACK_SHRINK);
    Gtk::Button* retry = textButton(std::string(tr("Thử lại")), palette::tealText());
    toolkit::setControlKey(*retry, "pins-retry");
    // _reload clears the error but draws nothing, so the rebuild replaces the error view at once,
    // with the loading dot if no page of this list has come in yet.
    retry->signal_clicked().connect([this] {
      _reload();
      _rebuild();
    });
    box->pack_start(*retry, Gtk::PACK_SHRINK);
    return box;
  }
  if (!_loaded) {
    auto* box = centred(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0));
    toolkit::setControlKey(*box, "pins-loading");
    box->pack_start(*plainLabel("●", palette::teal(), 10), Gtk::PACK_SHRINK);
    return box;
  }
  if (_items.empty()) {
    auto* box = centred(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10));
    toolkit::setControlKey(*box, "pins-empty-badge");
    if (_rememberedOnly) {
      box->pack_start(*chatIcon("psychology"), Gtk::PACK_SHRINK);
      box->pack_start(*plainLabel(std::string(tr("Chưa có tin nào bot luôn nhớ")), PlimoPalette::current().text, 14),
                      Gtk::PACK_SHRINK);
    } else {
      box->pack_start(*chatIcon("push_pin"), Gtk::PACK_SHRINK);
      box->pack_start(*plainLabel(std::string(tr("Chưa có tin ghim")), PlimoPalette::current().text, 14, true),
                      Gtk::PACK_SHRINK);
      auto* hint = plainLabel(std::string(tr("Giữ tay (điện thoại) / Chuột phải (máy tính) vào một tin rồi chọn “Ghim”.")),
                              palette::muted(), 13);
      hint->set_line_wrap(true);
      hint->set_justify(Gtk::JUSTIFY_CENTER);
      box->pack_start(*hint, Gtk::PACK_SHRINK);
    }
    return box;
  }
  auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  for (const PinListItem& item : _items) cards->pack_start(*_card(item), Gtk::PACK_SHRINK);
  // Ends the list with a sign that more follows. After a failure it is a button, since nearEnd
  // stays off until _moreFailed is cleared.
  if (static_cast<int64_t>(_items.size()) < _total) {
    if (_moreFailed) {
      Gtk::Button* retry = textButton(std::string(tr("Thử lại")), palette::tealText());
      toolkit::setControlKey(*retry, "pins-more-retry");
      retry->set_halign(Gtk::ALIGN_CENTER);
      retry->signal_clicked().connect([this] { async::spawn(_more(), "pins"); });
      cards->pack_start(*retry, Gtk::PACK_SHRINK);
    } else {
      auto* dot = plainLabel("●", palette::teal(), 10);
      toolkit::setControlKey(*dot, "pins-more-loading");
      cards->pack_start(*dot, Gtk::PACK_SHRINK);
    }
  }
  return cards;
}

// The values that decide whether a kept card may be used again. Anything new that _buildCard shows
// has to be added here, or old cards would keep showing the former value.
PinsPanel::CardInputs PinsPanel::_cardInputs(const PinListItem& item) const {
  return CardInputs{.item = item,
                    .pinner = _pinner(item),
                    .pinnedWhen = pinnedWhen(item.pinnedAt),
                    .isBot = _isBot(),
                    .canManage = _canManage(),
                    .toggling = _toggling.contains(item.message.id),
                    .language = std::string(currentLanguage()),
                    .text = PlimoPalette::current().text};
}

Gtk::Widget* PinsPanel::_card(const PinListItem& item) {
  const int64_t id = item.message.id;
  // A message listed twice (a page overtaken by a change) gets a card of its own that is not kept.
  if (!_cardsPlaced.insert(id).second) return _buildCard(item);
  CardInputs inputs = _cardInputs(item);
  auto kept = _cards.find(id);
  // Equal inputs also mean that the item captured in the old card's handlers is still right, which
  // makes reuse correct for taps as well as for looks. Otherwise the old widget goes before its
  // entry, which holds the pointer to it.
  if (kept != _cards.end()) {
    if (kept->second.inputs == inputs) return kept->second.widget;
    toolkit::dropChild(*kept->second.widget);
    _cards.erase(kept);
  }
  Gtk::Widget* card = _buildCard(item);
  _cards.emplace(id, KeptCard{std::move(inputs), card});
  return card;
}

Gtk::Widget* PinsPanel::_buildCard(const PinListItem& item) {
  const int64_t id = item.message.id;
  const std::string sid = std::to_string(id);
  auto* card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 8, palette::panelHigh(),
                                             message_list::Corners{12, 12, 12, 12});
  toolkit::setControlKey(*card, "pin-row-" + sid);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  toolkit::setControlKey(*who, "pins-who-" + sid);
  const auto [pinnerId, pinnerName, pinnerAvatar] = _pinner(item);
  auto* face = Gtk::make_managed<Avatar>(_avatars, Avatar::Inputs{.id = pinnerId, .name = pinnerName,
                                                                  .avatar = pinnerAvatar, .size = 22});
  face->set_valign(Gtk::ALIGN_CENTER);
  who->pack_start(*face, Gtk::PACK_SHRINK);
  auto* name = plainLabel(pinnerName, PlimoPalette::current().text, 13, true);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  who->pack_start(*name, Gtk::PACK_SHRINK);
  who->pack_start(*plainLabel(trf("ghim · {t}", {{"t", pinnedWhen(item.pinnedAt)}}), palette::muted(), 12.5),
                  Gtk::PACK_SHRINK);
  if (item.remember && _isBot()) {
    auto* mark = plainLabel(std::string(tr("Bot nhớ")), palette::remember(), 12.5, true);
    toolkit::setControlKey(*mark, "pins-mark-" + sid);
    who->pack_start(*mark, Gtk::PACK_SHRINK);
  }
  card->pack_start(*who, Gtk::PACK_SHRINK);
  auto* quote = plainLabel(pinQuote(item.message), PlimoPalette::current().text, 14);
  quote->set_line_wrap(true);
  // GTK applies the line limit only to a label that both wraps and ellipsizes, so these three
  // settings belong together.
  quote->set_lines(3);
  quote->set_ellipsize(Pango::ELLIPSIZE_END);
  quote->set_xalign(0);
  card->pack_start(*quote, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  Gtk::Button* go = outlined("pins-go-" + sid, "arrow_forward", std::string(tr("Đi tới tin")), PlimoPalette::current().text);
  go->signal_clicked().connect([this, id] { _go(id); });
  actions->pack_start(*go, Gtk::PACK_SHRINK);
  if (_canManage()) {
    Gtk::Button* unpin = outlined("pins-unpin-" + sid, "push_pin", std::string(tr("Bỏ ghim")), PlimoPalette::current().text);
    // The handler owns a copy of the item, because _items can be replaced while the card is still
    // on screen.
    unpin->signal_clicked().connect([this, item] { async::spawn(_unpin(item), "pins"); });
    actions->pack_start(*unpin, Gtk::PACK_SHRINK);
  }
  if (_isBot()) {
    auto* area = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    toolkit::setControlKey(*area, "pins-remember-area-" + sid);
    area->set_size_request(-1, 48);
    // The label belongs to the switch's target: a tap on it flips the switch too.
    auto* caption = Gtk::make_managed<Gtk::EventBox>();
    caption->set_visible_window(false);
    caption->add(*plainLabel(std::string(tr("Bot nhớ")), palette::muted(), 12.5));
    toolkit::setControlKey(*caption, "pins-switch-label-" + sid);
    area->pack_start(*caption, Gtk::PACK_SHRINK);
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    // Set before the handler below is connected; otherwise the change of `active` would emit
    // state-set and start a request for every remembered card built.
    toggle->set_active(item.remember);
    toggle->set_valign(Gtk::ALIGN_CENTER);
    toggle->set_sensitive(!_toggling.contains(id));
    toggle->get_accessible()->set_name(std::string(tr("Bot nhớ")));
    toolkit::setControlKey(*toggle, "pins-switch-" + sid);
    toggle->signal_state_set().connect([this, item](bool) {
      std::weak_ptr<bool> alive = _alive;
      // After the switch's own handling: the toggle rebuilds the card that holds it.
      Glib::signal_idle().connect_once([this, alive, item] {
        if (!alive.expired()) async::spawn(_toggle(item), "pins");
      });
      // Returning true stops GTK's default handler from committing the new state. The rebuild in
      // _toggle then draws the switch from the item, so a refused change falls back to the old
      // position.
      return true;
    }, false);
    area->pack_start(*toggle, Gtk::PACK_SHRINK);
    caption->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    caption->signal_button_release_event().connect([toggle](GdkEventButton* event) {
      // The caption does not become insensitive with the switch, so it has to check the lock
      // itself. set_active then emits state-set, and the tap takes the same path as one on the
      // switch.
      if (event->button != 1 || !toggle->get_sensitive()) return false;
      toggle->set_active(!toggle->get_active());
      return true;
    });
    actions->pack_end(*area, Gtk::PACK_SHRINK);
  }
  card->pack_start(*actions, Gtk::PACK_SHRINK);
  // Reaches only children already packed, so a new row has to be added above this loop to get the
  // side margins.
  for (Gtk::Widget* child : card->get_children()) {
    child->set_margin_start(12);
    child->set_margin_end(12);
  }
  who->set_margin_top(10);
  actions->set_margin_bottom(8);
  return card;
}

Gtk::Widget* PinsPanel::_footer() {
  if (!_loaded) return nullptr;
  // In a bot chat the footer stays under an empty remembered list, so the budget remains visible.
  // Elsewhere it holds just the unpin button and needs both the right to manage and a pin in the
  // list.
  const bool show = _isBot() ? (!_items.empty() || _rememberedOnly) : (_canManage() && !_items.empty());
  if (!show) return nullptr;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::line(), message_list::Corners{0, 0, 0, 0});
  rule->set_size_request(-1, 1);
  column->pack_start(*rule, Gtk::PACK_SHRINK);
  if (_isBot()) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    toolkit::setControlKey(*line, "pins-remember-footer");
    line->pack_start(*chatIcon("psychology"), Gtk::PACK_SHRINK);
    line->pack_start(*plainLabel(std::string(tr("Bot luôn nhớ")) + ": ", palette::muted(), 13), Gtk::PACK_SHRINK);
    // Either budget alone turns the figures to the danger colour, and a full one does not yet:
    // with a maximum of 10, 10 messages keep the text colour and 11 change it.
    const bool over = _rememberCount > _maxCount || _rememberChars > _maxChars;
    auto* counts = plainLabel(trf("{c}/10 tin · {t}/4.000 chữ", {{"c", groupedNumber(_rememberCount)},
                                                                {"t", groupedNumber(_rememberChars)}}),
                              over ? dangerColour() : PlimoPalette::current().text, 13, true);
    toolkit::setControlKey(*counts, "pins-remember-counts");
    line->pack_start(*counts, Gtk::PACK_SHRINK);
    line->set_margin_start(16);
    line->set_margin_end(16);
    column->pack_start(*line, Gtk::PACK_SHRINK);
    // The two zeros are the addition, so the meter shows what is remembered now without a pending
    // message.
    auto* meter = Gtk::make_managed<RememberMeter>(_rememberCount, _rememberChars, 0, 0, _maxCount, _maxChars, false);
    meter->set_margin_start(16);
    meter->set_margin_end(16);
    column->pack_start(*meter, Gtk::PACK_SHRINK);
  }
  // Tests _all() and not the visible list: with 12 pins and none remembered, the filtered list is
  // empty but the button is still offered.
  if (_canManage() && _all() > 0) {
    Gtk::Button* all = outlined("pins-unpin-all", "push_pin", std::string(tr("Bỏ ghim tất cả")), dangerColour(),
                                 withAlpha(dangerColour(), 0.35));
    all->set_halign(Gtk::ALIGN_END);
    all->set_margin_end(16);
    all->signal_clicked().connect([this] { async::spawn(_unpinAll(), "pins"); });
    column->pack_start(*all, Gtk::PACK_SHRINK);
  }
  column->set_margin_bottom(12);
  return column;
}

}  // namespace plimo::chat
