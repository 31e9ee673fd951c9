/*
 * Builds the callbacks through which file actions reach the page that started them, and runs the
 * menu that picks one file out of several. The callbacks share a WidgetWatch instead of holding
 * the page, so each looks the page up first and does nothing, or answers false or none, once it is
 * gone. The device saver is kept with the state, so contexts made from one state use the same one.
 * The menu turns a click or a dismissal into one awaited answer through a Deferred.
 */
#include "app/screens/search/chat_file_actions.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/deferred.h"
#include "app/controls/save_chooser.h"
#include "app/controls/toast.h"
#include "app/screens/search/share_link_sheet.h"
#include "app/controls/widget_watch.h"
#include "toolkit/anchored_popover.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

selection::FileActionContext fileActionContext(Gtk::Widget& page, AppState& state, std::function<bool()> onCurrentPage) {
  auto watch = std::make_shared<WidgetWatch>(page);
  selection::FileActionContext context;
  context.shown = [watch] {
    Gtk::Widget* widget = watch->get();
    // A page that still exists but is unmapped, such as one hidden behind another, counts as not
    // shown.
    return widget != nullptr && widget->get_mapped();
  };
  // With an empty `onCurrentPage` the page's existence alone decides.
  context.onCurrentPage = [watch, onCurrentPage] { return watch->get() != nullptr && (!onCurrentPage || onCurrentPage()); };
  context.notice = [watch](const std::string& text, bool warning, std::optional<selection::NoticeAction> action) {
    Gtk::Widget* widget = watch->get();
    if (widget == nullptr) return;
    std::optional<ToastAction> button;
    if (action) button = ToastAction{action->first, action->second};
    toast(*widget, text, std::move(button), warning);
  };
  // A reference into the state's attachment: assigning through it stores the new saver for later
  // contexts, and one already there is kept.
  std::shared_ptr<DeviceSaver>& saver = state.attached<ChatDeviceSaver>().saver;
  if (!saver) saver = std::shared_ptr<DeviceSaver>(createDeviceSaver());
  context.saver = saver;
  context.pickFile = [watch](std::vector<selection::ShareFileChoice> choices) -> async::Task<std::optional<int64_t>> {
    Gtk::Widget* widget = watch->get();
    if (widget == nullptr) co_return std::nullopt;
    co_return co_await pickShareFile(*widget, std::move(choices));
  };
  AppState* statePointer = &state;
  context.shareSheet = [watch, statePointer](selection::ShareSheetRequest request) -> async::Task<void> {
    Gtk::Widget* widget = watch->get();
    if (widget == nullptr) co_return;
    co_await showShareLinkSheet(*widget, *statePointer,
                                ShareSheetArgs{.file = std::move(request.file),
                                               .album = request.album,
                                               .link = std::move(request.link),
                                               .onOpenChat = std::move(request.locate),
                                               .albumBytes = request.albumBytes,
                                               .albumCount = request.albumCount,
                                               .albumMessage = std::move(request.albumMessage)});
  };
  return context;
}

async::Task<std::optional<int64_t>> pickShareFile(Gtk::Widget& page, std::vector<selection::ShareFileChoice> choices) {
  async::Deferred<std::optional<int64_t>> answer;
  Gtk::Widget* anchor = &page;
  // Not managed by a parent: the closed handler below deletes it.
  auto* menu = new toolkit::AnchoredPopover(*anchor);
  toolkit::setControlKey(*menu, "share-file-menu");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(menu->gobj()))) atk_object_set_role(atk, ATK_ROLE_MENU);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_margin_top(6);
  column->set_margin_bottom(6);
  for (const selection::ShareFileChoice& choice : choices) {
    auto* row = Gtk::make_managed<Gtk::Button>();
    // Plain text: the file name comes from the server.
    auto* label = Gtk::make_managed<Gtk::Label>(std::to_string(choice.position) + ". " + choice.name);
    label->set_xalign(0);
    // Cut in the middle, so the position at the start and the file extension at the end stay
    // readable.
    label->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    row->add(*label);
    row->set_relief(Gtk::RELIEF_NONE);
    row->set_size_request(260, 48);
    toolkit::setControlKey(*row, "share-file-" + std::to_string(choice.messageId));
    if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(row->gobj()))) {
      atk_object_set_role(atk, ATK_ROLE_MENU_ITEM);
      atk_object_set_name(atk, label->get_text().c_str());
    }
    const int64_t id = choice.messageId;
    row->signal_clicked().connect([answer, id, menu]() mutable {
      // The id must go in before popdown(), because closing the menu runs the closed handler,
      // which resolves with none. Picking message 42 thus gives 42 first and none second.
      answer.resolve(id);
      menu->popdown();
    });
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  menu->add(*column);
  // A one-pixel target in the middle of the page: a page of 400 by 600 is pointed at 200, 300.
  Gdk::Rectangle centre(anchor->get_allocated_width() / 2, anchor->get_allocated_height() / 2, 1, 1);
  menu->set_pointing_to(centre);
  menu->set_modal(true);
  menu->signal_closed().connect([answer, menu]() mutable {
    // Reached after a click as well as on a dismissal; only for a dismissal is this the first
    // answer.
    answer.resolve(std::nullopt);
    // Deleted on a later turn: the popover is still inside its own signal here.
    Glib::signal_idle().connect_once([menu] { delete menu; });
  });
  column->show_all();
  menu->popup();
  co_return co_await answer.wait();
}

}  // namespace plimo::chat
