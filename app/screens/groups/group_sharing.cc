// The group info screen's "Công khai và link" section: the public switch, the public name with its
// dialog, the public link, the invite link with copy and renew, and the group ID. Every change runs
// through the screen's busy runner and dialog counter, and every tap waits while a menu is open.

#include <glibmm/main.h>
#include <gtkmm/switch.h>
#include <sigc++/adaptors/track_obj.h>

#include <memory>
#include <string>
#include <utility>

#include "app/controls/app_text_field.h"
#include "app/controls/confirm_in_app.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/screens/groups/group_styles.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "plimo/version.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// A row of the section: a flat button (an icon, a title over an optional muted subtitle) and beside it
// room for the row's own buttons, which are not put inside the row's button.
struct SharingRow {
  // Managed widgets, owned by the container they are packed into; the struct only lends them out
  // while the clicks are wired. Packing row is enough, since it holds the other two.
  Gtk::Box* row = nullptr;
  Gtk::Button* button = nullptr;
  Gtk::Box* end = nullptr;
};

// An empty subtitle gets no second label, and subtitleKey is then set on nothing: a group without
// a link has no widget keyed group-name-link. No click is connected here; the caller connects
// button and packs its extra buttons into end.
SharingRow sharingRow(const char* icon, const std::string& title, const std::string& subtitle, const std::string& key,
                      const char* subtitleKey = nullptr) {
  SharingRow row;
  row.button = Gtk::make_managed<Gtk::Button>();
  row.button->get_style_context()->add_class("group-flat");
  row.button->get_accessible()->set_name(title);
  // A button shows assistive tools no children: its subtitle is told as its description.
  row.button->get_accessible()->set_description(subtitle);
  toolkit::setControlKey(*row.button, key);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  line->set_margin_top(8);
  line->set_margin_bottom(8);
  line->set_margin_start(4);
  line->pack_start(*groupGlyph(icon, "group-icon"), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  // groupLabel ellipsizes unless told otherwise, so a long title or link is cut at its end instead
  // of widening the screen.
  texts->pack_start(*groupLabel(title, "group-title"), Gtk::PACK_SHRINK);
  if (!subtitle.empty()) {
    Gtk::Label* sub = groupLabel(subtitle, "group-muted");
    if (subtitleKey != nullptr) toolkit::setControlKey(*sub, subtitleKey);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row.button->add(*line);
  row.end = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  row.end->set_valign(Gtk::ALIGN_CENTER);
  row.row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  // The button takes all the spare width and end keeps its natural one, so a press anywhere left
  // of the small buttons lands on the row.
  row.row->pack_start(*row.button, Gtk::PACK_EXPAND_WIDGET);
  row.row->pack_end(*row.end, Gtk::PACK_SHRINK);
  return row;
}

// The tooltip doubles as the accessible name, because the button's only child is a glyph whose
// text is an icon name such as refresh.
Gtk::Button* iconOnly(const char* icon, const std::string& tooltip, const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->add(*groupGlyph(icon, "group-icon"));
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("group-icon-button");
  button->set_tooltip_text(tooltip);
  button->get_accessible()->set_name(tooltip);
  toolkit::setControlKey(*button, key);
  return button;
}

// The public-name dialog: the field's text when saved (Enter or "Lưu"), nothing for "Huỷ".
class PublicNameDialog : public Gtk::Box {
 public:
  // The dialog's route returns only a bool, so the text travels through out. Sharing the string
  // lets the caller read it even when the dialog itself is already destroyed.
  PublicNameDialog(const std::string& current, std::shared_ptr<std::string> out)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
        _out(std::move(out)),
        _field(AppTextFieldOptions{.key = "group-username",
                                   .hint = std::string(tr("Tên nhóm công khai")),
                                   .textInputAction = TextInputAction::done,
                                   .autofocus = true,
                                   .autocorrect = false,
                                   .enableSuggestions = false,
                                   .onSubmitted = [this](const std::string&) { _finish(true); }}) {
    setUpGroupDialog(*this, _title, "group-username-dialog", std::string(tr("Tên nhóm công khai")));
    set_size_request(380, -1);
    // Sits on the same line as the field, so the typed name reads as the end of the group's public
    // address.
    _prefix.set_text(std::string(kSiteHost) + "/g/");
    _prefix.get_style_context()->add_class("group-muted");
    _line.pack_start(_prefix, Gtk::PACK_SHRINK);
    _field.set_text(current);
    _line.pack_start(_field, Gtk::PACK_EXPAND_WIDGET);
    pack_start(_line, Gtk::PACK_SHRINK);
    // Advice only: _finish stores whatever the field holds, so a three-letter name also leaves the
    // dialog as saved.
    _help.set_text(std::string(tr("5–32 ký tự: chữ thường, số, dấu gạch dưới")));
    _help.set_xalign(0);
    _help.set_line_wrap(true);
    _help.set_lines(2);
    _help.get_style_context()->add_class("group-hint");
    pack_start(_help, Gtk::PACK_SHRINK);
    _cancel.set_label(std::string(tr("Huỷ")));
    _cancel.get_style_context()->add_class("group-text");
    toolkit::setControlKey(_cancel, "group-username-cancel");
    _cancel.signal_clicked().connect([this] { _finish(false); });
    _save.set_label(std::string(tr("Lưu")));
    _save.get_style_context()->add_class("group-filled");
    toolkit::setControlKey(_save, "group-username-save");
    _save.signal_clicked().connect([this] { _finish(true); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_save, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
  }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  // Enter and both buttons end here, and _finished lets only the first of them through, since a
  // second pop could close a route other than this dialog's. A press while the dialog is on no
  // route, or is not the current one, changes nothing and leaves it able to finish later.
  void _finish(bool save) {
    toolkit::Route* route = toolkit::Route::of(*this);
    if (_finished || route == nullptr || !route->isCurrent()) return;
    _finished = true;
    // Written before the pop, because the pop hands the result to the waiting side, which reads
    // out once it sees true. After a cancel out stays empty and is not read.
    if (save) *_out = _field.text();
    route->navigator()->pop(save);
  }

  std::shared_ptr<std::string> _out;
  bool _finished = false;
  Gtk::Label _title;
  Gtk::Box _line{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label _prefix;
  AppTextField _field;
  Gtk::Label _help;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _save;
};

}  // namespace

// The rows follow the user's rights: a manager gets the switch and the name row, anyone else at
// most the public link, and the invite link and the ID have conditions of their own. group is only
// borrowed for this call, so the click handlers, which run later, capture copies of its strings
// and never the reference.
void GroupInfoScreen::_buildSharing(const BotInfo& group) {
  const bool manage = group.managesGroup();
  Gtk::Label* heading = groupLabel(std::string(tr("Công khai và link")), "group-section");
  heading->set_margin_top(18);
  heading->set_margin_bottom(4);
  _body.pack_start(*heading, Gtk::PACK_SHRINK);

  if (manage) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    line->set_margin_start(4);
    line->pack_start(*groupGlyph("public", "group-icon"), Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->pack_start(*groupLabel(std::string(tr("Nhóm công khai")), "group-title"), Gtk::PACK_SHRINK);
    // Passes false for ellipsize, so the sentence can wrap and be read in full instead of being
    // cut to one line.
    Gtk::Label* sub = groupLabel(std::string(group.isPublic ? tr("Ai cũng tìm thấy và tham gia được bằng tên nhóm.")
                                                            : tr("Chỉ người được mời hoặc có link mời mới vào được.")),
                                 "group-muted", false);
    sub->set_line_wrap(true);
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    // Set before the handler is connected, so filling in the current value is not taken as a tap.
    toggle->set_active(group.isPublic);
    // The controls that start a change are disabled during a run. The copy buttons stay enabled,
    // as they send nothing.
    toggle->set_sensitive(!_busy);
    toggle->set_valign(Gtk::ALIGN_CENTER);
    toggle->get_accessible()->set_name(std::string(tr("Nhóm công khai")));
    toolkit::setControlKey(*toggle, "group-public");
    // Returning true stops GTK's default handler from committing the new state. The false passed
    // at the end connects this handler ahead of the default one; connected after it, the return
    // value would come too late.
    toggle->signal_state_set().connect(
        [this](bool on) {
          // The switch shows what the state holds: the rebuild after the run (or after a refused
          // tap) puts it back where the profile says. Started from the loop, not inside the
          // switch's own signal, since the run rebuilds the section and the switch with it.
          const bool ignored = _guard.menuOpen();
          // menuOpen is read at the tap and carried along, because the menu could be closed by the
          // time the idle call runs. track_obj cancels the pending call if the screen is destroyed
          // first.
          Glib::signal_idle().connect_once(sigc::track_obj(
              [this, on, ignored] {
                if (ignored) {
                  _rebuild();
                } else {
                  _do([this, on] { return _togglePublic(on); });
                }
              },
              *this));
          return true;
        },
        false);
    line->pack_end(*toggle, Gtk::PACK_SHRINK);
    _body.pack_start(*line, Gtk::PACK_SHRINK);

    // The row is shown even without a name, so that there is a place to set one: an empty username
    // gives the placeholder title, while lop_hoc gives @lop_hoc.
    SharingRow name = sharingRow("alternate_email",
                                 group.username.empty() ? std::string(tr("Chưa đặt tên nhóm công khai"))
                                                        : "@" + group.username,
                                 group.link, "group-name-row", "group-name-link");
    auto* change = Gtk::make_managed<Gtk::Button>(std::string(tr("Đổi")));
    change->get_style_context()->add_class("group-text");
    change->set_sensitive(!_busy);
    toolkit::setControlKey(*change, "group-name-change");
    change->signal_clicked().connect(_unlessMenu([this] { _steps.add(_editName()); }));
    name.end->pack_start(*change, Gtk::PACK_SHRINK);
    const std::string link = group.link;
    name.button->signal_clicked().connect(_unlessMenu([this, link] {
      // The row stays pressable without a link; the press then copies nothing and shows no
      // message.
      if (!link.empty()) _copy(link, std::string(tr("Đã sao chép link nhóm")));
    }));
    _body.pack_start(*name.row, Gtk::PACK_SHRINK);
  } else if (!group.link.empty()) {
    // Someone who can't manage the group sees the link itself as the title, and no row at all when
    // the link is empty.
    SharingRow link = sharingRow("link", group.link, std::string(tr("Bấm để sao chép")), "group-link-row");
    const std::string text = group.link;
    link.button->signal_clicked().connect(
        _unlessMenu([this, text] { _copy(text, std::string(tr("Đã sao chép link nhóm"))); }));
    _body.pack_start(*link.row, Gtk::PACK_SHRINK);
  }

  // Holding the invite link is a manager's matter, and a manager whose profile carries none gets
  // no row, so copy and renew always have a link to work on.
  if (manage && !group.inviteLink.empty()) {
    SharingRow invite = sharingRow("person_add", std::string(tr("Link mời")), group.inviteLink, "group-invite-row",
                                   "group-invite-link");
    const std::string text = group.inviteLink;
    Gtk::Button* copy = iconOnly("content_copy", std::string(tr("Sao chép")), "group-invite-copy");
    copy->signal_clicked().connect(_unlessMenu([this, text] { _copy(text, std::string(tr("Đã sao chép link mời"))); }));
    Gtk::Button* rotate = iconOnly("refresh", std::string(tr("Đổi link mời")), "group-invite-rotate");
    // Renewing waits for a running change to end, while the copy button beside it does not.
    rotate->set_sensitive(!_busy);
    rotate->signal_clicked().connect(_unlessMenu([this] { _steps.add(_rotate()); }));
    invite.end->pack_start(*copy, Gtk::PACK_SHRINK);
    invite.end->pack_start(*rotate, Gtk::PACK_SHRINK);
    // The row's own button has no action; copying and renewing belong to the two buttons at its
    // end.
    invite.button->signal_clicked().connect(_unlessMenu([] {}));
    _body.pack_start(*invite.row, Gtk::PACK_SHRINK);
  }

  // Shown whatever the manage right is, but only for a group in which the user has a role.
  if (group.isGroup && !group.myRole.empty()) {
    const std::string id = std::to_string(group.id);
    SharingRow idRow = sharingRow("tag", std::string(tr("ID nhóm")), id, "group-id-row", "group-id-text");
    Gtk::Button* copy = iconOnly("content_copy", std::string(tr("Chép ID")), "group-id-copy");
    // One handler serves both the icon and the row, so the two can't come to copy different text.
    auto copyId = _unlessMenu([this, id] { _copy(id, std::string(tr("Đã sao chép ID nhóm"))); });
    copy->signal_clicked().connect(copyId);
    idRow.button->signal_clicked().connect(copyId);
    idRow.end->pack_start(*copy, Gtk::PACK_SHRINK);
    _body.pack_start(*idRow.row, Gtk::PACK_SHRINK);
  }
}

// Runs inside the busy run started by the switch. Turning on needs a public name first; turning
// off goes straight to the request. Example: on with an empty username opens the name dialog; if
// the user cancels, the name is still empty, the coroutine returns, and the group stays private.
async::Task<void> GroupInfoScreen::_togglePublic(bool on) {
  if (on) {
    const BotInfo* group = _state.chatsState().bots().find(_chat);
    if (group != nullptr && group->username.empty()) {
      // _editNameAsked and not _editName: the check below needs the name request finished, whereas
      // _editName only starts a run of its own and returns without waiting for it.
      co_await _editNameAsked();
      // Looked up afresh, because the pointer from before the wait may no longer be valid and the
      // new name has to be read from the current record.
      const BotInfo* named = _state.chatsState().bots().find(_chat);
      if (named == nullptr || named->username.empty()) co_return;
    }
  }
  co_await _state.owned(_state.groups().updateGroup(_chat, on));
}

async::Task<void> GroupInfoScreen::_editName() {
  // Asked before the runner starts, so the runner's busy time is the request's alone.
  std::optional<std::string> text = co_await _askName();
  if (!text) co_return;
  // nullopt leaves the public setting out of the request, so only the name is sent. The name is
  // copied into the lambda because this coroutine, with its text, may end before the run uses it.
  _do([this, name = *text] { return _state.groups().updateGroup(_chat, std::nullopt, name); });
}

// The same change as _editName for a caller that is already inside a run: the request is awaited
// here, so the caller goes on only when it is done.
async::Task<void> GroupInfoScreen::_editNameAsked() {
  std::optional<std::string> text = co_await _askName();
  if (!text) co_return;
  co_await _state.owned(_state.groups().updateGroup(_chat, std::nullopt, *text));
}

// Tells a cancel from a blank name: Huỷ gives nullopt and no request, while saving a field of
// spaces gives an empty string, which is still sent. A typed name with a space on either side
// loses both spaces.
async::Task<std::optional<std::string>> GroupInfoScreen::_askName() {
  const BotInfo* group = _state.chatsState().bots().find(_chat);
  // A group that is no longer in the list opens the dialog with an empty field.
  const std::string current = group != nullptr ? group->username : "";
  auto out = std::make_shared<std::string>();
  const bool saved = co_await _dialog(askInPopup(*this, std::make_unique<PublicNameDialog>(current, out)));
  if (!saved) co_return std::nullopt;
  // Sent as typed but for the surrounding white space: the server judges the name.
  co_return std::string(kit::trim(*out));
}

async::Task<void> GroupInfoScreen::_rotate() {
  const bool yes = co_await _dialog(confirmInApp(
      *this, std::string(tr("Đổi link mời?")),
      std::string(tr("Link cũ ngừng hoạt động ngay. Ai đang giữ link cũ sẽ không vào được nữa.")),
      std::string(tr("Đổi link"))));
  // Asking happens before _do, so the screen is not marked busy while the question is open, and a
  // refusal starts no run at all.
  if (!yes) co_return;
  // The state's operation takes the chat id, as every group operation does.
  _do([this] { return _state.accountPrefs().rotateInvite(_chat); });
}

}  // namespace plimo
