#include "app/screens/chat/seen_by_sheet.h"

#include <algorithm>
#include <cstdio>

#include <atk/atk.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/async/deferred.h"
#include "app/controls/settle_when_gone.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"

namespace plimo::chat {

namespace {

Gtk::Label* centred(const std::string& text, Argb colour) {
  Gtk::Label* label = plainLabel(text, colour, 14);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  // Wrapping alone lets the natural width grow with the text; the cap keeps the request narrow, so
  // a long message breaks into lines.
  label->set_max_width_chars(36);
  return label;
}

Gtk::Button* action(const std::string& key, const std::string& text) {
  Gtk::Button* button = textButton(text, PlimoPalette::current().tealText);
  toolkit::setControlKey(*button, key);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) {
    atk_object_set_name(atk, text.c_str());
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
  }
  button->set_halign(Gtk::ALIGN_CENTER);
  return button;
}

}  // namespace

SeenBySheet::SeenBySheet(AppState& state, async::Clock& clock, int64_t chat, int64_t messageId, Hooks hooks,
                         AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _state(state),
      _chat(chat),
      _messageId(messageId),
      _hooks(std::move(hooks)),
      _avatars(avatars),
      _reloads(clock, chat, messageId, [this] { _load(); }) {
  toolkit::setControlKey(*this, "seen-by-sheet");
  const PlimoPalette& palette = PlimoPalette::current();
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->set_margin_start(16);
  header->set_margin_end(8);
  header->set_margin_top(8);
  header->set_margin_bottom(8);
  header->pack_start(*plainLabel(std::string(tr("Đã xem bởi")), palette.text, 18, true), Gtk::PACK_SHRINK);
  toolkit::setControlKey(_count, "seen-count");
  _count.set_no_show_all(true);
  header->pack_start(_count, Gtk::PACK_SHRINK);
  _close.add(*plainLabel("✕", palette.muted, 16));
  _close.set_relief(Gtk::RELIEF_NONE);
  _close.set_tooltip_text(std::string(tr("Đóng")));
  toolkit::setControlKey(_close, "seen-close");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(_close.gobj()))) {
    atk_object_set_name(atk, std::string(tr("Đóng")).c_str());
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
  }
  _close.signal_clicked().connect([this] {
    if (_hooks.close) _hooks.close();
  });
  header->pack_end(_close, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  _body.set_vexpand(true);
  pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  if (const Account* user = _state.user()) _owner = user->id;
  _generation = _state.generation();
  _receipts = _state.chatsState().readReceiptsOn();
  _off = !_receipts;
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.groups().changes(), [this] { _changed(); });
  _stateChanged.watch(_state.people().changes(), [this] { _changed(); });
  _seenMarks = _state.events().groupSeenMarks().connect([this](int64_t chat, int64_t upTo) { _groupSeen(chat, upTo); });
  _rebuild();
  if (_receipts) _load();
}

SeenBySheet::~SeenBySheet() {
  *_alive = false;
  _stateChanged.stop();
  _seenMarks.disconnect();
  _reloads.cancel();
}

bool SeenBySheet::_current() const {
  const Account* user = _state.user();
  return user && _owner && user->id == *_owner && _state.generation() == _generation && user->features.groupFiles &&
         !_state.groups().isGone(_chat);
}

// Computed afresh from the fields on each call. _listed must match _readers by then, which is why
// _rebuild fills it first; having _readers but an empty list is what tells "nobody" from
// "loading".
message_list::SeenBody SeenBySheet::body() const {
  return message_list::seenBody(_current(), _off, _error.has_value(), _readers.has_value(), !_listed.empty());
}

void SeenBySheet::_load() {
  if (!_current() || !_state.chatsState().readReceiptsOn()) return;
  _tasks.add(_run(++_loadNumber));
}

async::Task<void> SeenBySheet::_run(int number) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    SeenBy seen = co_await MessagesApi::seenBy(_state.api(), _chat, _messageId);
    if (!*alive || !_current() || !_state.chatsState().readReceiptsOn() || number != _loadNumber) co_return;
    _readers = std::move(seen);
    _off = false;
    _error.reset();
  } catch (const ApiException& e) {
    if (!*alive || !_current() || number != _loadNumber) co_return;
    _readers.reset();
    _off = message_list::receiptsOffAnswer(e.code);
    if (_off) {
      _error.reset();
    } else {
      _error = e.error;
    }
  } catch (const std::exception& e) {
    // Not a server answer: the sheet stays as it was.
    std::fprintf(stderr, "plimochat: seen by: %s\n", e.what());
    co_return;
  }
  _rebuild();
}

void SeenBySheet::_changed() {
  ++_wakes;
  const bool before = _receipts;
  _receipts = _state.chatsState().readReceiptsOn();
  if (_current() && _receipts) {
    _rebuild();
    if (!before) _load();
    return;
  }
  // An answer in flight is dropped.
  ++_loadNumber;
  _reloads.cancel();
  _readers.reset();
  _off = !_receipts;
  _rebuild();
}

