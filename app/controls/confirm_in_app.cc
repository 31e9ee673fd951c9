/*
 * Asks a yes-or-no question in a popup and hands the answer back as a deferred bool. The dialog is
 * pushed as a route; its buttons and Enter meet in one finishing method, which pops that route
 * with a bool, and the route's popped callback turns the result into the answer. The state of the
 * Enter key is kept per window, not per dialog, so that a key held from before the dialog opened
 * does not confirm it. That state can be looked up only after the push, once the dialog has a
 * window.
 */
#include "app/controls/confirm_in_app.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <any>
#include <memory>

#include "app/controls/settle_when_gone.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr const char* kStyle =
    "#confirm-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px;"
    " padding: 22px 24px 16px 24px; }"
    "#confirm-dialog .confirm-title { color: @plimo_text; font-size: 15pt; font-weight: 700; }"
    "#confirm-dialog .confirm-message { color: @plimo_muted; }"
    "#confirm-cancel { color: @plimo_teal_text; }"
    "#confirm-ok { background-image: none; background-color: @plimo_teal_fill; color: @plimo_on_fill;"
    " border: none; font-weight: 700; }"
    "#confirm-ok.danger { background-color: @plimo_danger; }";

// Whether Enter is down in a window, seen before any widget of it gets the key: a press while it is
// already down is the keyboard repeating, whichever dialog receives it.
struct EnterState {
  bool down = false;
  bool repeat = false;
};

bool isEnter(guint keyval) { return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter; }

// Finds the window's state or makes it on first use, so the handlers are connected once per window
// however many dialogs it shows. The window owns the state and deletes it through the destroy
// callback of its data.
EnterState& enterStateOf(Gtk::Window& window) {
  static const char* kKey = "plimo-enter-state";
  if (auto* state = static_cast<EnterState*>(window.get_data(kKey))) return *state;
  auto* state = new EnterState();
  // Made while a press of Enter is being handled (a field that asks on Enter): that key is down.
  if (GdkEvent* now = gtk_get_current_event()) {
    // With Enter held from the field that asked, `down` starts true, so the next automatic repeat
    // is marked as a repeat and does not confirm. The type is tested first because `key` is valid
    // only for key events.
    state->down = now->type == GDK_KEY_PRESS && isEnter(now->key.keyval);
    gdk_event_free(now);
  }
  window.set_data(kKey, state, [](void* data) { delete static_cast<EnterState*>(data); });
  // Connected ahead of the default handler (the `false` below), which is what passes the key to
  // the focused widget; returning false lets the key go on to it.
  window.signal_key_press_event().connect(
      [state](GdkEventKey* event) {
        if (isEnter(event->keyval)) {
          // Reads `down` before setting it: a first press gives repeat = false, a second one
          // without a release between gives true.
          state->repeat = state->down;
          state->down = true;
        }
        return false;
      },
      false);
  window.signal_key_release_event().connect(
      [state](GdkEventKey* event) {
        if (isEnter(event->keyval)) state->down = state->repeat = false;
        return false;
      },
      false);
  return *state;
}

constexpr int kMessageWidth = 420;
constexpr double kMessageLineHeight = 1.4;

// The message: wrapped within 420 pixels, lines 1.4 apart.
class MessageLabel : public Gtk::Label {
 public:
  explicit MessageLabel(const std::string& text) {
    set_text(text);
    set_xalign(0);
    set_line_wrap(true);
    set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute, and the label takes its own reference to the list, so
    // only the list is released here.
    pango_attr_list_insert(attributes, pango_attr_line_height_new(kMessageLineHeight));
    gtk_label_set_attributes(gobj(), attributes);
    pango_attr_list_unref(attributes);
  }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Label::get_preferred_width_vfunc(minimum, natural);
    // Caps the natural width but never below the minimum, which GTK requires: a natural 900 with a
    // minimum of 100 becomes 420, while a natural 200 stays 200.
    natural = std::max(minimum, std::min(natural, kMessageWidth));
  }
};

