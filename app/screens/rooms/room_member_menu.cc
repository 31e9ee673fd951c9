/*
 * Asks which action to take on another person in a room call, then carries it out as a coroutine.
 * roomMemberEntries decides which keys are offered, askDark shows them in a popup and hands back
 * the pressed key as a string, and showRoomMemberMenu branches on that key. Removal goes through
 * askDark a second time for a yes or no. Since the screen can go away during every wait, a shared
 * flag is read before the screen is touched again. Failed block, mute and remove steps are logged
 * first and shown as a toast only while that flag still holds.
 */
#include "app/screens/rooms/room_member_menu.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <any>
#include <memory>

#include "app/api/api_exception.h"
#include "app/async/deferred.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/rooms/room_calls.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/report/report_flow.h"
#include "app/screens/rooms/room_steps.h"
#include "app/state/app_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"

namespace plimo::rooms_view {
namespace {

const PlimoPalette& dark() { return PlimoPalette::dark(); }

// Cleared when the widget goes: the screen that opened the menu is gone.
std::shared_ptr<bool> aliveFlag(Gtk::Widget& widget) {
  auto alive = std::make_shared<bool>(true);
  // The weak reference does not keep the widget alive. Its callback gets a heap copy of the shared
  // pointer, clears the flag through it and frees that copy, while the coroutine's own copy keeps
  // the flag readable after the widget is gone.
  g_object_weak_ref(
      G_OBJECT(widget.gobj()),
      [](gpointer data, GObject*) {
        auto* held = static_cast<std::shared_ptr<bool>*>(data);
        **held = false;
        delete held;
      },
      new std::shared_ptr<bool>(alive));
  return alive;
}

// A dark popup with a bold title over `rows`; its answer is what the route popped with (none for a
// dismissal or no navigator).
async::Task<std::optional<std::string>> askDark(Gtk::Widget& context, const std::string& title,
                                               const std::function<void(Gtk::Box&, std::function<void(std::string)>)>& rows) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return std::nullopt;
  auto dialog = std::make_unique<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, dark().panel,
                                                   message_list::Corners{16, 16, 16, 16});
  dialog->set_size_request(300, -1);
  dialog->get_accessible()->set_role(Atk::ROLE_DIALOG);
  dialog->get_accessible()->set_name(title);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  for (auto side : {&Gtk::Widget::set_margin_start, &Gtk::Widget::set_margin_end, &Gtk::Widget::set_margin_top,
                    &Gtk::Widget::set_margin_bottom}) {
    (inner->*side)(14);
  }
  dialog->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Label* heading = chat::plainLabel(title, dark().text, 16, true);
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->set_margin_bottom(6);
  inner->pack_start(*heading, Gtk::PACK_SHRINK);
  // Taken before the dialog is moved into its route, because the button handlers and the weak
  // reference below still need the widget.
  Gtk::Widget* raw = dialog.get();
  rows(*inner, [raw](std::string answer) {
    // Pops only while this popup is the top route, so a second press, or one made with another
    // route above, cannot close the wrong page.
    if (toolkit::Route* route = toolkit::Route::of(*raw); route != nullptr && route->isCurrent()) {
      // The any must hold exactly a std::string, since the any_cast in onPopped matches the exact
      // type and would read anything else as a dismissal.
      route->navigator()->pop(std::any(std::move(answer)));
    }
  });
  dialog->show_all();
  async::Deferred<std::optional<std::string>> answer;
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  route.onPopped([answer](const std::any& result) mutable {
    // The pointer form of any_cast gives null for an empty result instead of throwing, so a plain
    // dismissal becomes nullopt.
    const auto* chosen = std::any_cast<std::string>(&result);
    answer.resolve(chosen != nullptr ? std::optional<std::string>(*chosen) : std::nullopt);
  });
  // A stack dropped whole (the room screen going) takes the popup without popping it: that answers
  // nothing, so the step ends instead of waiting forever.
  g_object_weak_ref(
      G_OBJECT(raw->gobj()),
      [](gpointer data, GObject*) {
        auto* held = static_cast<async::Deferred<std::optional<std::string>>*>(data);
        held->resolve(std::nullopt);
        delete held;
      },
      new async::Deferred<std::optional<std::string>>(answer));
  co_return co_await answer.wait();
}

// The key serves both as the control key and as the answer the menu pops with. The accessible name
// is set explicitly because the button's child is a box with an icon and a label, not a plain text
// label.
Gtk::Button* entry(const std::string& key, const char* icon, const std::string& label, Argb colour) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_margin_top(4);
  row->set_margin_bottom(4);
  row->pack_start(*chat::iconGlyph(icon, colour, 20), Gtk::PACK_SHRINK);
  row->pack_start(*chat::plainLabel(label, colour, 14), Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  toolkit::setControlKey(*button, key);
  button->get_accessible()->set_name(label);
  return button;
}

