/*
 * Chooses where a chat's panel stands and puts it there. openChatPanel measures the window, takes
 * the form from panelFormFor, and hands the built panel either to the side controller or to a
 * route pushed on the nearest navigator. The builder needs its close callback before the panel
 * exists, so both paths share a pointer slot that is filled in once the builder returns.
 */
#include "app/screens/chat/panel/chat_panel.h"

#include <gtkmm/eventbox.h>

#include "app/appearance/plimo_palette.h"
#include "app/screens/chat/panel/chat_header_model.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::chat {

namespace {

constexpr int kDialogWidth = 460;
constexpr double kDialogHeightShare = 0.8;
constexpr double kSheetHeightShare = 0.88;

// Pops the route that holds `*shown` while it is the current one; a route that went first (Escape,
// the barrier) leaves nothing to do.
std::function<void()> routeCloser(const std::shared_ptr<Gtk::Widget*>& shown) {
  return [shown] {
    // Empty until the builder has returned, and again after the route was popped.
    if (*shown == nullptr) return;
    // pop() names no route, so closing while another route lies on top could take that one away
    // instead.
    if (toolkit::Route* route = toolkit::Route::of(**shown); route != nullptr && route->isCurrent()) {
      route->navigator()->pop();
    }
  };
}

}  // namespace

PanelForm panelFormFor(double hostWidth, int windowWidth, bool sheetOnPhone) {
  // The host's width is tested before the window's. With a host of 700, a window of 640 gives a
  // dialog, and one of 639 a sheet or a full page.
  if (hostWidth >= kSidePanelMinHost) return PanelForm::side;
  if (windowWidth >= kPanelDialogFromWidth) return PanelForm::dialog;
  return sheetOnPhone ? PanelForm::sheet : PanelForm::fullScreen;
}

std::optional<PanelForm> openChatPanel(Gtk::Widget& context, ChatSideController& side, const PanelBuilder& build,
                                       const std::string& name, bool sheetOnPhone) {
  Gtk::Widget* top = context.get_toplevel();
  const bool inWindow = top != nullptr && top->get_is_toplevel();
  // Outside a window the fallback width just reaches the dialog form, and the fallback height of
  // 600 makes that dialog 480 high.
  const int windowWidth = inWindow ? top->get_allocated_width() : kPanelDialogFromWidth;
  const int windowHeight = inWindow ? top->get_allocated_height() : 600;
  // hostWidth() is 0 before the host's first layout, so a panel opened that early never goes to
  // the side.
  const PanelForm form = panelFormFor(side.hostWidth(), windowWidth, sheetOnPhone);
  if (form == PanelForm::side) {
    if (side.key() == name) {
      side.close();
      return std::nullopt;
    }
    // The close of an older panel under the same controller must not close a newer one.
    auto owner = std::make_shared<Gtk::Widget*>(nullptr);
    // The callback holds `side` by reference, so the controller must outlive every copy of it. The
    // stored address is only compared, never followed.
    std::unique_ptr<Gtk::Widget> panel = build(form, [&side, owner] {
      if (*owner != nullptr && side.panel() == *owner) side.close();
    });
    *owner = panel.get();
    side.open(name, std::move(panel));
    return form;
  }
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  // Tested before the builder runs, so there is no panel to throw away.
  if (navigator == nullptr) return std::nullopt;
  auto shown = std::make_shared<Gtk::Widget*>(nullptr);
  std::unique_ptr<Gtk::Widget> panel = build(form, routeCloser(shown));
  *shown = panel.get();
  std::unique_ptr<toolkit::Route> route;
  if (form == PanelForm::fullScreen) {
    route = std::make_unique<toolkit::PageRoute>(std::move(panel), /*swipeBack=*/true);
  } else {
    const bool dialog = form == PanelForm::dialog;
    const Argb fill = PlimoPalette::current().panel;
    auto frame = std::make_unique<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, fill,
                                              dialog ? message_list::Corners{16, 16, 16, 16}
                                                     : message_list::Corners{16, 16, 0, 0});
    frame->setColours(&PlimoPalette::panel);
    toolkit::setControlKey(*frame, dialog ? "chat-panel-dialog" : "chat-panel-sheet");
    if (dialog) {
      // A window 800 high gives a dialog 640 high; the sheet below would be 704 high.
      frame->set_size_request(kDialogWidth, static_cast<int>(windowHeight * kDialogHeightShare));
    } else {
      frame->set_size_request(windowWidth, static_cast<int>(windowHeight * kSheetHeightShare));
      frame->set_valign(Gtk::ALIGN_END);
    }
    panel->set_vexpand(true);
    // The managed panel now belongs to the frame and is destroyed with it.
    frame->pack_start(*Gtk::manage(panel.release()), Gtk::PACK_EXPAND_WIDGET);
    if (dialog) {
      route = std::make_unique<toolkit::PopupRoute>(std::move(frame));
    } else {
      // The popup centres its content: a clear area as tall as the window holds the sheet at its
      // bottom, and a press above the sheet closes it as the barrier would.
      auto area = std::make_unique<Gtk::EventBox>();
      area->set_visible_window(false);
      area->set_size_request(windowWidth, windowHeight);
      area->add_events(Gdk::BUTTON_RELEASE_MASK);
      // Taken before the frame is released below. The area owns both the sheet and this handler,
      // so the pointer holds for as long as the handler can run.
      Gtk::Widget* sheet = frame.get();
      area->signal_button_release_event().connect([close = routeCloser(shown), sheet](GdkEventButton* event) {
        if (event->y < sheet->get_allocation().get_y()) close();
        return true;
      });
      area->add(*Gtk::manage(frame.release()));
      route = std::make_unique<toolkit::PopupRoute>(std::move(area));
    }
  }
  toolkit::Route& pushed = navigator->push(std::move(route));
  // Empties the slot however the route went, so a close callback that is still held does nothing
  // and does not follow a pointer to a destroyed panel.
  pushed.onPopped([shown](const std::any&) { *shown = nullptr; });
  return form;
}

}  // namespace plimo::chat