void SeenBySheet::_groupSeen(int64_t chat, int64_t upTo) {
  _reloads.sawGroupSeen(chat, upTo, _current() && _state.chatsState().readReceiptsOn());
}

void SeenBySheet::_privacy() {
  if (!_hooks.openPrivacy) return;
  // The settings can stay open longer than the sheet, so the callback carries its own copy of the
  // flag. It loads even if nothing was changed there, and _load() itself returns when receipts are
  // still off.
  const std::shared_ptr<bool> alive = _alive;
  _hooks.openPrivacy([this, alive] {
    if (*alive && _current()) _load();
  });
}

void SeenBySheet::_rebuild() {
  const int64_t own = _owner.value_or(0);
  _listed = _readers ? message_list::seenReaders(*_readers, own, [this](int64_t id) { return _state.people().isBlocked(id); })
                     : std::vector<SeenEntry>{};
  const message_list::SeenBody shown = body();
  std::string stamp = std::to_string(static_cast<int>(shown)) + "|" + _error.value_or("");
  for (const SeenEntry& e : _listed) stamp += "|" + std::to_string(e.id) + ":" + e.name + ":" + e.username + ":" + e.avatar;
  const PlimoPalette& palette = PlimoPalette::current();
  const bool counted = shown == message_list::SeenBody::readers || shown == message_list::SeenBody::nobody;
  _count.set_text(std::to_string(_listed.size()));
  _count.set_visible(counted);
  if (counted) {
    PangoAttrList* attrs = pango_attr_list_new();
    addColour(attrs, palette.muted);
    gtk_label_set_attributes(_count.gobj(), attrs);
    pango_attr_list_unref(attrs);
  }
  if (stamp == _shownStamp) return;
  _shownStamp = stamp;
  toolkit::dropChildren(_body);

  auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  middle->set_valign(Gtk::ALIGN_CENTER);
  middle->set_vexpand(true);
  middle->set_margin_start(24);
  middle->set_margin_end(24);
  switch (shown) {
    case message_list::SeenBody::gone:
      middle->pack_start(*centred(std::string(tr("Tin gốc không còn")), palette.muted), Gtk::PACK_SHRINK);
      break;
    case message_list::SeenBody::receiptsOff: {
      middle->pack_start(*centred(std::string(tr("Bật \"Đã xem\" trong Quyền riêng tư để thấy ai đã xem")), palette.text),
                         Gtk::PACK_SHRINK);
      Gtk::Button* privacy = action("seen-privacy", std::string(tr("Mở Quyền riêng tư")));
      privacy->signal_clicked().connect([this] { _privacy(); });
      middle->pack_start(*privacy, Gtk::PACK_SHRINK);
      break;
    }
    case message_list::SeenBody::error: {
      middle->pack_start(*centred(*_error, palette.text), Gtk::PACK_SHRINK);
      Gtk::Button* retry = action("seen-retry", std::string(tr("Thử lại")));
      retry->signal_clicked().connect([this] { _load(); });
      middle->pack_start(*retry, Gtk::PACK_SHRINK);
      break;
    }
    case message_list::SeenBody::loading: {
      auto* ring = Gtk::make_managed<Gtk::Spinner>();
      ring->set_size_request(22, 22);
      ring->set_halign(Gtk::ALIGN_CENTER);
      ring->start();
      middle->pack_start(*ring, Gtk::PACK_SHRINK);
      break;
    }
    case message_list::SeenBody::nobody:
      middle->pack_start(*centred(std::string(tr("Chưa ai xem")), palette.muted), Gtk::PACK_SHRINK);
      break;
    case message_list::SeenBody::readers: {
      auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
      scroller->set_vexpand(true);
      auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      for (const SeenEntry& e : _listed) {
        auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        toolkit::setControlKey(*tile, "seen-reader-" + std::to_string(e.id));
        tile->set_margin_start(16);
        tile->set_margin_end(16);
        tile->set_margin_top(6);
        tile->set_margin_bottom(6);
        auto* avatar = Gtk::make_managed<Avatar>(
            _avatars, Avatar::Inputs{.id = e.id, .name = e.name, .avatar = e.avatar, .size = 40});
        avatar->set_size_request(40, 40);
        avatar->set_valign(Gtk::ALIGN_CENTER);
        tile->pack_start(*avatar, Gtk::PACK_SHRINK);
        auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        names->set_valign(Gtk::ALIGN_CENTER);
        Gtk::Label* name = plainLabel(e.name, palette.text, 15, true);
        name->set_xalign(0);
        name->set_ellipsize(Pango::ELLIPSIZE_END);
        names->pack_start(*name, Gtk::PACK_SHRINK);
        if (!e.username.empty()) {
          Gtk::Label* handle = plainLabel("@" + e.username, palette.muted, 13);
          handle->set_xalign(0);
          handle->set_ellipsize(Pango::ELLIPSIZE_END);
          names->pack_start(*handle, Gtk::PACK_SHRINK);
        }
        tile->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
        if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(tile->gobj()))) {
          atk_object_set_name(atk, e.name.c_str());
          atk_object_set_role(atk, ATK_ROLE_LIST_ITEM);
        }
        list->pack_start(*tile, Gtk::PACK_SHRINK);
      }
      scroller->add(*list);
      _body.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
      break;
    }
  }
  if (!middle->get_children().empty()) {
    _body.pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
  } else {
    delete middle;  // never added: nothing else owns it
  }
  _body.show_all();
}