class ConfirmDialog : public Gtk::Box {
 public:
  ConfirmDialog(const std::string& title, const std::string& message, const std::string& confirmLabel,
                const ConfirmOptions& options)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), _enterConfirms(options.enterConfirms), _message(message) {
    toolkit::addScreenStyle(kStyle);
    set_name("confirm-dialog");
    // The box itself can hold the focus, so Enter can confirm while neither button is focused.
    set_can_focus(true);
    get_accessible()->set_role(Atk::ROLE_DIALOG);
    get_accessible()->set_name(title);
    set_size_request(360, -1);
    // Texts of the caller: plain text, never markup.
    _title.set_text(title);
    _title.set_xalign(0);
    _title.get_style_context()->add_class("confirm-title");
    _message.get_style_context()->add_class("confirm-message");
    _cancel.set_label(options.cancel ? *options.cancel : std::string(tr("Huỷ")));
    _cancel.set_relief(Gtk::RELIEF_NONE);
    toolkit::setControlKey(_cancel, "confirm-cancel");
    _ok.set_label(confirmLabel);
    toolkit::setControlKey(_ok, "confirm-ok");
    if (options.danger) _ok.get_style_context()->add_class("danger");
    _cancel.signal_clicked().connect([this] { finish(false); });
    _ok.signal_clicked().connect([this] { finish(true); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_ok, Gtk::PACK_SHRINK);
    pack_start(_title, Gtk::PACK_SHRINK);
    pack_start(_message, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
  }

  // Every way of finishing comes here: once only, and only while the dialog is the current route.
  void finish(bool result) {
    toolkit::Route* route = toolkit::Route::of(*this);
    // The route is null while the dialog is not on one. `_finished` is set before the pop, so a
    // second click or Enter as the dialog leaves cannot pop another route.
    if (_finished || route == nullptr || !route->isCurrent()) return;
    _finished = true;
    route->navigator()->pop(result);
  }

  // Call it once the dialog is in its window. Outside a window get_toplevel() gives the topmost
  // ancestor instead, hence the checks; `_enter` then stays null and repeats go unnoticed.
  void watchEnter() {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window != nullptr && window->get_is_toplevel()) {
      _enter = &enterStateOf(*window);
    }
  }

 protected:
  bool on_key_press_event(GdkEventKey* event) override {
    if (!isEnter(event->keyval)) return Gtk::Box::on_key_press_event(event);
    if (_finished) return true;
    // Swallows the repeat, so a held Enter has to be released and pressed again to confirm.
    if (_enter != nullptr && _enter->repeat) return true;
    // The focus is on a button: it takes Enter itself.
    if (!is_focus()) return false;
    // The mask leaves out Caps Lock and Num Lock, so these do not stop Enter from confirming,
    // while Ctrl+Enter is left unhandled.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0) return false;
    // Returning true consumes the key: Enter does nothing here and does not reach the parents
    // either.
    if (!_enterConfirms) return true;
    finish(true);
    return true;
  }
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  bool _enterConfirms;
  bool _finished = false;
  EnterState* _enter = nullptr;
  Gtk::Label _title;
  MessageLabel _message;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _ok;
};

}  // namespace

async::Deferred<bool> askInPopup(Gtk::Widget& context, std::unique_ptr<Gtk::Widget> dialog,
                                 const std::function<void()>& shown) {
  async::Deferred<bool> answer;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    answer.resolve(false);
    return answer;
  }
  // Taken before the move below, which hands over ownership but leaves the widget at the same
  // address.
  Gtk::Widget& raw = *dialog;
  // A dialog taken with its whole stack is answered no.
  settleWhenGone(raw, answer, false);
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  // A dismissal by the barrier or Escape comes without a result: false.
  route.onPopped([answer](const std::any& result) mutable {
    // The pointer form of any_cast gives null for an empty result or another type instead of
    // throwing, so only a bool true counts as yes.
    const bool* confirmed = std::any_cast<bool>(&result);
    answer.resolve(confirmed != nullptr && *confirmed);
  });
  // Runs after the push because the callback may need the dialog's window, as `watchEnter` does.
  if (shown) shown();
  raw.grab_focus();
  return answer;
}

async::Deferred<bool> confirmInApp(Gtk::Widget& context, const std::string& title, const std::string& message,
                                   const std::string& confirmLabel, ConfirmOptions options) {
  auto dialog = std::make_unique<ConfirmDialog>(title, message, confirmLabel, options);
  ConfirmDialog& raw = *dialog;
  // The reference is captured before ownership moves on, and the callback runs, if at all, within
  // this call, while the dialog has just been pushed.
  return askInPopup(context, std::move(dialog), [&raw] { raw.watchEnter(); });
}

}  // namespace plimo
