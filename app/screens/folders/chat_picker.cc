/*
 * Lets the user tick chats for a folder and returns the ticked ids to the caller that awaits
 * pickChats. ChatPicker keeps the draft in _chosen and the filter in _query; a press or a new
 * search text changes one of them, and _rebuild then draws the count, chips and rows anew from
 * both and the state's chat order. pickChats wraps the picker in a dialog or a page, and its
 * route's pop result carries the answer. Presses rebuild from the idle loop, because the rebuild
 * deletes the widget that was pressed.
 */
#include "app/screens/folders/chat_picker.h"

#include <glibmm/main.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>
#include <any>
#include <utility>

#include "app/async/deferred.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo {
namespace {

// Chips past this number are folded into one "+n" label, so a long choice does not build hundreds
// of avatars.
constexpr size_t kChipsShown = 20;
constexpr int kDialogWidth = 440;
constexpr int kDialogHeight = 620;
// Window width from which the dialog is used: 640 gives the dialog, 639 the full page.
constexpr int kDialogFromWidth = 640;

// Expects a query already put through pickerQuery: the name and username are lowered here, the
// query is not, so a capital letter in it could not match.
bool passes(const BotInfo& chat, const std::string& query) {
  if (query.empty()) return true;
  if (kit::toLower(chat.name()).find(query) != std::string::npos) return true;
  return kit::toLower(chat.username).find(query) != std::string::npos;
}

// The picker in the dialog form: a fixed box over the pages.
class PickerBox : public Gtk::Box {
 public:
  // The box owns the picker through the unique_ptr, not through Gtk::manage. As a member it is
  // destroyed before the Gtk::Box base, so the picker leaves a container that still exists.
  explicit PickerBox(std::unique_ptr<Gtk::Widget> picker) : _picker(std::move(picker)) {
    set_name("picker-dialog");
    set_size_request(kDialogWidth, kDialogHeight);
    get_style_context()->add_class("plimo-panel-frame");
    pack_start(*_picker, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  std::unique_ptr<Gtk::Widget> _picker;
};

}  // namespace

std::string pickerQuery(std::string_view text) {
  // Trimming comes before the "@" is dropped: " @ An " becomes "@ An", then " An", then " an",
  // which matches "lan anh" but not "an". A second "@" stays: "a@b@c" gives "ab@c".
  std::string query(kit::trim(text));
  if (size_t at = query.find('@'); at != std::string::npos) query.erase(at, 1);
  return kit::toLower(query);
}

// Builds the fixed frame (bar, chip strip, search field, limit note, list) once; the parts that
// depend on the choice or the search are left to _rebuild at the end. The incoming ids are taken
// as they are, even when they exceed the limit or name chats the list does not have.
ChatPicker::ChatPicker(AppState& state, std::vector<int64_t> chosen, AvatarSources avatars,
                       std::function<void(std::vector<int64_t>)> done, std::function<void()> back)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chosen(std::move(chosen)),
      _avatars(avatars),
      _done(std::move(done)),
      _back(std::move(back)),
      _search(AppTextFieldOptions{
          .key = "picker-search",
          .hint = std::string(tr("Tìm chat")),
          .textInputAction = TextInputAction::search,
          .autocorrect = false,
      }) {
  installFolderStyles();
  toolkit::setControlKey(*this, "chat-picker");
  get_accessible()->set_name(std::string(tr("Chọn chat")));

  _backButton.add(*folderGlyph("arrow_back"));
  _backButton.set_relief(Gtk::RELIEF_NONE);
  _backButton.get_accessible()->set_name(std::string(tr("Quay lại")));
  toolkit::setControlKey(_backButton, "picker-back");
  _backButton.signal_clicked().connect([this] {
    if (_back) _back();
  });
  _title.set_text(std::string(tr("Chọn chat")));
  _title.set_xalign(0);
  _title.get_style_context()->add_class("folder-bar-title");
  _count.set_xalign(0);
  _count.get_style_context()->add_class("folder-note");
  toolkit::setControlKey(_count, "picker-count");
  _titles.pack_start(_title, Gtk::PACK_SHRINK);
  _titles.pack_start(_count, Gtk::PACK_SHRINK);
  _doneButton.set_label(std::string(tr("Xong")));
  _doneButton.get_style_context()->add_class("folder-flat");
  _doneButton.get_style_context()->add_class("folder-teal-text");
  toolkit::setControlKey(_doneButton, "picker-done");
  _doneButton.signal_clicked().connect([this] {
    // Hands over a copy of the whole draft, including ids that have no row or chip.
    if (_done) _done(_chosen);
  });
  _bar.set_margin_top(8);
  _bar.set_margin_bottom(8);
  _bar.set_margin_start(6);
  _bar.set_margin_end(12);
  _bar.pack_start(_backButton, Gtk::PACK_SHRINK);
  _bar.pack_start(_titles, Gtk::PACK_EXPAND_WIDGET);
  _bar.pack_end(_doneButton, Gtk::PACK_SHRINK);
  pack_start(_bar, Gtk::PACK_SHRINK);

  _chips.set_selection_mode(Gtk::SELECTION_NONE);
  _chips.set_row_spacing(8);
  _chips.set_column_spacing(8);
  _chips.set_homogeneous(false);
  _chips.set_halign(Gtk::ALIGN_START);
  _chips.set_max_children_per_line(30);
  _chipScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The strip grows with its chips up to this height and scrolls vertically beyond it.
  _chipScroll.set_max_content_height(106);
  _chipScroll.set_propagate_natural_height(true);
  _chipScroll.add(_chips);
  _chipScroll.set_margin_start(16);
  _chipScroll.set_margin_end(16);
  _chipScroll.set_margin_bottom(10);
  // Keeps the show_all below from revealing an empty strip; _rebuild sets its visibility by hand.
  _chipScroll.set_no_show_all(true);
  pack_start(_chipScroll, Gtk::PACK_SHRINK);

  _search.set_margin_start(16);
  _search.set_margin_end(16);
  showSearchIcon(_search);
  _search.get_accessible()->set_name(std::string(tr("Tìm chat")));
  _search.signal_changed().connect([this] {
    const std::string query = pickerQuery(_search.text());
    // Compares the normalised text, so typing a trailing blank or changing a letter's case does
    // not rebuild the rows.
    if (query == _query) return;
    _query = query;
    _rebuild();
  });
  pack_start(_search, Gtk::PACK_SHRINK);

  _full.set_text(std::string(tr("Tối đa 200 chat")));
  _full.set_xalign(0);
  _full.get_style_context()->add_class("folder-note");
  _full.set_margin_start(20);
  _full.set_margin_top(8);
  // Like the chip strip, the limit note is shown by _rebuild alone, when the choice is full.
  _full.set_no_show_all(true);
  toolkit::setControlKey(_full, "picker-full");
  pack_start(_full, Gtk::PACK_SHRINK);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _list.set_margin_start(8);
  _list.set_margin_end(8);
  _list.set_margin_bottom(16);
  _scroll.add(_list);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  _rebuild();
}

// Uses >= because the list given to the constructor is not cut to the limit and may already be
// past it.
bool ChatPicker::full() const { return _chosen.size() >= kMostFolderChats; }

Gtk::Button* ChatPicker::rowOf(int64_t chatId) {
  const std::string key = "picker-chat-" + std::to_string(chatId);
  // Finds the row by the same "picker-chat-" key that _rebuild gives it, so the two have to change
  // together. A chat filtered out by the search has no row and yields null.
  for (Gtk::Widget* child : _list.get_children()) {
    if (child->get_name() == key) return dynamic_cast<Gtk::Button*>(child);
  }
  return nullptr;
}

// Removes a chosen id or appends a new one, which keeps _chosen in the order of choosing. At the
// limit a new id is ignored while removal still works. track_obj ties the idle call to this
// widget, so it is dropped if the picker goes first.
void ChatPicker::_toggle(int64_t chatId) {
  if (auto at = std::find(_chosen.begin(), _chosen.end(), chatId); at != _chosen.end()) {
    _chosen.erase(at);
  } else if (!full()) {
    _chosen.push_back(chatId);
  }
  // Rebuilt from the idle loop: the row pressed is one of those rebuilt.
  Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
}

// Draws everything that depends on _chosen, _query or the state's chats. It deletes the old chips
// and rows, so it must not run directly from a handler of one of them.
void ChatPicker::_rebuild() {
  const bool isFull = full();
  const bool searching = !_query.empty();
  // Counts the whole draft, also ids without a chat. The 200 is fixed wording, whereas full()
  // takes its limit from kMostFolderChats.
  _count.set_text(trf("{n}/200 đã chọn", {{"n", static_cast<int64_t>(_chosen.size())}}));
  const HomeSections::RowList ordered = _state.sections().orderedChats();

  // get_children returns its own vector, so deleting the children while looping over it is sound.
  for (Gtk::Widget* child : _chips.get_children()) delete child;
  std::vector<const ChatSummary*> listed;
  // Walks _chosen, not the chat order, so chips stand in the order of choosing. Ids missing from
  // the chat list get no chip: with 25 chosen and 2 of them gone, the count says 25, listed holds
  // 23, and 20 chips are followed by "+3".
  for (int64_t id : _chosen) {
    auto found = std::find_if(ordered.begin(), ordered.end(), [id](const ChatSummary* c) { return c->info.id == id; });
    if (found != ordered.end()) listed.push_back(*found);
  }
  for (size_t i = 0; i < listed.size() && i < kChipsShown; ++i) {
    const BotInfo& info = listed[i]->info;
    const std::string name = info.name();
    auto* chip = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    chip->get_style_context()->add_class("folder-chip");
    // A capsule as wide as its content, not its share of the line.
    chip->set_halign(Gtk::ALIGN_START);
    toolkit::setControlKey(*chip, "picker-chip-" + std::to_string(info.id));
    chip->pack_start(*Gtk::manage(new Avatar(_avatars, {.id = info.id, .name = name, .avatar = info.avatar,
                                                        .size = 24, .group = info.isGroup})),
                     Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new Gtk::Label(name));
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_max_width_chars(18);
    label->get_style_context()->add_class("folder-chip-name");
    chip->pack_start(*label, Gtk::PACK_SHRINK);
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->add(*folderGlyph("close"));
    remove->get_style_context()->add_class("folder-flat");
    remove->get_style_context()->add_class("folder-muted");
    remove->get_accessible()->set_name(trf("Bỏ {name}", {{"name", name}}));
    toolkit::setControlKey(*remove, "picker-chip-remove-" + std::to_string(info.id));
    // Copied for the handler, which runs long after `info`, a reference into the state's data, was
    // read.
    const int64_t id = info.id;
    remove->signal_clicked().connect([this, id] {
      std::erase(_chosen, id);
      // Deferred because this button sits inside a chip that the rebuild deletes.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
    });
    chip->pack_start(*remove, Gtk::PACK_SHRINK);
    _chips.add(*chip);
  }
  if (listed.size() > kChipsShown) {
    const auto beyond = static_cast<int64_t>(listed.size() - kChipsShown);
    auto* more = Gtk::manage(new Gtk::Label("+" + std::to_string(beyond)));
    more->get_style_context()->add_class("folder-chip");
    more->set_halign(Gtk::ALIGN_START);
    more->get_style_context()->add_class("folder-chip-name");
    toolkit::setControlKey(*more, "picker-chip-more");
    more->get_accessible()->set_name(trf("và {n} chat nữa", {{"n", beyond}}));
    _chips.add(*more);
  }
  // Shows the flow box itself as well, which the constructor's show_all passed over together with
  // its no-show-all scroller.
  _chips.show_all();
  _chipScroll.set_visible(!listed.empty());
  _full.set_visible(isFull);

  for (Gtk::Widget* child : _list.get_children()) delete child;
  _rows.clear();
  if (searching) {
    _list.pack_start(*Gtk::manage(new FolderSectionLabel(std::string(tr("Kết quả")))), Gtk::PACK_SHRINK);
  } else {
    auto* gap = Gtk::manage(new Gtk::Box());
    gap->set_size_request(-1, 8);
    _list.pack_start(*gap, Gtk::PACK_SHRINK);
  }
  for (const ChatSummary* chat : ordered) {
    const BotInfo& info = chat->info;
    if (!passes(info, _query)) continue;
    // Recorded in the order the rows are packed, which is what shownRows reports.
    _rows.push_back(info.id);
    const bool ticked = std::find(_chosen.begin(), _chosen.end(), info.id) != _chosen.end();
    const std::string name = info.name();
    auto* row = Gtk::manage(new Gtk::ToggleButton());
    row->get_style_context()->add_class("folder-flat");
    // Set before the click handler is connected: in GTK 3 set_active on a toggle button also emits
    // clicked, which would run _toggle during the build.
    row->set_active(ticked);
    // At the limit unticked rows go insensitive, but ticked ones stay usable, or the user could
    // not make room from the list.
    row->set_sensitive(ticked || !isFull);
    toolkit::setControlKey(*row, "picker-chat-" + std::to_string(info.id));
    row->get_accessible()->set_role(Atk::ROLE_CHECK_BOX);
    row->get_accessible()->set_name(name);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    line->set_margin_start(8);
    line->set_margin_end(8);
    line->pack_start(*Gtk::manage(new Avatar(_avatars, {.id = info.id, .name = name, .avatar = info.avatar,
                                                        .size = 44, .group = info.isGroup})),
                     Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::manage(new Gtk::Label(name));
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->get_style_context()->add_class("folder-title");
    auto* kind = Gtk::manage(new Gtk::Label(folderChatLine(info, true)));
    kind->set_xalign(0);
    kind->set_ellipsize(Pango::ELLIPSIZE_END);
    kind->get_style_context()->add_class("folder-note");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*kind, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* mark = folderGlyph(ticked ? "check_circle" : "radio_button_unchecked");
    mark->get_style_context()->add_class(ticked ? "folder-teal" : "folder-muted");
    line->pack_end(*mark, Gtk::PACK_SHRINK);
    row->add(*line);
    const int64_t id = info.id;
    row->signal_clicked().connect([this, id] { _toggle(id); });
    _list.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Stands below the results even when nothing matched, so an empty result still tells how to get
  // the list back.
  if (searching) {
    auto* note = Gtk::manage(new Gtk::Label(std::string(tr("Xoá chữ tìm để thấy lại mọi chat (thứ tự như danh sách chính)."))));
    note->set_line_wrap(true);
    note->set_xalign(0);
    note->set_margin_top(12);
    note->set_margin_start(12);
    note->get_style_context()->add_class("folder-note");
    _list.pack_start(*note, Gtk::PACK_SHRINK);
  }
  _list.show_all();
}

// Pushes the picker on the navigator near `context` and suspends until its route is popped.
// Without a navigator it returns none at once. The pop handler is the single place that resolves
// the answer, so "Xong", the back button and any other way of closing end in the same spot.
async::Task<std::optional<std::vector<int64_t>>> pickChats(Gtk::Widget& context, AppState& state,
                                                           std::vector<int64_t> chosen, AvatarSources avatars) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return std::nullopt;
  async::Deferred<std::optional<std::vector<int64_t>>> answer;
  // The picker pops its own route: with the list on "Xong", with nothing on its back button.
  auto popper = std::make_shared<Gtk::Widget*>(nullptr);
  // The callbacks exist before the picker does, so they share a slot that is filled once it is
  // built and cleared on pop; a press outside that span finds null and does nothing.
  auto done = [popper](std::vector<int64_t> ids) {
    if (*popper == nullptr) return;
    // Pops only while the picker's route is on top, since otherwise the pop would close whatever
    // lies above it.
    if (toolkit::Route* route = toolkit::Route::of(**popper); route != nullptr && route->isCurrent()) {
      // The any must hold exactly std::vector<int64_t>, the type the pop handler casts to; another
      // type would read as backing out.
      route->navigator()->pop(std::any(std::move(ids)));
    }
  };
  auto back = [popper] {
    if (*popper == nullptr) return;
    if (toolkit::Route* route = toolkit::Route::of(**popper); route != nullptr && route->isCurrent()) {
      route->navigator()->maybePop();
    }
  };
  auto picker = std::make_unique<ChatPicker>(state, std::move(chosen), avatars, done, back);
  *popper = picker.get();
  Gtk::Widget* top = context.get_toplevel();
  // Without a real toplevel there is no width to judge by, and the dialog is taken.
  const bool dialog = top == nullptr || !top->get_is_toplevel() || top->get_allocated_width() >= kDialogFromWidth;
  std::unique_ptr<toolkit::Route> route;
  if (dialog) {
    route = std::make_unique<toolkit::PopupRoute>(std::make_unique<PickerBox>(std::move(picker)));
  } else {
    route = std::make_unique<toolkit::PageRoute>(std::move(picker), /*swipeBack=*/true);
  }
  toolkit::Route& pushed = navigator->push(std::move(route));
  pushed.onPopped([answer, popper](const std::any& result) mutable {
    *popper = nullptr;
    // An empty list is still an answer: "Xong" with nothing ticked resolves to an empty vector,
    // while a pop without a list resolves to none.
    if (const auto* ids = std::any_cast<std::vector<int64_t>>(&result)) {
      answer.resolve(std::optional<std::vector<int64_t>>(*ids));
    } else {
      answer.resolve(std::optional<std::vector<int64_t>>());
    }
  });
  co_return co_await answer.wait();
}

}  // namespace plimo
