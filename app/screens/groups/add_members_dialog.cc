/*
 * Lets the user pick people into a vector shared with the caller and answers only yes or no, as
 * the result of popping its route. The dialog sends no request itself: the caller reads the answer
 * and passes the same vector on to addMembersInOrder. Each change in the picker comes back through
 * _refresh, which looks at the vector again.
 */
#include "app/screens/groups/add_members_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <utility>

#include "app/controls/confirm_in_app.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/groups/member_picker.h"
#include "app/state/app_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

constexpr int kPickerWidth = 420;

class AddMembersDialog : public Gtk::Box {
 public:
  AddMembersDialog(AppState& state, std::shared_ptr<std::vector<Member>> picked, std::set<int64_t> excluded,
                   AvatarSources avatars)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        _picked(std::move(picked)),
        _picker(state, *_picked, [this] { _refresh(); }, std::move(excluded), avatars) {
    setUpGroupDialog(*this, _title, "members-dialog", std::string(tr("Thêm thành viên")));
    _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    _scroll.set_size_request(kPickerWidth, 320);
    _scroll.add(_picker);
    pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

    const std::string cancel(tr("Huỷ"));
    _cancel.set_label(cancel);
    _cancel.get_style_context()->add_class("group-text");
    toolkit::setControlKey(_cancel, "members-cancel");
    _cancel.signal_clicked().connect([this] { _finish(false); });
    const std::string add(tr("Thêm"));
    _add.set_label(add);
    _add.get_style_context()->add_class("group-filled");
    toolkit::setControlKey(_add, "members-add");
    _add.signal_clicked().connect([this] {
      // Tests the selection itself as well as relying on the disabled button, so this handler does
      // not answer true for an empty one.
      if (!_picked->empty()) _finish(true);
    });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_add, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
    _refresh();
  }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  void _refresh() { _add.set_sensitive(!_picked->empty()); }
  // Pops with the answer at most once. A second click, or one while another route lies on top, is
  // dropped; otherwise the pop would take a page other than this dialog.
  void _finish(bool result) {
    toolkit::Route* route = toolkit::Route::of(*this);
    if (_finished || route == nullptr || !route->isCurrent()) return;
    _finished = true;
    route->navigator()->pop(result);
  }

  // Must stay declared before _picker: members are initialised in declaration order, and _picker
  // is built from *_picked.
  std::shared_ptr<std::vector<Member>> _picked;
  bool _finished = false;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  MemberPicker _picker;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _add;
};

}  // namespace

async::Deferred<bool> askAddMembers(Gtk::Widget& context, AppState& state, std::shared_ptr<std::vector<Member>> picked,
                                    std::set<int64_t> excluded, AvatarSources avatars) {
  return askInPopup(context, std::make_unique<AddMembersDialog>(state, std::move(picked), std::move(excluded), avatars));
}

async::Task<void> addMembersInOrder(AppState& state, int64_t chatId, std::shared_ptr<std::vector<Member>> picked) {
  // The next request starts only when the one before it has ended. The coroutine holds its own
  // share of the vector, so the list lives on when the dialog and the caller are gone.
  for (const Member& member : *picked) co_await state.owned(state.groups().addMember(chatId, member.id));
}

}  // namespace plimo
