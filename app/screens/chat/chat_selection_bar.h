#pragma once

// The views of selection mode: the action bar that takes the composer's place (copy, forward,
// delete), the header that takes the chat header's place (exit and the count), and the check mark
// before each row. Each follows the selection's changes itself and repaints only what changed: a
// mark redraws only when its own message was added or removed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "app/selection/message_selection.h"

namespace plimo::chat {

class SelectionBar : public Gtk::Box {
 public:
  struct Inputs {
    size_t count = 0;
    bool canForward = false;    // the account has the "people_chat" feature: the button exists
    bool forwardReady = false;  // no selected message is still pending: the button acts
    std::optional<std::string> deleteBlocked;  // why deleting is refused
    bool busy = false;          // an action of the selection runs
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  struct Actions {
    std::function<void()> copy;
    std::function<void()> forward;
    std::function<void()> remove;
  };
  explicit SelectionBar(Actions actions);

  // Updates only the controls whose inputs changed.
  void set(const Inputs& inputs);
  const Inputs& inputs() const { return _in; }

 private:
  Gtk::Button& _button(Gtk::Button& button, const char* key, const char* icon, const std::string& label,
                       const char* shortcut);

  Actions _actions;
  std::optional<Inputs> _shown;
  Inputs _in;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button _copy;
  Gtk::Button _forward;
  Gtk::Spinner _busy;
  Gtk::Box _deleteTip;
  Gtk::Button _delete;
};

class SelectionHeader : public Gtk::Box {
 public:
  // `selection` outlives the header; `onExit` leaves selection mode.
  SelectionHeader(selection::MessageSelection& selection, std::function<void()> onExit);
  ~SelectionHeader() override;

  // The hint shows on windows at least 900 wide.
  void setShowHint(bool show) { _hint.set_visible(show); }

 private:
  void _count();

  selection::MessageSelection& _selection;
  sigc::connection _changed;
  Gtk::Button _exit;
  Gtk::Label _text;
  Gtk::Label _hint;
};

class SelectMark : public Gtk::DrawingArea {
 public:
  // `selection` outlives the mark.
  SelectMark(int64_t messageId, selection::MessageSelection& selection);
  ~SelectMark() override;

  bool selected() const { return _selection.selected(_id); }
  // Redraws caused by selection changes, for tests that a change repaints only its own marks.
  int repaints() const { return _repaints; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void _changed(const selection::SelectionChange& change);
  void _tellAccessibility();

  int64_t _id;
  selection::MessageSelection& _selection;
  sigc::connection _listening;
  int _repaints = 0;
};

}  // namespace plimo::chat
