// The plan panel's action rows and options menu: each action becomes an ordinary message to the bot
// in a fixed wording (the bot edits its plan in reply); the menu hides or shows the plan in the pin
// bar, collapses or expands every section and copies the plan as text.

#include <exception>
#include <set>
#include <utility>

#include <glibmm/main.h>
#include <gtkmm/button.h>

#include "app/api/api_exception.h"
#include "app/controls/compact_tap_target.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/plan_item_tile.h"
#include "app/screens/chat/bot/plan_panel.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/consent_first.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/pins/pins_state.h"
#include "app/state/prefs/prefs_state.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// The "Làm trước" requests under way, by chat and plan item: a second tap before the first settled
// sends nothing.
std::set<std::pair<int64_t, int64_t>>& doFirstRunning() {
  // A function-local static lives as long as the program and is shared by every panel, so closing
  // a chat's panel and opening it again does not lift the block on a request still under way.
  static std::set<std::pair<int64_t, int64_t>> running;
  return running;
}

// Waits for a "Làm trước" request the caller entered in doFirstRunning, and takes it out once it
// settled (or was dropped).
async::Task<void> doFirstOnce(int64_t chat, int64_t item, async::Task<void> post) {
  // The key is erased in a destructor so that it goes on each way out: a normal end, an exception
  // from the awaited post, or the coroutine frame being destroyed. A key left behind would make
  // every later tap on that entry do nothing.
  struct Settled {
    std::pair<int64_t, int64_t> key;
    ~Settled() { doFirstRunning().erase(key); }
  } settled{{chat, item}};
  // The local `settled` stays in the coroutine frame across this wait, which keeps the key in the
  // set until the post has ended.
  co_await std::move(post);
}

// The kind decides the text colour, the style class and the outline of a button, not what a tap
// does.
enum class ActKind { ask, danger, first };

// One button of an action row before it is built. `name` becomes part of the control key, `label`
// also serves as tooltip and accessible name, and `icon` is a bare pointer, so it has to point at
// text that outlives the build, such as a literal.
struct ActBtn {
  std::string name;
  std::string label;
  const char* icon;
  ActKind kind;
  std::function<void()> tap;
};

Gtk::Button* actButton(const ActBtn& act, const std::string& id, bool icons) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("plan-act");
  // `first` takes the accent style and `ask` the neutral one.
  const Argb colour = act.kind == ActKind::danger  ? palette::rose()
                      : act.kind == ActKind::first ? palette::tone(0xFF5EEAD4, palette::tealText())
                                                   : palette::tone(0xFFFFFFFF, 0xFF1B1E22);
  button->get_style_context()->add_class(act.kind == ActKind::danger  ? "danger"
                                         : act.kind == ActKind::first ? "accent"
                                                                      : "neutral");
  // The key joins action and entry, so the cancel button of entry 12 is "plan-act-cancel-12" and
  // stays distinct from the same action under another tile.
  toolkit::setControlKey(*button, "plan-act-" + act.name + "-" + id);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->set_halign(Gtk::ALIGN_CENTER);
  if (icons) {
    Gtk::Label* glyph = chatIcon(act.icon);
    // The glyph's label already carries attributes, so the colour is added to a copy of them;
    // setting a fresh list with the colour alone would drop the rest. A null copy means there were
    // none, and an empty list takes its place.
    PangoAttrList* attrs = pango_attr_list_copy(glyph->get_attributes().gobj());
    if (attrs == nullptr) attrs = pango_attr_list_new();
    addColour(attrs, colour);
    gtk_label_set_attributes(glyph->gobj(), attrs);
    // The label holds its own reference to the list, so the one made here is given back.
    pango_attr_list_unref(attrs);
    row->pack_start(*glyph, Gtk::PACK_SHRINK);
  }
  auto* label = plainLabel(act.label, colour, 13);
  // A label too long for its button is cut with an ellipsis; the tooltip and accessible name below
  // keep the full text.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  row->set_margin_start(icons ? 12 : 6);
  row->set_margin_end(icons ? 12 : 6);
  // The pill: the panel's fill, outlined 1 px (the accent kind in teal at 60 %).
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, palette::panel(),
                                             message_list::Corners{10, 10, 10, 10},
                                             act.kind == ActKind::first ? withAlpha(palette::teal(), 0.6) : palette::line());
  pill->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  button->add(*pill);
  button->get_style_context()->add_class("chat-flat");
  button->set_size_request(-1, 32);
  button->set_tooltip_text(act.label);
  button->get_accessible()->set_name(act.label);
  markCompactTapTarget(*button);
  // The signal keeps its own copy of the function, so the tap still works after the caller's list
  // of actions is gone.
  button->signal_clicked().connect(act.tap);
  return button;
}

}  // namespace

