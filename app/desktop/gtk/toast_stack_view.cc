/*
 * Turns a list of toast cards into widgets and carries those widgets over from one list to the
 * next. Setting the cards empties the content box, reuses by id the views whose face is unchanged,
 * builds the others, and then applies the heights. A change of the allocated height applies the
 * heights again from an idle callback, without rebuilding. Both paths read the same stored cards
 * and height and replace the stored column.
 */
#include "app/desktop/gtk/toast_stack_view.h"

#include <glibmm/main.h>

#include <utility>

namespace plimo::desktop {
namespace {

// Two cards that would draw the same: only their way out and their language differ.
bool sameFace(ToastArgs a, ToastArgs b) {
  // Both arguments are copies, so the fields that don't count can be levelled and the struct's own
  // equality compares the rest.
  a.leaving = b.leaving;
  a.collapsing = b.collapsing;
  a.lang = b.lang;
  return a == b;
}

}  // namespace

// Each frame is built around the member before it, so the declaration order matters: members are
// destroyed in reverse, the outer frame first.
struct ToastStackView::Entry {
  ToastArgs args;
  std::unique_ptr<ToastCard> card;
  std::unique_ptr<ToastAppear> appear;
  std::unique_ptr<ToastClosing> closing;
};

ToastStackView::ToastStackView(async::Clock& clock, Tell tell)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _clock(clock), _tell(std::move(tell)) {
  set_name("toast-stack");
  _content.set_valign(Gtk::ALIGN_END);
  pack_end(_content, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// The idle callback captures this view, so it must not stay connected after the view is gone.
ToastStackView::~ToastStackView() { _relayout.disconnect(); }

void ToastStackView::setCards(std::vector<ToastArgs> cards) {
  _cards = std::move(cards);
  _rebuild();
}

void ToastStackView::_rebuild() {
  // This only detaches. The frames belong to _entries and _barFrame, and a reused one must have no
  // parent when it is packed again below.
  for (Gtk::Widget* child : _content.get_children()) _content.remove(*child);
  std::map<std::string, std::unique_ptr<Entry>> kept;
  const bool barWanted = _cards.size() >= 2;
  // _column still holds the previous layout here, which is how the test below notices a change;
  // _applyHeights replaces it at the end.
  const bool barHidesAll = ToastColumn::layout(_cards, _height).barHidesAll;
  // The bar is made again when whether it hides all changes: without an action it takes no presses.
  if (!barWanted || (_bar && barHidesAll != _column.barHidesAll)) {
    _barFrame.reset();
    _bar.reset();
  }
  if (barWanted) {
    if (!_bar) {
      std::function<void()> hideAll;
      if (barHidesAll) hideAll = [this] { _tell("hideAll", Json::object()); };
      _bar = std::make_unique<ToastHideAllBar>(std::move(hideAll));
      _barFrame = std::make_unique<ToastClosing>(*_bar);
    }
    _content.pack_start(*_barFrame, Gtk::PACK_SHRINK);
  }
  for (const ToastArgs& args : _cards) {
    auto found = _entries.find(args.id);
    std::unique_ptr<Entry> entry;
    if (found != _entries.end() && sameFace(found->second->args, args)) {
      entry = std::move(found->second);
    } else {
      entry = std::make_unique<Entry>();
      ToastCardInputs inputs;
      inputs.title = args.title;
      inputs.body = args.body;
      inputs.avatar = args.avatar;
      inputs.avatarId = args.avatarId;
      // A message card shows no buttons, whatever it carries.
      if (args.isCall()) inputs.buttons = args.buttons;
      const std::string id = args.id;
      inputs.onTap = [this, id] { _tell("open", Json{{"id", id}}); };
      inputs.onClose = [this, id] { _tell("close", Json{{"id", id}}); };
      inputs.onHover = [this, id](bool inside) { _tell("hover", Json{{"id", id}, {"inside", inside}}); };
      inputs.onButton = [this, id](const std::string& action) { _tell("action", Json{{"id", id}, {"action", action}}); };
      entry->card = std::make_unique<ToastCard>(std::move(inputs));
      entry->appear = std::make_unique<ToastAppear>(*entry->card, _clock);
      entry->closing = std::make_unique<ToastClosing>(*entry->appear);
    }
    entry->args = args;
    // Hidden is set only for a leaving card that is not collapsing; a collapsing one shrinks and
    // fades through its closing frame instead.
    entry->appear->setHidden(args.leaving && !args.collapsing);
    entry->appear->setIgnoring(args.leaving);
    _content.pack_start(*entry->closing, Gtk::PACK_SHRINK);
    entry->closing->show_all();
    kept[args.id] = std::move(entry);
  }
  // The old map still owns the views that were dropped or redrawn; they are destroyed here, after
  // being detached above.
  _entries = std::move(kept);
  _applyHeights();
  _content.show();
}

void ToastStackView::_applyHeights() {
  _column = ToastColumn::layout(_cards, _height);
  if (_barFrame) _barFrame->set(_column.bar.height, _column.bar.opacity);
  for (size_t i = 0; i < _cards.size(); ++i) {
    auto found = _entries.find(_cards[i].id);
    if (found != _entries.end()) found->second->closing->set(_column.cards[i].height, _column.cards[i].opacity);
  }
}

void ToastStackView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  minimum = 0;
}

void ToastStackView::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  minimum = 0;
}

void ToastStackView::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const int height = allocation.get_height();
  // Applying heights can cause another allocation; stopping at an unchanged height keeps that from
  // going round forever.
  if (_height == height) return;
  _height = height;
  // Not from inside the allocation: the frames' new heights ask for another one.
  _relayout.disconnect();
  // Returning false makes this run once, and the disconnect above leaves at most one pending
  // however many allocations arrive.
  _relayout = Glib::signal_idle().connect([this] {
    _applyHeights();
    return false;
  });
}

}  // namespace plimo::desktop
