/*
 * Lists the chats that messages can be forwarded to and returns the chosen one. pickForwardTarget
 * opens the screen in a panel and waits for it to end; the _picked callback puts the chosen id
 * into a value both share. The search field's callback runs _rebuild, which draws the list anew:
 * the saved chat, then people, then groups, or a note when there is no row. A click on a row goes
 * to _pick, which reports the id and then closes the screen. Nothing here listens for state
 * changes, so the list shows the state as of the last _rebuild.
 */
#include "app/screens/people/forward_picker_screen.h"

#include <gtkmm/window.h>

#include <memory>
#include <utility>

#include "app/appearance/text_size.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/people_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

const std::string kStyle = ".forward-subtitle { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }";

}  // namespace

// " @Lan " becomes "lan", and "@" alone becomes empty, which the matching takes as no filter.
std::string forwardFilter(const std::string& text) {
  std::string filter(kit::trim(text));
  if (const size_t at = filter.find('@'); at != std::string::npos) filter.erase(at, 1);
  return kit::toLower(filter);
}

ForwardPickerScreen::ForwardPickerScreen(AppState& state, bool asPanel, bool allowSaved,
                                         std::function<void(int64_t)> picked, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _asPanel(asPanel),
      _allowSaved(allowSaved),
      _picked(std::move(picked)),
      _avatars(avatars),
      _search(AppTextFieldOptions{.key = "forward-search",
                                  .hint = std::string(tr("Tìm")),
                                  .textInputAction = TextInputAction::search,
                                  .autofocus = true,
                                  .onChanged = [this](const std::string&) { _rebuild(); }}) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "forward-screen");
  const std::string title(tr("Chuyển tiếp tới"));
  get_accessible()->set_name(title);
  buildPeopleBar(_bar, _back, _title, _asPanel ? "close" : "arrow_back", "forward-back", title);
  _back.signal_clicked().connect([this] {
    if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) navigator->maybePop();
  });
  pack_start(_bar, Gtk::PACK_SHRINK);
  packSearchAndList(*this, _search, _scroll, _list, "forward-list");
  show_all();
  _rebuild();
}

// The filter must come from forwardFilter: the names are put in lower case here, the filter is
// not. It may stand anywhere in either name.
bool ForwardPickerScreen::_matches(const BotInfo& chat, const std::string& filter) const {
  return filter.empty() || kit::toLower(chat.name()).find(filter) != std::string::npos ||
         kit::toLower(chat.username).find(filter) != std::string::npos;
}

// Packs one row into _list, whose children _rebuild deletes, so the face must be a new managed
// widget for each call. The accessible name is set by hand because the button holds boxes and no
// label of its own.
void ForwardPickerScreen::_row(Gtk::Widget* face, const std::string& title, const std::string& subtitle,
                               const std::string& key, int64_t chat) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->get_style_context()->add_class("group-flat");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  face->set_size_request(44, 44);
  line->pack_start(*face, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*groupLabel(title, "group-title"), Gtk::PACK_SHRINK);
  if (!subtitle.empty()) texts->pack_start(*groupLabel(subtitle, "forward-subtitle"), Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->add(*line);
  row->get_accessible()->set_name(title);
  toolkit::setControlKey(*row, key);
  row->signal_clicked().connect([this, chat] { _pick(chat); });
  _list.pack_start(*row, Gtk::PACK_SHRINK);
}