// Until the first tap the current entry counts as open. From then on `_openId` alone decides, and
// when it is empty no tile is open. For example, with 12 current, tapping 12 closes it, and if 15
// then becomes current it stays closed until tapped.
bool PlanPanel::_isOpen(const std::string& id, bool current) const {
  if (_toggled) return _openId == id;
  return current;
}

void PlanPanel::_toggle(const std::string& id, bool current) {
  // Read before `_toggled` is set: with the flag already on and `_openId` still empty, a first tap
  // on the current tile would find it closed and open it again instead of closing it.
  const bool wasOpen = _isOpen(id, current);
  _toggled = true;
  if (wasOpen) {
    _openId.reset();
  } else {
    _openId = id;
  }
  // Forced, because the open tile is not part of the inputs a rebuild compares, so an unforced one
  // could find nothing changed.
  _rebuild(true);
}

// Moves the hover mark after the pointer has rested on a tile for 300 ms. Leaving a tile cancels a
// mark still on its way but does not clear the one already shown; that stays until another tile
// earns it.
void PlanPanel::_hovered(const std::string& id, bool entering) {
  if (entering) {
    // One timer serves all tiles, so entering a tile drops the wait begun for the previous one.
    // Going back to the tile that has the mark ends here with nothing to change.
    _hoverTimer.stop();
    _pendingHover = id;
    if (_hoverId == id) return;
    _hoverTimer.start(kHoverDelay, [this, id] {
      _pendingHover.reset();
      std::optional<std::string> old = _hoverId;
      _hoverId = id;
      // Only the two tiles the mark leaves and reaches change.
      if (old) {
        // Tiles are looked up by id when the timer fires, since the entry that had the mark may
        // have left the panel during the wait.
        if (auto t = _tiles.find(*old); t != _tiles.end()) t->second->setHovered(false);
      }
      if (auto t = _tiles.find(id); t != _tiles.end()) t->second->setHovered(true);
    });
    return;
  }
  // Compared by id so that a late leave from the old tile cannot cancel the wait that the newly
  // entered tile has started.
  if (_pendingHover == id) {
    _hoverTimer.stop();
    _pendingHover.reset();
  }
}

// Builds the action row for one entry, or returns null when none should show. Exactly one of
// `item` and `unfiled` is expected: without an item the id is read from `unfiled` unchecked. The
// phone form shows the row under the open tile and ignores `show`; the other forms follow `show`
// and ignore `current`.
Gtk::Widget* PlanPanel::_actions(bool show, bool current, const PlanItem* item, const UnfiledJob* unfiled) {
  const std::string id = item != nullptr ? std::to_string(item->id) : unfiled->job.id;
  const bool phone = phoneForm(_form);
  if (phone ? !_isOpen(id, current) : !show) return nullptr;
  std::vector<ActBtn> acts;
  if (unfiled != nullptr && unfiled->job.running()) {
    // The tap comes long after this call, when the plan behind the pointer may have been replaced,
    // so the closure keeps a copy. The item actions below do the same.
    UnfiledJob job = *unfiled;
    acts.push_back({"stop", std::string(tr("Dừng")), "stop", ActKind::danger, [this, job] {
                      async::spawn(_confirmThen(trf("Dừng việc độc lập {id}?", {{"id", job.job.id}}),
                                                job.title + "\n\n" +
                                                    std::string(tr("Bot sẽ nhận một tin nhắn để dừng việc độc lập này.")),
                                                std::string(tr("Dừng việc")), planStopText(job)),
                                   "plan");
                    }});
  }
  // Buttons depend on the status: a pending item gets first, cancel and ask, an item that is
  // neither pending, done nor cancelled gets cancel and ask, and a done or cancelled one gets ask
  // alone.
  if (item != nullptr && item->status == PlanStatus::pending) {
    PlanItem copy = *item;
    acts.push_back({"first", std::string(tr("Làm trước")), "arrow_upward", ActKind::first,
                    [this, copy] {
                      // The key goes in before the task is spawned, so a second click finds it
                      // present, `insert` reports false, and nothing is sent. doFirstOnce takes it
                      // out again, so the two have to stay paired.
                      if (!doFirstRunning().insert({_chat, copy.id}).second) return;
                      async::spawn(doFirstOnce(_chat, copy.id, _post(planDoFirstText(copy))), "plan");
                    }});
  }
  if (item != nullptr && item->status != PlanStatus::done && item->status != PlanStatus::cancelled) {
    PlanItem copy = *item;
    acts.push_back({"cancel", std::string(tr("Huỷ")), "close", ActKind::danger, [this, copy] {
                      async::spawn(_confirmThen(trf("Huỷ việc #{n}?", {{"n", copy.id}}),
                                                copy.title + "\n\n" +
                                                    std::string(tr("Bot sẽ nhận một tin nhắn để huỷ việc này khỏi kế hoạch.")),
                                                std::string(tr("Huỷ việc")), planCancelText(copy)),
                                   "plan");
                    }});
  }
  {
    // Asking is offered in every status and pushed last, which the phone layout below relies on
    // when it gives the last button the larger share.
    const std::string prefix = item != nullptr ? planAskPrefix(*item) : planAskJobPrefix(*unfiled);
    acts.push_back({"ask", std::string(tr("Hỏi việc này")), "chat_bubble_outline", ActKind::ask, [this, prefix] {
                      if (_hooks.onAsk) _hooks.onAsk(prefix);
                    }});
  }
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  toolkit::setControlKey(*row, "plan-actions-" + id);
  for (size_t k = 0; k < acts.size(); ++k) {
    // Phone buttons go without icons to save width. Three of them request 100 + 100 + 125 px, and
    // with two gaps of 6 the row needs at least 337 px.
    Gtk::Button* button = actButton(acts[k], id, !phone);
    if (phone) {
      // Shares of 100 each and 125 for the last (ask): the homogeneous split gets near enough by
      // giving the last one a quarter more of natural room.
      button->set_hexpand(true);
      if (k + 1 == acts.size()) button->set_size_request(125, 32);
      else button->set_size_request(100, 32);
      row->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    } else {
      row->pack_start(*button, Gtk::PACK_SHRINK);
    }
  }
  return row;
}

