/*
 * Shows the state's blocked members as rows and rebuilds all rows whenever the people's changes
 * are signalled. A press on a row's button starts toggleBlock and leaves the list alone; the row
 * goes when the state's new list comes back through rebuild. The screen owns its rows, and they
 * hold references to the state and the screen, so neither may go before them.
 */
#include "app/screens/report/blocked_screen.h"

#include <gtkmm/button.h>

#include "app/localisation/localisation.h"
#include "app/screens/report/report_flow.h"
#include "app/state/app_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr const char* kStyle =
    "#blocked-screen { background-color: @plimo_ink; }"
    "#blocked-screen .blocked-title { color: @plimo_text; font-size: 17pt; font-weight: 700; }"
    "#blocked-screen .blocked-name { color: @plimo_text; font-weight: 600; }"
    "#blocked-screen .blocked-muted { color: @plimo_muted; }"
    "#blocked-screen .blocked-unblock, #blocked-screen .blocked-unblock label { color: @plimo_teal_text; }";

// One member with picture, name, handle and unblock button. The parts are plain members, so
// destroying the row destroys them too.
class BlockedRow : public Gtk::Box {
 public:
  BlockedRow(AppState& state, AvatarSources avatars, const Member& member, Gtk::Widget& screen)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
        _avatar(avatars, Avatar::Inputs{.id = member.id, .name = member.name, .avatar = member.avatar, .size = 40,
                                        .group = false, .live = true}) {
    set_name("blocked-" + member.username);
    set_margin_start(16);
    set_margin_end(12);
    set_margin_top(6);
    set_margin_bottom(6);
    _avatar.set_valign(Gtk::ALIGN_CENTER);
    _name.set_text(member.name);
    _name.set_xalign(0);
    _name.set_ellipsize(Pango::ELLIPSIZE_END);
    _name.get_style_context()->add_class("blocked-name");
    _handle.set_text("@" + member.username);
    _handle.set_xalign(0);
    _handle.set_ellipsize(Pango::ELLIPSIZE_END);
    _handle.get_style_context()->add_class("blocked-muted");
    _texts.set_valign(Gtk::ALIGN_CENTER);
    _texts.pack_start(_name, Gtk::PACK_SHRINK);
    _texts.pack_start(_handle, Gtk::PACK_SHRINK);
    _unblock.set_label(std::string(tr("Bỏ chặn")));
    _unblock.set_relief(Gtk::RELIEF_NONE);
    _unblock.set_valign(Gtk::ALIGN_CENTER);
    _unblock.get_style_context()->add_class("blocked-unblock");
    // The key and the widget name come from the username, while the request below uses the id.
    toolkit::setControlKey(_unblock, "unblock-" + member.username);
    // The screen tells the result: this row is gone as soon as the state has the new list.
    _unblock.signal_clicked().connect([&screen, &state, id = member.id, isBot = member.isBot, name = member.name] {
      // The screen, not this row, is the context: a successful unblock rebuilds the list and
      // destroys the row while the flow still has its toast to show. For the same reason the
      // handler copies id and name.
      async::spawn(toggleBlock(screen, state, id, isBot, name), "blocked");
    });
    pack_start(_avatar, Gtk::PACK_SHRINK);
    pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
    pack_start(_unblock, Gtk::PACK_SHRINK);
    show_all();
  }

 private:
  Avatar _avatar;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _name;
  Gtk::Label _handle;
  Gtk::Button _unblock;
};

}  // namespace

BlockedScreen::BlockedScreen(AppState& state, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _avatars(avatars) {
  toolkit::addScreenStyle(kStyle);
  set_name("blocked-screen");
  _title.set_text(std::string(tr("Đã chặn")));
  _title.set_xalign(0);
  _title.set_margin_start(16);
  _title.set_margin_top(14);
  _title.set_margin_bottom(10);
  _title.get_style_context()->add_class("blocked-title");
  pack_start(_title, Gtk::PACK_SHRINK);
  _empty.set_text(
      std::string(tr("Chưa chặn ai. Chặn một bot hoặc một người trong trang thông tin của cuộc trò chuyện.")));
  _empty.set_name("blocked-empty");
  _empty.set_line_wrap(true);
  _empty.set_justify(Gtk::JUSTIFY_CENTER);
  _empty.set_margin_start(32);
  _empty.set_margin_end(32);
  _empty.set_vexpand(true);
  _empty.get_style_context()->add_class("blocked-muted");
  // Keeps any show_all from revealing this line; rebuild alone decides whether it is seen.
  _empty.set_no_show_all(true);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_list);
  _list.pack_start(_empty, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  // The list shows the blocked people and bots only: the people's changes are the ones it follows.
  _changed.watch(state.people().changes(), [this] { rebuild(); });
  show_all();
  // The first fill, as the watch above reports changes.
  rebuild();
}

// Stops the watch while every member still exists, because its callback uses them.
BlockedScreen::~BlockedScreen() { _changed.stop(); }

void BlockedScreen::rebuild() {
  // Takes the rows out of the box before clear() deletes them; _empty stays in the box for good.
  for (auto& row : _rows) _list.remove(*row);
  _rows.clear();
  const std::vector<Member>& blocked = _state.people().blocked();
  // With no one blocked the loop below adds nothing and this line stands alone.
  _empty.set_visible(blocked.empty());
  for (const Member& member : blocked) {
    _rows.push_back(std::make_unique<BlockedRow>(_state, _avatars, member, *this));
    _list.pack_start(*_rows.back(), Gtk::PACK_SHRINK);
  }
}

}  // namespace plimo
