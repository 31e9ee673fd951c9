/*
 * Shows a group preview as a modal-style dialog and turns the user's choice into a group profile
 * or nothing. previewGroup awaits askPreview, which hands a GroupPreviewDialog to the popup
 * helper; the dialog answers by popping its own route with a bool. On true, a group already joined
 * is taken from the chat map, otherwise a join request runs through the groups state. The widget
 * behind `context` may go away at any suspension, so it is reached only through a WidgetWatch
 * after the first wait.
 */
#include "app/screens/groups/group_preview_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

#include "app/api/api_exception.h"
#include "app/async/deferred.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The class names must match those passed to line() and set on the title, and the ids are spelled
// like the control keys set in the constructor, so rename them together.
constexpr const char* kStyle =
    "#group-preview { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px;"
    " padding: 22px 24px 16px 24px; }"
    "#group-preview .group-preview-title { color: @plimo_text; font-size: 15pt; font-weight: 700; }"
    "#group-preview .group-preview-name { color: @plimo_teal_text; font-weight: 600; }"
    "#group-preview .group-preview-muted { color: @plimo_muted; }"
    "#group-preview .group-preview-about { color: @plimo_text; }"
    "#group-preview-close { color: @plimo_teal_text; }"
    "#group-join { background-image: none; background-color: @plimo_teal_fill; color: @plimo_on_fill;"
    " border: none; font-weight: 700; }";

// Requested as the dialog's minimum width in pixels; the height stays natural.
constexpr int kTextWidth = 360;

// One line of the dialog's content: server text, plain, wrapped within the dialog.
Gtk::Label* line(const std::string& text, const char* style) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Caps the natural width, so a long text wraps instead of stretching the dialog.
  label->set_max_width_chars(48);
  label->get_style_context()->add_class(style);
  return label;
}

class GroupPreviewDialog : public Gtk::Box {
 public:
  GroupPreviewDialog(const GroupPreview& preview, AvatarSources avatars)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        _avatar(avatars, Avatar::Inputs{.id = preview.id,
                                        .name = preview.title,
                                        .avatar = preview.avatar,
                                        .size = 40,
                                        .group = true,
                                        .live = false}) {
    toolkit::addScreenStyle(kStyle);
    toolkit::setControlKey(*this, "group-preview");
    set_can_focus(true);
    get_accessible()->set_role(Atk::ROLE_DIALOG);
    get_accessible()->set_name(preview.title);
    set_size_request(kTextWidth, -1);

    _avatar.set_size_request(40, 40);
    _avatar.set_valign(Gtk::ALIGN_CENTER);
    _title.set_text(preview.title);
    _title.set_xalign(0);
    _title.set_line_wrap(true);
    _title.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    _title.get_style_context()->add_class("group-preview-title");
    _head.pack_start(_avatar, Gtk::PACK_SHRINK);
    _head.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
    pack_start(_head, Gtk::PACK_SHRINK);

    if (!preview.username.empty()) _content.pack_start(*line("@" + preview.username, "group-preview-name"), Gtk::PACK_SHRINK);
    _content.pack_start(*line(trf("{n} thành viên", {{"n", std::to_string(preview.memberCount)}}), "group-preview-muted"),
                        Gtk::PACK_SHRINK);
    if (!preview.bots.empty()) {
      std::string bots;
      // The separator depends on whether anything was written yet: bots "a" and "b" give "@a",
      // then "@a, @b".
      for (const std::string& bot : preview.bots) bots += (bots.empty() ? "@" : ", @") + bot;
      _content.pack_start(*line(std::string(tr("Bot trong nhóm")) + ": " + bots, "group-preview-muted"),
                          Gtk::PACK_SHRINK);
    }
    if (!preview.about.empty()) _content.pack_start(*line(preview.about, "group-preview-about"), Gtk::PACK_SHRINK);
    pack_start(_content, Gtk::PACK_SHRINK);

    const std::string close = std::string(tr("Đóng"));
    _close.set_label(close);
    _close.set_relief(Gtk::RELIEF_NONE);
    _close.get_accessible()->set_name(close);
    toolkit::setControlKey(_close, "group-preview-close");
    // Only the label depends on membership; the control key and the true result are the same for
    // opening and joining, and previewGroup tells them apart afterwards.
    const std::string go = std::string(preview.joined() ? tr("Mở nhóm") : tr("Tham gia"));
    _go.set_label(go);
    _go.get_accessible()->set_name(go);
    toolkit::setControlKey(_go, "group-join");
    _close.signal_clicked().connect([this] { _finish(false); });
    _go.signal_clicked().connect([this] { _finish(true); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_close, Gtk::PACK_SHRINK);
    _actions.pack_start(_go, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
  }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  // Once only, and only while the dialog is the current route.
  void _finish(bool result) {
    // Looked up at click time, because the dialog has no route yet while it is being constructed.
    toolkit::Route* route = toolkit::Route::of(*this);
    if (_finished || route == nullptr || !route->isCurrent()) return;
    // Set before the pop, so a second click arriving during or after it cannot pop another route.
    _finished = true;
    route->navigator()->pop(result);
  }

  bool _finished = false;
  Gtk::Box _head{Gtk::ORIENTATION_HORIZONTAL, 12};
  Avatar _avatar;
  Gtk::Label _title;
  Gtk::Box _content{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Button _go;
};

// True when the user chose to open or join; false for "Đóng", Escape, a press outside, or no navigator.
async::Deferred<bool> askPreview(Gtk::Widget& context, const GroupPreview& preview, AvatarSources avatars) {
  return askInPopup(context, std::make_unique<GroupPreviewDialog>(preview, avatars));
}

}  // namespace

async::Task<std::optional<BotInfo>> previewGroup(Gtk::Widget& context, AppState& state, AvatarSources avatars,
                                                 GroupPreview preview, std::string invite) {
  // Made before the first wait, while `context` is certainly still alive. `preview` and `invite`
  // are taken by value, so they live in the coroutine's frame across the waits.
  WidgetWatch watch(context);
  const async::Deferred<bool> asked = askPreview(context, preview, avatars);
  const bool chosen = co_await asked.wait();
  if (!chosen || watch.get() == nullptr) co_return std::nullopt;
  if (preview.joined()) {
    // Answers a copy, so the caller holds no pointer into the chat map. A joined group that the
    // map does not hold falls through to the join request below.
    if (const BotInfo* known = state.chatsState().bots().find(preview.id)) co_return *known;
  }
  try {
    async::Task<BotInfo> joining = state.owned(state.groups().joinGroup(invite, preview.username));
    BotInfo joined = co_await std::move(joining);
    // The watch is not consulted here: once the join succeeded, the group is answered even if
    // `context` went away during the request.
    co_return joined;
  } catch (const ApiException& e) {
    // Asked again because the widget may have gone while the request ran; the refusal then ends
    // without a notice.
    if (Gtk::Widget* still = watch.get()) toast(*still, e.error);
  }
  co_return std::nullopt;
}

}  // namespace plimo