// Rethrows the stored exception to sort it by type. Only the codes not_owner and bad_target have
// their own text; other codes and other exception types fall through to the general notice.
std::string moderationNotice(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (e.code == "not_owner") return std::string(tr("Chỉ chủ phòng mới làm được việc này."));
    if (e.code == "bad_target") return std::string(tr("Không thể tắt tiếng hoặc mời chủ phòng ra."));
  } catch (...) {
  }
  return std::string(tr("Chưa làm được, thử lại sau"));
}

}  // namespace

// The order here is the order on screen. A keeper gets mute, remove, report and block for an
// unmuted person, the last three for a muted one, and anybody else gets just report and block.
std::vector<std::string> roomMemberEntries(bool keeper, const RoomPerson& person) {
  std::vector<std::string> entries;
  if (keeper && !person.muted) entries.emplace_back("room-member-mute");
  if (keeper) entries.emplace_back("room-member-remove");
  entries.emplace_back("room-member-report");
  entries.emplace_back("room-member-block");
  return entries;
}

// The person is taken by value, so the coroutine keeps its own copy across the waits. The context,
// calls and state are references, and after each popup they are used only once the alive flag has
// been checked.
async::Task<void> showRoomMemberMenu(Gtk::Widget& context, rooms::RoomCalls& calls, RoomPerson person,
                                     AppState& state) {
  if (person.me) co_return;
  std::shared_ptr<bool> alive = aliveFlag(context);
  const std::vector<std::string> entries = roomMemberEntries(calls.iAmKeeper(), person);
  std::optional<std::string> chosen =
      co_await askDark(context, person.name, [&entries](Gtk::Box& box, std::function<void(std::string)> choose) {
        for (const std::string& key : entries) {
          // Each key that roomMemberEntries can return needs a line below; an unmatched key would
          // leave the pointer null when the handler is connected.
          Gtk::Button* button = nullptr;
          if (key == "room-member-mute") button = entry(key, "mic_off", std::string(tr("Tắt tiếng")), dark().text);
          if (key == "room-member-remove") button = entry(key, "person_remove", std::string(tr("Mời ra")), dark().text);
          if (key == "room-member-report") button = entry(key, "flag", std::string(tr("Báo cáo")), dark().text);
          if (key == "room-member-block") button = entry(key, "block", std::string(tr("Chặn")), dark().danger);
          button->signal_clicked().connect([choose, key] { choose(key); });
          box.pack_start(*button, Gtk::PACK_SHRINK);
        }
      });
  // The order matters: a dismissed menu has no value to compare, and a screen that went away while
  // the menu was open ends the step before the context is used.
  if (!chosen || !*alive) co_return;
  if (*chosen == "room-member-report") {
    co_await reportFlow(context, state, person.id, person.name, trf("Báo cáo {name}", {{"name", person.name}}),
                        ReportTarget{.accountId = person.id});
    co_return;
  }
  if (*chosen == "room-member-block") {
    std::exception_ptr failure;
    try {
      co_await state.owned(state.people().block(person.id));
    } catch (...) {
      failure = std::current_exception();
    }
    // The log line does not depend on the screen, but the toast needs the context, so only the
    // toast is guarded.
    if (failure) {
      logLineOf("block", failure);
      if (*alive) toast(context, std::string(tr("Chưa chặn được, thử lại sau")), std::nullopt, true);
    }
    co_return;
  }
  if (*chosen == "room-member-remove") {
    std::optional<std::string> answer = co_await askDark(
        context, trf("Mời {name} ra khỏi cuộc gọi?", {{"name", person.name}}),
        [](Gtk::Box& box, std::function<void(std::string)> choose) {
          auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
          buttons->set_halign(Gtk::ALIGN_END);
          buttons->set_margin_top(10);
          Gtk::Button* cancel = chat::textButton(std::string(tr("Huỷ")), dark().muted);
          toolkit::setControlKey(*cancel, "room-remove-cancel");
          cancel->signal_clicked().connect([choose] { choose("no"); });
          Gtk::Button* confirm = chat::textButton(std::string(tr("Mời ra")), dark().danger);
          toolkit::setControlKey(*confirm, "room-remove-confirm");
          confirm->signal_clicked().connect([choose] { choose("yes"); });
          buttons->pack_start(*cancel, Gtk::PACK_SHRINK);
          buttons->pack_start(*confirm, Gtk::PACK_SHRINK);
          box.pack_start(*buttons, Gtk::PACK_SHRINK);
        });
    // An empty optional never equals "yes", so dismissing the question counts the same as pressing
    // cancel.
    if (answer != "yes" || !*alive) co_return;
  }
  // Only mute and a confirmed remove get this far, as report and block have already returned; the
  // else branch below relies on that. A new action needs its own branch above, or it would remove
  // the person.
  std::exception_ptr failure;
  try {
    if (*chosen == "room-member-mute") {
      co_await calls.muteMember(person.identity);
    } else {
      co_await calls.removeMember(person.identity);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logLineOf(*chosen == "room-member-mute" ? "mute member" : "remove member", failure);
    if (*alive) toast(context, moderationNotice(failure), std::nullopt, true);
  }
}

}  // namespace plimo::rooms_view