bool canShowSeenBy(const AppState& state, int64_t chat) {
  message_list::SeenByGroup group;
  const Account* user = state.user();
  group.groupFilesOn = user != nullptr && user->features.groupFiles;
  if (const BotInfo* profile = state.chatsState().bots().find(chat)) {
    group.group = profile->isGroup;
    group.memberCount = static_cast<int>(profile->memberCount);
    group.listedMembers = static_cast<int>(profile->members.size());
    group.listedPeople = static_cast<int>(
        std::count_if(profile->members.begin(), profile->members.end(), [](const Member& m) { return !m.isBot; }));
  }
  return message_list::canShowSeenBy(group);
}

async::Task<void> showSeenBy(Gtk::Widget& context, AppState& state, async::Clock& clock, int64_t chat,
                             int64_t messageId, std::function<void(std::function<void()>)> openPrivacy,
                             AvatarSources avatars) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr || !canShowSeenBy(state, chat)) co_return;
  Gtk::Widget* top = context.get_toplevel();
  // Without a toplevel the width falls back to the threshold itself, which selects the dialog, so
  // the height of 0 is not used. A window 640 wide gets the dialog, one 639 wide the bottom sheet.
  const int width = top != nullptr ? top->get_allocated_width() : kSeenByDialogFromWidth;
  const int height = top != nullptr ? top->get_allocated_height() : 0;
  const bool dialog = width >= kSeenByDialogFromWidth;
  // The sheet closes its own route; a route that went first makes the close do nothing.
  auto sheetOf = std::make_shared<Gtk::Widget*>(nullptr);
  // Made before the sheet exists, so it captures a shared cell that is filled in below and emptied
  // on the pop. The isCurrent() test matters because pop() acts on the navigator, and another
  // route may lie on top of this one.
  auto close = [sheetOf] {
    if (*sheetOf == nullptr) return;
    if (toolkit::Route* route = toolkit::Route::of(**sheetOf); route != nullptr && route->isCurrent()) {
      route->navigator()->pop();
    }
  };
  auto sheet = std::make_unique<SeenBySheet>(state, clock, chat, messageId,
                                             SeenBySheet::Hooks{.close = close, .openPrivacy = std::move(openPrivacy)},
                                             avatars);
  *sheetOf = sheet.get();
  auto frame = std::make_unique<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, PlimoPalette::current().panel,
                                            dialog ? message_list::Corners{16, 16, 16, 16}
                                                   : message_list::Corners{16, 16, 0, 0});
  toolkit::setControlKey(*frame, dialog ? "seen-by-dialog" : "seen-by-bottom-sheet");
  if (dialog) {
    frame->set_size_request(420, 460);
  } else {
    // The product is cut to whole pixels: a window 701 high gives 455.
    frame->set_size_request(width, static_cast<int>(height * 0.65));
    frame->set_valign(Gtk::ALIGN_END);
  }
  // The frame owns the sheet from here on; *sheetOf only points at it.
  frame->pack_start(*Gtk::manage(sheet.release()), Gtk::PACK_EXPAND_WIDGET);
  std::unique_ptr<Gtk::Widget> content;
  if (dialog) {
    content = std::move(frame);
  } else {
    // The popup centres its content: a clear area as tall as the window holds the sheet at its
    // bottom, and a press on that area closes the sheet as the barrier would.
    auto area = std::make_unique<Gtk::EventBox>();
    area->set_visible_window(false);
    area->set_size_request(width, height);
    area->add_events(Gdk::BUTTON_RELEASE_MASK);
    // Taken before release() empties `frame`. The area owns the frame afterwards, so the pointer
    // stays good for as long as the handler can run.
    Gtk::Widget* sheetFrame = frame.get();
    area->signal_button_release_event().connect([close, sheetFrame](GdkEventButton* event) {
      Gtk::Allocation box = sheetFrame->get_allocation();
      // Only a release above the frame closes: with its top at 210, one at 100 does and one at 300
      // does not. Returning true ends the handling of the event in both cases.
      if (event->y < box.get_y()) close();
      return true;
    });
    area->add(*Gtk::manage(frame.release()));
    content = std::move(area);
  }
  content->show_all();
  async::Deferred<void> closed;
  // Done while `content` is still held here, as the next statement moves it into the route.
  settleWhenGone(*content, closed);
  toolkit::Route& pushed = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(content)));
  // Emptying the cell first turns any later call of `close` into a no-op before the waiting
  // coroutine is released.
  pushed.onPopped([closed, sheetOf](const std::any&) mutable {
    *sheetOf = nullptr;
    closed.resolve();
  });
  co_await closed.wait();
}

}  // namespace plimo::chat