void ForwardPickerScreen::_rebuild() {
  for (Gtk::Widget* child : _list.get_children()) delete child;
  // Kept apart from the filter so that the no-match note can quote what was typed: "@Lan" is
  // searched as "lan" but quoted as "@Lan".
  const std::string typed(kit::trim(_search.text()));
  const std::string filter = forwardFilter(typed);
  const Account* me = _state.user();
  int rows = 0;
  if (_allowSaved && me != nullptr) {
    if (std::optional<BotInfo> saved = _state.chatsState().savedChat()) {
      // Lets the row be found by a word it shows, whatever the stored name: in the untranslated
      // text "trữ" finds it through "lưu trữ".
      const std::string savedWord = kit::toLower(std::string(tr("Lưu trữ")));
      if (filter.empty() || _matches(*saved, filter) || savedWord.find(filter) != std::string::npos) {
        // The saved chat is addressed by the user's own id; the loop over people below leaves that
        // id out, so it is not listed twice.
        _row(Gtk::make_managed<chat::SavedAvatar>(44), std::string(tr("Tin nhắn lưu trữ")), "", "forward-target-saved",
             me->id);
        ++rows;
      }
    }
  }
  // Prefers the stored profile and falls back on the copy in the chat row. It returns a reference
  // into one of the two, so neither may change while the loops below use it.
  auto profileOf = [this](const ChatSummary& row) -> const BotInfo& {
    const BotInfo* known = _state.chatsState().bots().find(row.info.id);
    return known != nullptr ? *known : row.info;
  };
  for (const ChatSummary& row : _state.chatsState().chats()) {
    const BotInfo& chat = profileOf(row);
    if (me != nullptr && chat.id == me->id) continue;
    // Groups get their own pass below, so that they stand after all people.
    if (!_state.api().isPerson(chat.id) || isGroupChat(chat.id)) continue;
    if (chat.person && chat.person->deleted) continue;
    if (_state.people().isBlocked(chat.id) || !_matches(chat, filter)) continue;
    auto* face = Gtk::make_managed<Avatar>(
        _avatars, Avatar::Inputs{.id = chat.id, .name = chat.name(), .avatar = chat.avatar, .size = 44});
    _row(face, chat.name(), chat.username.empty() ? "" : "@" + chat.username,
         "forward-target-" + std::to_string(chat.id), chat.id);
    ++rows;
  }
  if (me != nullptr && me->features.groupFiles) {
    for (const ChatSummary& row : _state.chatsState().chats()) {
      const BotInfo& chat = profileOf(row);
      // A group without a role for the user, or one marked as gone, is left out even though it is
      // still among the chats.
      if (!chat.isGroup || chat.myRole.empty() || _state.groups().isGone(chat.id) || !_matches(chat, filter)) continue;
      auto* face = Gtk::make_managed<Avatar>(
          _avatars, Avatar::Inputs{.id = chat.id, .name = chat.name(), .avatar = chat.avatar, .size = 44, .group = true});
      _row(face, chat.name(), trf("{n} thành viên", {{"n", chat.memberCount}}),
           "forward-target-group-" + std::to_string(chat.id), chat.id);
      ++rows;
    }
  }
  if (rows == 0) {
    const std::string text = filter.empty() ? std::string(tr("Chưa có cuộc trò chuyện nào với người."))
                                            : trf("Không có chat nào cho \"{q}\".", {{"q", typed}});
    Gtk::Label* note = groupLabel(text, "group-muted", false);
    note->set_xalign(0.5);
    note->set_justify(Gtk::JUSTIFY_CENTER);
    note->set_line_wrap(true);
    note->set_margin_top(24);
    toolkit::setControlKey(*note, "forward-none");
    _list.pack_start(*note, Gtk::PACK_SHRINK);
  }
  _list.show_all();
}

// The first pick wins: _done is set before the callback, so a second click while the screen closes
// changes nothing. The callback runs before the pop, so that the id is in place when the panel's
// wait ends.
void ForwardPickerScreen::_pick(int64_t chat) {
  if (_done) return;
  _done = true;
  if (_picked) _picked(chat);
  toolkit::Route* route = toolkit::Route::of(*this);
  // With another route on top, pop would take that one away, so the pick is kept and the screen
  // stays.
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  route->navigator()->pop();
}

async::Task<std::optional<int64_t>> pickForwardTarget(Gtk::Widget& context, AppState& state, bool allowSaved,
                                                      AvatarSources avatars) {
  // Shared by this coroutine and the callback; it stays none when the panel is closed without a
  // pick.
  auto kept = std::make_shared<std::optional<int64_t>>();
  // The panel is a dialog on a wide window (a close icon), a page on a narrow one (a back arrow).
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // Read once before the panel opens, so the icon does not follow a later resize. Without a window
  // the panel counts as wide.
  const bool wide = window == nullptr || window->get_width() >= kPanelDialogWidth;
  co_await showPanel(context, [&state, allowSaved, kept, avatars, wide](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<ForwardPickerScreen>(
        state, asPanel && wide, allowSaved, [kept](int64_t chat) { *kept = chat; }, avatars);
  }).wait();
  co_return *kept;
}

}  // namespace plimo