// The texts are taken by value because the coroutine outlives the click that started it;
// references could dangle once it suspends.
async::Task<void> PlanPanel::_confirmThen(std::string title, std::string body, std::string confirmLabel,
                                          std::string text) {
  std::weak_ptr<bool> alive = _alive;
  const bool yes = co_await confirmInApp(*this, title, body, confirmLabel,
                                         ConfirmOptions{.cancel = std::string(tr("Không")), .danger = true})
                       .wait();
  // The panel can be closed while the question is open. `_post` is a member, so even a yes ends
  // here when the panel is gone.
  if (!yes || alive.expired()) co_return;
  co_await _post(std::move(text));
}

// Sends one message to the bot's chat, after the consent step. Once the message is staged, the
// send no longer needs the panel: closing it midway loses the error toast and nothing else.
async::Task<void> PlanPanel::_post(std::string text) {
  std::weak_ptr<bool> alive = _alive;
  // State and chat id are held in locals because the code after the send may run when the panel,
  // and with it `this`, no longer exists.
  AppState& state = _state;
  const int64_t chat = _chat;
  const bool agreed = co_await consentFirst(*this, state, chat);
  if (!agreed || alive.expired()) co_return;
  // Staging and notifying come before the wait, so listeners can pick up the message while it is
  // still being sent; the same staged message is then handed to the send.
  ChatMessage staged = state.outbox().stage(chat, text);
  state.notifyListeners();
  std::optional<std::string> notice;
  try {
    co_await state.owned(state.outbox().send(chat, text, Outbox::SendOptions{.staged = staged}));
  } catch (const ApiException& failure) {
    // The server refused for want of consent, so the consent remembered for this chat is out of
    // date and is dropped.
    if (failure.code == "consent_required") state.prefsState().forgetConsent(chat);
    notice = failure.error;
  } catch (const std::exception& failure) {
    logLine("plan", std::string("send failed: ") + failure.what());
    notice = std::string(tr("Chưa gửi được tin — thử lại"));
  }
  if (notice && !alive.expired()) toast(*this, *notice, std::nullopt, true);
}

// No entry, or a time of 0, means the plan was never hidden or is shown again. Otherwise the plan
// rules decide whether the plan has earned its place back since the time it was hidden.
bool PlanPanel::_hidden(const ChatPlan& plan) const {
  auto found = _state.pins().planHiddenAt().find(_chat);
  const double h = found == _state.pins().planHiddenAt().end() ? 0 : found->second;
  return h > 0 && !planShownAfter(plan, h);
}

