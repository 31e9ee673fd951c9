#pragma once

// Find in chat on the chat screen: the find field in place of the title bar, the find bar in place of
// the composer, and the Back guard (ChatFindBack) that closes the find instead of leaving the chat.
// ChatFindController searches and walks the hits; this holds its views and puts them in place.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>

#include "app/controls/app_text_field.h"
#include "app/screens/search/chat_find_controller.h"
#include "toolkit/route.h"

namespace plimo {

// The find field: close arrow, the rounded input with its search icon and clear button.
class ChatFindField : public Gtk::Box {
 public:
  ChatFindField(ChatFindController& controller, std::function<void()> onClose, int height = 40);

  AppTextField& input() { return _input; }

 private:
  void _sync();

  ChatFindController& _controller;
  std::function<void()> _onClose;
  Gtk::Button _close;
  Gtk::Box _pill{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label _icon;
  AppTextField _input;
  Gtk::Button _clear;
};

// The find bar: the progress line, the count line with its note, and the older and newer arrows.
class ChatFindBar : public Gtk::Box {
 public:
  explicit ChatFindBar(ChatFindController& controller);

  void update();
  Gtk::Label& count() { return _count; }

 private:
  ChatFindController& _controller;
  Gtk::Box _progress;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _count;
  Gtk::Label _note;
  Gtk::Button _older;
  Gtk::Button _newer;
};

// While it stands in its route, the route refuses to be popped and Back runs `onBack`.
class ChatFindBack : public Gtk::Bin, private toolkit::PopEntry {
 public:
  explicit ChatFindBack(std::function<void()> onBack);
  ~ChatFindBack() override;

 private:
  bool canPop() const override { return false; }
  void popInvoked(bool didPop) override;
  void _follow();

  std::function<void()> _onBack;
};

// The find of one chat screen, placed over the screen's own header and dock while it lives.
class ChatFind {
 public:
  struct Places {
    Gtk::Box& topBars;   // gets the field at its top, the header hides meanwhile
    Gtk::Widget& header;
    Gtk::Box& frame;     // gets the bar after the dock, which hides meanwhile
    Gtk::Widget& dock;
    // Back leaves the message selection first when this gives true (it left one).
    std::function<bool()> leaveSelection;
  };
  // `marks` is told the words, hits and current hit after every change; `onClose` runs after close
  // (the owner drops the find there, on a later turn).
  ChatFind(AppState& state, async::Clock& clock, int64_t chatId, Places places, ChatFindController::Hooks hooks,
           std::function<void(const ChatFindController&)> marks, std::function<void()> onClose);
  ~ChatFind();

  ChatFindController& controller() { return _controller; }
  ChatFindField& field() { return _field; }
  ChatFindBar& bar() { return _bar; }
  void close();

 private:
  Places _places;
  ChatFindController _controller;
  std::function<void(const ChatFindController&)> _marks;
  std::function<void()> _onClose;
  ChatFindField _field;
  ChatFindBar _bar;
  std::unique_ptr<ChatFindBack> _back;
  sigc::connection _listening;
};

}  // namespace plimo
