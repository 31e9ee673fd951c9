#pragma once

// The frame the report and delete-account dialogs share: a popup card of a given width that scrolls
// when tall, with a title, the flow's own rows, an error line shown only after a refusal, and two
// actions (cancel, and a red filled button). The flows run their request inside the dialog, which
// stays open on a refusal; `finish(true)` closes it once the request went through.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <memory>
#include <string>

#include "app/async/deferred.h"

namespace plimo {

class FlowDialog : public Gtk::Box {
 public:
  // `keyPrefix` names the actions and the error line: "<prefix>-cancel", "<prefix>-error".
  FlowDialog(int width, const std::string& title, const std::string& keyPrefix, const std::string& confirmKey,
             const std::string& confirmLabel);

  // Closes the dialog with `result`, once only, while it is the current route.
  void finish(bool result);
  bool finished() const { return _finished; }

  // The error line: shown with `text`, hidden with none.
  void showError(const std::string* text);
  const Gtk::Label& error() const { return _error; }

 protected:
  // The flow's rows go here, between the title and the error line.
  Gtk::Box& body() { return _body; }
  // Enables the two actions; `busy` swaps the confirm label for a progress ring when asked to.
  void setActions(bool cancelEnabled, bool confirmEnabled, bool busyRing = false);
  virtual void confirm() = 0;

 private:
  // The scrolled rows at a fixed width. Asked for a height without a width (as the scrolled area asks
  // its child), they answer for that width, so wrapped lines count as they will be shown.
  class Column : public Gtk::Box {
   public:
    explicit Column(int width) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), _width(width) {
      set_size_request(width, -1);
    }

   protected:
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
      Gtk::Box::get_preferred_height_for_width_vfunc(_width, minimum, natural);
    }

   private:
    int _width;
  };

  bool _finished = false;
  Gtk::ScrolledWindow _scroll;
  Column _content;
  Gtk::Label _title;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label _error;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _confirm;
  Gtk::Stack _confirmFace;
  Gtk::Label _confirmLabel;
  Gtk::Spinner _ring;
};

// Shows `dialog` as a popup on the navigator of `context`; resolves `answer` (when nothing else has)
// with the result it closed with: false when dismissed, or at once when there is no navigator.
async::Deferred<bool> showFlowDialog(Gtk::Widget& context, std::unique_ptr<FlowDialog> dialog,
                                     async::Deferred<bool> answer = {});

// Whether `widget`, looked up through `watch`, still exists and sits in a window: a flow that
// awaited something tells its result only to a screen that is still shown.
class MountedWatch {
 public:
  explicit MountedWatch(Gtk::Widget& widget);
  ~MountedWatch();
  MountedWatch(const MountedWatch&) = delete;
  MountedWatch& operator=(const MountedWatch&) = delete;

  // The widget while it is alive and inside a toplevel window, else null.
  Gtk::Widget* mounted();

 private:
  GWeakRef _ref;
};

}  // namespace plimo
