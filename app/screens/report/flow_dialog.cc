/*
 * Builds the shared dialog frame, shows it as a popup and turns the way it closes into a bool.
 * `showFlowDialog` pushes the finished dialog on the navigator; a button press leads to `finish`
 * or to the flow's own `confirm`, and `finish` pops the route with a result that the popped
 * handler passes to the waiting answer. `MountedWatch` stands apart: it lets a flow check after a
 * wait whether a widget is still shown.
 */
#include "app/screens/report/flow_dialog.h"

#include <any>

#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr const char* kStyle =
    ".flow-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px; }"
    ".flow-dialog .flow-title { color: @plimo_text; font-size: 15pt; font-weight: 700; }"
    ".flow-dialog .flow-muted { color: @plimo_muted; }"
    ".flow-dialog .flow-error { color: @plimo_danger; }"
    ".flow-dialog .flow-cancel { color: @plimo_teal_text; }"
    ".flow-dialog .flow-danger { background-image: none; background-color: @plimo_danger; color: #FFFFFF;"
    " border: none; font-weight: 700; }"
    ".flow-dialog .flow-danger:disabled { opacity: 0.45; }";

// Wrapped lines ask for no width of their own: the dialog's fixed width decides where they wrap.
void narrowWrappedLines(Gtk::Widget& widget) {
  // A wrapping label's natural width would otherwise follow its text and could push the card wider
  // than asked. Labels without wrapping keep theirs.
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label != nullptr && label->get_line_wrap()) {
    label->set_max_width_chars(1);
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) narrowWrappedLines(*child);
  }
}

}  // namespace

// The rows get `width` less the 24 pixel margins set on either side below: 440 leaves 392. Change
// the margins and the 48 together.
FlowDialog::FlowDialog(int width, const std::string& title, const std::string& keyPrefix,
                       const std::string& confirmKey, const std::string& confirmLabel)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _content(width - 48) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("flow-dialog");
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  get_accessible()->set_name(title);
  set_size_request(width, -1);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_propagate_natural_height(true);
  _scroll.set_propagate_natural_width(true);
  // The rows take the height they need up to this limit and scroll beyond it: 300 stays 300, 700
  // is cut to 560. The actions are packed outside the scrolled area and stay in view.
  _scroll.set_max_content_height(560);
  _content.set_margin_start(24);
  _content.set_margin_end(24);
  _content.set_margin_top(22);
  _content.set_margin_bottom(8);
  // Texts of the caller and of the server: plain text, never markup.
  _title.set_text(title);
  _title.set_xalign(0);
  _title.set_line_wrap(true);
  _title.get_style_context()->add_class("flow-title");
  _error.set_xalign(0);
  _error.set_line_wrap(true);
  _error.get_style_context()->add_class("flow-error");
  // Keeps the line hidden through `show_all`, both here and in a derived constructor; `showError`
  // reveals it.
  _error.set_no_show_all(true);
  _error.set_name(keyPrefix + "-error");
  _content.pack_start(_title, Gtk::PACK_SHRINK);
  _content.pack_start(_body, Gtk::PACK_SHRINK);
  _content.pack_start(_error, Gtk::PACK_SHRINK);
  _scroll.add(_content);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  _cancel.set_label(std::string(tr("Huỷ")));
  _cancel.set_relief(Gtk::RELIEF_NONE);
  _cancel.get_style_context()->add_class("flow-cancel");
  toolkit::setControlKey(_cancel, keyPrefix + "-cancel");
  _confirmLabel.set_text(confirmLabel);
  _ring.set_size_request(16, 16);
  // A stack keeps room for its largest child by default, so the button does not change size when
  // the ring replaces the label.
  _confirmFace.add(_confirmLabel, "label");
  _confirmFace.add(_ring, "ring");
  _confirm.add(_confirmFace);
  _confirm.get_style_context()->add_class("flow-danger");
  toolkit::setControlKey(_confirm, confirmKey);
  // Set on the button itself, so it keeps its name for assistive tools while the ring hides the
  // label.
  _confirm.get_accessible()->set_name(confirmLabel);
  _cancel.signal_clicked().connect([this] { finish(false); });
  _confirm.signal_clicked().connect([this] { confirm(); });
  _actions.set_halign(Gtk::ALIGN_END);
  _actions.set_margin_start(24);
  _actions.set_margin_end(24);
  _actions.set_margin_top(8);
  _actions.set_margin_bottom(16);
  _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
  _actions.pack_start(_confirm, Gtk::PACK_SHRINK);
  pack_start(_actions, Gtk::PACK_SHRINK);
  show_all();
}

void FlowDialog::finish(bool result) {
  toolkit::Route* route = toolkit::Route::of(*this);
  // Does nothing on a second call, before the dialog is on a route, or while another route lies on
  // top. In the last two cases `_finished` stays false, so a later call can still close it.
  if (_finished || route == nullptr || !route->isCurrent()) return;
  // Set before the pop, which may destroy the dialog.
  _finished = true;
  route->navigator()->pop(result);
}

void FlowDialog::showError(const std::string* text) {
  _error.set_text(text ? *text : std::string());
  _error.set_visible(text != nullptr);
}

void FlowDialog::setActions(bool cancelEnabled, bool confirmEnabled, bool busyRing) {
  _cancel.set_sensitive(cancelEnabled);
  _confirm.set_sensitive(confirmEnabled);
  // The cast gives both branches the common type `Gtk::Widget&`; a spinner and a label have no
  // other match here.
  _confirmFace.set_visible_child(busyRing ? static_cast<Gtk::Widget&>(_ring) : _confirmLabel);
  if (busyRing) {
    _ring.start();
  } else {
    _ring.stop();
  }
}

async::Deferred<bool> showFlowDialog(Gtk::Widget& context, std::unique_ptr<FlowDialog> dialog,
                                     async::Deferred<bool> answer) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    // The dialog is never shown and is destroyed on return, so the answer is settled here or the
    // caller would wait for ever.
    if (!answer.settled()) answer.resolve(false);
    return answer;
  }
  // Done here rather than in the frame's constructor, because only now has the flow added its
  // rows.
  narrowWrappedLines(*dialog);
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  route.onPopped([answer](const std::any& result) mutable {
    // The pointer form of `any_cast` gives null for an empty or non-bool result, which counts as
    // false. An answer settled earlier, as after a successful deletion, is kept.
    const bool* done = std::any_cast<bool>(&result);
    if (!answer.settled()) answer.resolve(done != nullptr && *done);
  });
  return answer;
}

// A weak reference does not keep the widget alive; it reads as null once the widget is disposed.
MountedWatch::MountedWatch(Gtk::Widget& widget) { g_weak_ref_init(&_ref, widget.gobj()); }

MountedWatch::~MountedWatch() { g_weak_ref_clear(&_ref); }

Gtk::Widget* MountedWatch::mounted() {
  // Returns a strong reference, which holds the widget through the checks and is released below.
  // The caller gets a plain pointer without ownership, so it should ask again after each wait.
  GObject* object = static_cast<GObject*>(g_weak_ref_get(&_ref));
  if (object == nullptr) return nullptr;
  GtkWidget* widget = GTK_WIDGET(object);
  // For a widget outside any window, `gtk_widget_get_toplevel` returns its topmost ancestor or the
  // widget itself, hence the second test.
  const bool shown = !gtk_widget_in_destruction(widget) && gtk_widget_is_toplevel(gtk_widget_get_toplevel(widget));
  g_object_unref(object);
  return shown ? Glib::wrap(widget) : nullptr;
}

}  // namespace plimo