// Lists the collapse keys of the sections that have something to show, in panel order. Unfiled
// jobs, groups 3 and 7 and some earlier entries give "unfiled", "3", "7", "done".
std::vector<std::string> PlanPanel::_visibleKeys(const PlanSections& sections) {
  std::vector<std::string> keys;
  if (!sections.unfiled.empty()) keys.push_back("unfiled");
  for (const GroupSection& g : sections.groups) keys.push_back(std::to_string(g.group.id));
  if (!sections.earlier.empty()) keys.push_back("done");
  return keys;
}

Gtk::Widget* PlanPanel::_menuButton(const ChatPlan& plan) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->add(*chatIcon("more_vert"));
  button->set_valign(Gtk::ALIGN_CENTER);
  button->set_tooltip_text(std::string(tr("Tuỳ chọn")));
  button->get_accessible()->set_name(std::string(tr("Tuỳ chọn")));
  toolkit::setControlKey(*button, "plan-menu");
  // Worked out now and captured as a plain value, because the click comes after the `plan`
  // reference may have ended.
  const bool hidden = _hidden(plan);
  button->signal_clicked().connect([this, button, hidden] {
    // The menu goes with its button: a rebuild of the header takes both away.
    auto* popover = Gtk::make_managed<Gtk::Popover>(*button);
    popover->set_position(Gtk::POS_BOTTOM);
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    list->set_border_width(4);
    auto entry = [&](const std::string& value, const std::string& text) {
      auto* item = Gtk::make_managed<Gtk::Button>();
      item->set_relief(Gtk::RELIEF_NONE);
      item->get_style_context()->add_class("chat-menu-entry");
      toolkit::setControlKey(*item, "plan-menu-" + value);
      auto* label = Gtk::make_managed<Gtk::Label>(text);
      label->set_xalign(0);
      item->add(*label);
      item->get_accessible()->set_name(text);
      item->set_size_request(240, 48);
      // The popover pointer is captured by value here, since `entry` and its captured references
      // are gone by the time an item is clicked.
      item->signal_clicked().connect([this, value, popover] {
        popover->popdown();
        // After this click's handling: the choice may rebuild the header that holds the menu.
        std::weak_ptr<bool> alive = _alive;
        Glib::signal_idle().connect_once([this, alive, value] {
          if (!alive.expired()) async::spawn(_menu(value), "plan");
        });
      });
      list->pack_start(*item, Gtk::PACK_SHRINK);
    };
    if (hidden) {
      entry("show", std::string(tr("Hiện lại trên thanh ghim")));
    } else {
      entry("hide", std::string(tr("Ẩn khỏi thanh ghim")));
    }
    entry("collapse", std::string(tr("Gập tất cả nhóm")));
    entry("expand", std::string(tr("Mở tất cả nhóm")));
    entry("copy", std::string(tr("Sao chép kế hoạch dạng chữ")));
    popover->add(*list);
    list->show_all();
    popover->popup();
  });
  return button;
}

async::Task<void> PlanPanel::_menu(std::string value) {
  std::weak_ptr<bool> alive = _alive;
  AppState& state = _state;
  const int64_t chat = _chat;
  auto found = state.pins().plans().find(chat);
  if (found == state.pins().plans().end() || !found->second) co_return;
  // A copy, so the plan stays whole while the branches below wait or write to the same pins state.
  const ChatPlan plan = *found->second;
  if (value == "hide" || value == "show") {
    bool failed = false;
    try {
      if (value == "hide") {
        co_await state.owned(state.pins().hidePlan(chat));
      } else {
        co_await state.owned(state.pins().showPlan(chat));
      }
    } catch (const std::exception& failure) {
      logLine("plan", std::string(value) + " failed: " + failure.what());
      failed = true;
    }
    // A failure is logged in any case, but the toast needs the panel as its anchor and is skipped
    // once the panel is gone.
    if (failed && !alive.expired()) {
      toast(*this,
            std::string(value == "hide" ? tr("Không ẩn được kế hoạch — thử lại") : tr("Không hiện lại được kế hoạch — thử lại")),
            std::nullopt, true);
    }
    co_return;
  }
  if (value == "collapse" || value == "expand") {
    // Sections without entries are left out, so their stored state stays as it was. The loop
    // writes to the pins state and calls no rebuild itself.
    for (const std::string& key : _visibleKeys(planSections(plan, _now()))) {
      state.pins().setPlanCollapsed(chat, key, value == "collapse");
    }
    co_return;
  }
  if (value == "copy") {
    copyText(planAsText(plan, _now()));
    if (!alive.expired()) toast(*this, std::string(tr("Đã sao chép")));
  }
}

}  // namespace plimo::chat
