#pragma once

// ToastStackView: the column of a toast window, bottom-aligned: the hide-all bar over two cards or
// more, then the cards in list order, each in its appear and closing frames, with the heights of
// ToastColumn for the window's height. Every press and hover goes out through `tell` as one message
// of the toast window ("open", "close", "hover", "action", "hideAll").

#include <gtkmm/box.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/controls/toast_card.h"
#include "app/desktop/gtk/toast_args.h"
#include "app/desktop/gtk/toast_column.h"

namespace plimo::desktop {

class ToastStackView : public Gtk::Box {
 public:
  using Tell = std::function<void(const std::string& method, const Json& arguments)>;

  // `clock` times the cards' motions and must outlive the view.
  ToastStackView(async::Clock& clock, Tell tell);
  ~ToastStackView() override;

  // Shows `cards`; a card whose id was shown before keeps its view when nothing else about it changed.
  void setCards(std::vector<ToastArgs> cards);
  const std::vector<ToastArgs>& cards() const { return _cards; }
  // The column as laid out for the height the view last had.
  const ToastColumn& column() const { return _column; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  // The window decides the height (cards collapse into what it has); the column never asks for more.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  struct Entry;
  void _rebuild();
  void _applyHeights();

  async::Clock& _clock;
  Tell _tell;
  std::vector<ToastArgs> _cards;
  ToastColumn _column;
  std::optional<int> _height;
  Gtk::Box _content{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<ToastHideAllBar> _bar;
  std::unique_ptr<ToastClosing> _barFrame;
  std::map<std::string, std::unique_ptr<Entry>> _entries;
  sigc::connection _relayout;
};

}  // namespace plimo::desktop
