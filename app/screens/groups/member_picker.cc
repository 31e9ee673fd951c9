/*
 * Turns typed text into a list of accounts to choose from and keeps the chosen ones as chips. A
 * change in the field goes through _onQuery, which resets the state and starts _search for a long
 * enough text; the answer comes back into the same state, and _rebuild draws it. A generation
 * number ties each answer to its query, so anything that makes a running search outdated must
 * raise it. The picked list is shared with the owner, who is called back after the picker has
 * redrawn itself.
 */
#include "app/screens/groups/member_picker.h"

#include <gtkmm/eventbox.h>

#include <algorithm>
#include <utility>

#include "app/api/api_exception.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "app/state/app_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"

namespace plimo {

// Counts characters, not bytes: "ấ" takes three bytes in UTF-8 but is one character and is not
// searched. "@a" leaves one character and is refused, "@an" leaves two and goes out. Only the
// first "@" is removed, wherever it stands.
bool memberQuerySearched(const std::string& trimmed) {
  std::string bare = trimmed;
  if (const size_t at = bare.find('@'); at != std::string::npos) bare.erase(at, 1);
  return Glib::ustring(bare).size() >= 2;
}

MemberPicker::MemberPicker(AppState& state, std::vector<Member>& picked, std::function<void()> changed,
                           std::set<int64_t> excluded, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      _state(state),
      _picked(picked),
      _changed(std::move(changed)),
      _excluded(std::move(excluded)),
      _avatars(avatars),
      _field(AppTextFieldOptions{.key = "member-search",
                                 .hint = std::string(tr("Tìm người hoặc bot")),
                                 .textInputAction = TextInputAction::search,
                                 .onChanged = [this](const std::string& text) {
                                   if (!_clearing) _onQuery(text);
                                 }}) {
  installGroupStyles();
  set_hexpand(true);
  _heading.set_text(std::string(tr("Thêm thành viên")));
  _heading.set_xalign(0);
  _heading.get_style_context()->add_class("group-section");
  pack_start(_heading, Gtk::PACK_SHRINK);

  _chips.set_selection_mode(Gtk::SELECTION_NONE);
  _chips.set_column_spacing(6);
  _chips.set_row_spacing(6);
  _chips.set_homogeneous(false);
  _chips.set_max_children_per_line(30);
  pack_start(_chips, Gtk::PACK_SHRINK);

  showSearchIcon(_field);
  pack_start(_field, Gtk::PACK_SHRINK);

  _status.set_xalign(0);
  _status.set_line_wrap(true);
  _status.get_style_context()->add_class("group-muted");
  pack_start(_status, Gtk::PACK_SHRINK);
  const std::string retry(tr("Thử lại"));
  _retry.set_label(retry);
  _retry.get_accessible()->set_name(retry);
  _retry.set_halign(Gtk::ALIGN_START);
  _retry.get_style_context()->add_class("group-text");
  toolkit::setControlKey(_retry, "member-search-retry");
  // Runs the last text again as a new query, so the error disappears and the loading line returns
  // at once.
  _retry.signal_clicked().connect([this] { _onQuery(_lastQuery); });
  pack_start(_retry, Gtk::PACK_SHRINK);
  pack_start(_rows, Gtk::PACK_SHRINK);
  show_all();
  // Shown only when they have something to say, whatever shows the picker.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&_chips, &_status, &_retry}) part->set_no_show_all(true);
  // The list may already hold members when the picker is made, so their chips are drawn from the
  // start.
  _rebuildChips();
  _rebuild();
}

// Filters at display time and leaves _results whole, so someone hidden for being picked comes back
// when unpicked without a new search. With no signed-in account the first test is skipped.
std::vector<Member> MemberPicker::shownResults() const {
  const Account* me = _state.user();
  std::vector<Member> shown;
  for (const Member& result : _results) {
    if (me != nullptr && result.id == me->id) continue;
    if (_excluded.contains(result.id)) continue;
    if (std::any_of(_picked.begin(), _picked.end(), [&](const Member& m) { return m.id == result.id; })) continue;
    shown.push_back(result);
  }
  return shown;
}

void MemberPicker::_onQuery(const std::string& text) {
  const std::string trimmed(kit::trim(text));
  _lastQuery = trimmed;
  // Raised for short texts too, so emptying the field also outdates a search still on its way.
  const uint64_t generation = ++_generation;
  const bool searched = memberQuerySearched(trimmed);
  _results.clear();
  _error.reset();
  // For a short text both flags are false, which leaves the status line hidden instead of claiming
  // there were no results.
  _searching = searched;
  _searched = searched;
  _rebuild();
  if (searched) _steps.add(_search(trimmed, generation));
}

// text is taken by value because the coroutine outlives the caller's string.
async::Task<void> MemberPicker::_search(std::string text, uint64_t generation) {
  // The group ends with the picker, so nothing below runs once it is gone.
  try {
    std::vector<Member> found = co_await _state.owned(_state.groups().searchAccounts(std::move(text)));
    // Drops a late answer. With "an" sent as generation 1 and "anh" as 2, the answer to "an" finds
    // 2 here and leaves, touching neither the results nor _searching, which now belong to "anh".
    if (generation != _generation) co_return;
    _results = std::move(found);
  } catch (const ApiException& e) {
    // An outdated search must not show its error over the newer one either.
    if (generation != _generation) co_return;
    _error = e.error;
  }
  _searching = false;
  _rebuild();
}

void MemberPicker::pick(const Member& member) {
  if (_excluded.contains(member.id)) return;
  if (std::any_of(_picked.begin(), _picked.end(), [&](const Member& m) { return m.id == member.id; })) return;
  _picked.push_back(member);
  // Without this a search still running would fill the rows again after the field was cleared.
  ++_generation;
  _lastQuery.clear();
  _clearing = true;
  _field.set_text("");
  _clearing = false;
  _results.clear();
  _searching = false;
  _searched = false;
  _error.reset();
  _rebuildChips();
  _rebuild();
  // Called last, when chips, rows and list agree, so the owner may read any of them.
  if (_changed) _changed();
}

// The id comes by value because the rebuild deletes the very chip whose button was clicked. The
// owner is called even if nobody matched.
void MemberPicker::unpick(int64_t accountId) {
  std::erase_if(_picked, [&](const Member& m) { return m.id == accountId; });
  _rebuildChips();
  _rebuild();
  if (_changed) _changed();
}

void MemberPicker::_rebuildChips() {
  // get_children returns a separate list, so deleting widgets does not disturb the loop.
  for (Gtk::Widget* child : _chips.get_children()) delete child;
  for (const Member& member : _picked) {
    auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    chip->get_style_context()->add_class("group-chip");
    toolkit::setControlKey(*chip, "chip-" + member.username);
    chip->get_accessible()->set_name(member.name);
    chip->pack_start(*groupGlyph(member.isBot ? "smart_toy" : "person"), Gtk::PACK_SHRINK);
    chip->pack_start(*groupLabel(member.name, "group-chip-name"), Gtk::PACK_SHRINK);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    remove->add(*groupGlyph("cancel"));
    remove->get_style_context()->add_class("group-flat");
    const std::string removeName = std::string(tr("Bỏ")) + " " + member.name;
    remove->get_accessible()->set_name(removeName);
    toolkit::setControlKey(*remove, "chip-remove-" + member.username);
    const int64_t id = member.id;
    remove->signal_clicked().connect([this, id] { unpick(id); });
    chip->pack_start(*remove, Gtk::PACK_SHRINK);
    chip->set_valign(Gtk::ALIGN_CENTER);
    _chips.add(*chip);
    // The flow box's own child around the chip too.
    if (Gtk::Widget* holder = chip->get_parent()) holder->show_all();
  }
  // Hidden when empty, so the picker's spacing leaves no gap for it.
  _chips.set_visible(!_picked.empty());
}

// The order of the cases decides what is told: loading, then an error, then an empty result. The
// last looks at the filtered list, so a search that finds only the user or people already picked
// also says there are no results.
void MemberPicker::_rebuild() {
  const std::vector<Member> shown = shownResults();
  if (_searching) {
    _status.set_text(std::string(tr("Đang tìm…")));
    toolkit::setControlKey(_status, "member-search-loading");
  } else if (_error) {
    _status.set_text(*_error);
    toolkit::setControlKey(_status, "member-search-error");
  } else if (_searched && shown.empty()) {
    _status.set_text(std::string(tr("Không có kết quả")));
    toolkit::setControlKey(_status, "member-search-empty");
  } else {
    _status.set_text("");
  }
  _status.set_visible(!_status.get_text().empty());
  _retry.set_visible(!_searching && _error.has_value());

  for (Gtk::Widget* child : _rows.get_children()) delete child;
  for (const Member& member : shown) {
    auto* row = Gtk::make_managed<Gtk::Button>();
    row->get_style_context()->add_class("group-flat");
    row->get_accessible()->set_name(member.name);
    toolkit::setControlKey(*row, "pick-" + member.username);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    line->set_margin_start(4);
    auto* avatar = Gtk::make_managed<Avatar>(
        _avatars, Avatar::Inputs{.id = member.id, .name = member.name, .avatar = member.avatar, .size = 36});
    avatar->set_size_request(36, 36);
    line->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->pack_start(*groupLabel(member.name, "group-title"), Gtk::PACK_SHRINK);
    texts->pack_start(*groupLabel("@" + member.username, "group-muted"), Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    row->add(*line);
    // The handler keeps a copy of its own, since _results is cleared while the pick is being
    // carried out.
    const Member copy = member;
    // Taken out of the slot first: the pick rebuilds the rows, this one with them.
    row->signal_clicked().connect([this, copy] {
      const Member chosen = copy;
      pick(chosen);
    });
    _rows.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // GTK widgets start hidden, so freshly built rows need showing each time.
  _rows.show_all();
}

}  // namespace plimo
