/*
 * Builds the find field and the find bar around one ChatFindController and swaps them into the
 * chat screen. Typing, keys and arrows go to the controller as setQuery, older and newer; its
 * change signal comes back through ChatFind, which redraws the bar and then hands the controller
 * to `marks`. close() ends the search and brings the header and dock back, while the destructor
 * takes the field and the bar out of the screen's boxes. The owner therefore closes first and
 * drops the object afterwards.
 */
#include "app/screens/search/chat_find.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/search/search_styles.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

Gtk::Label* glyph(const char* name) {
  auto* label = Gtk::manage(new Gtk::Label(name));
  label->get_style_context()->add_class("plimo-icon");
  // Shown right away because show_all does not descend into a button that opted out of it, as the
  // clear button does; its icon would stay hidden when the button appears.
  label->show();
  return label;
}

void iconButton(Gtk::Button& button, const char* icon, const std::string& key, const std::string& tooltip) {
  button.add(*glyph(icon));
  button.get_style_context()->add_class("find-icon-button");
  button.set_tooltip_text(tooltip);
  // The button's child is a label whose text is the icon's name, such as "arrow_back", so the
  // tooltip also serves as the accessible name.
  button.get_accessible()->set_name(tooltip);
  toolkit::setControlKey(button, key);
  button.set_valign(Gtk::ALIGN_CENTER);
}

}  // namespace

// ---- The field -----------------------------------------------------------------------------------

ChatFindField::ChatFindField(ChatFindController& controller, std::function<void()> onClose, int height)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      _controller(controller),
      _onClose(std::move(onClose)),
      _input(AppTextFieldOptions{.key = "chat-find-field",
                                 .hint = std::string(tr("Tìm")),
                                 .textInputAction = TextInputAction::search,
                                 .autofocus = true,
                                 .onChanged = [this](const std::string& text) {
                                   // This callback reaches _clear through _sync, and _clear is
                                   // declared after _input, so it must not run while _input is
                                   // still being constructed.
                                   _controller.setQuery(text);
                                   _sync();
                                 },
                                 .onSubmitted = [this](const std::string&) { _controller.older(); }}) {
  installSearchStyles();
  get_style_context()->add_class("find-field-row");
  iconButton(_close, "arrow_back", "chat-find-close", std::string(tr("Đóng tìm")));
  _close.signal_clicked().connect([this] {
    if (_onClose) _onClose();
  });
  pack_start(_close, Gtk::PACK_SHRINK);
  _pill.get_style_context()->add_class("find-pill");
  _pill.set_size_request(-1, height);
  _icon.set_text("search");
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.get_style_context()->add_class("find-pill-icon");
  _pill.pack_start(_icon, Gtk::PACK_SHRINK);
  _input.get_accessible()->set_name("chat-find");
  _input.set_hexpand(true);
  bareEntry(_input, 16);
  _pill.pack_start(_input, Gtk::PACK_EXPAND_WIDGET);
  iconButton(_clear, "close", "chat-find-clear", std::string(tr("Xoá chữ")));
  _clear.signal_clicked().connect([this] {
    // The query and the clear button are updated outright, so clearing does not rely on set_text
    // reporting a change. The focus returns to the input because the click may have moved it to
    // the button.
    _input.set_text("");
    _controller.setQuery("");
    _input.grab_focus();
    _sync();
  });
  // Keeps show_all, here and in ChatFind, from revealing the clear button over an empty input;
  // _sync decides instead.
  _clear.set_no_show_all(true);
  _pill.pack_end(_clear, Gtk::PACK_SHRINK);
  pack_start(_pill, Gtk::PACK_EXPAND_WIDGET);
  // A query the controller already holds is shown again, with the cursor at its end (-1).
  _input.set_text(_controller.query());
  _input.set_position(-1);
  // Enter walks to older hits, Shift+Enter to newer ones; Escape closes the find.
  _input.signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        // The handler is connected to run before the entry's own one, and returning true ends the
        // event. A handled Enter thus does not reach the entry as well, where a submit would step
        // to an older hit a second time.
        if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
          if (event->state & GDK_SHIFT_MASK) {
            _controller.newer();
          } else {
            _controller.older();
          }
          return true;
        }
        if (event->keyval == GDK_KEY_Escape) {
          if (_onClose) _onClose();
          return true;
        }
        return false;
      },
      false);
  show_all();
  _sync();
}

void ChatFindField::_sync() { _clear.set_visible(!_input.get_text().empty()); }

// ---- The bar -------------------------------------------------------------------------------------

ChatFindBar::ChatFindBar(ChatFindController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _controller(controller) {
  installSearchStyles();
  get_style_context()->add_class("find-bar");
  toolkit::setControlKey(*this, "chat-find-bar");
  toolkit::setControlKey(_progress, "chat-find-progress");
  _progress.get_style_context()->add_class("find-progress");
  _progress.set_size_request(-1, 2);
  pack_start(_progress, Gtk::PACK_SHRINK);
  toolkit::setControlKey(_count, "chat-find-count");
  _count.set_xalign(0);
  _count.set_ellipsize(Pango::ELLIPSIZE_END);
  _count.get_style_context()->add_class("find-count");
  toolkit::setControlKey(_note, "chat-find-note");
  _note.set_xalign(0);
  _note.set_line_wrap(true);
  _note.get_style_context()->add_class("find-note");
  _note.set_no_show_all(true);
  _texts.pack_start(_count, Gtk::PACK_SHRINK);
  _texts.pack_start(_note, Gtk::PACK_SHRINK);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _row.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  iconButton(_older, "keyboard_arrow_up", "chat-find-older", std::string(tr("Kết quả cũ hơn (Enter)")));
  iconButton(_newer, "keyboard_arrow_down", "chat-find-newer", std::string(tr("Kết quả mới hơn (Shift+Enter)")));
  _older.signal_clicked().connect([this] { _controller.older(); });
  _newer.signal_clicked().connect([this] { _controller.newer(); });
  // pack_end fills from the right edge inwards: "newer" is packed first and ends up rightmost,
  // with "older" to its left.
  _row.pack_end(_newer, Gtk::PACK_SHRINK);
  _row.pack_end(_older, Gtk::PACK_SHRINK);
  _row.get_style_context()->add_class("find-bar-row");
  pack_start(_row, Gtk::PACK_SHRINK);
  show_all();
  update();
}

// Reads everything afresh from the controller, so it can run at any time and in any number. The
// constructor calls it once because the signal covers later changes only.
void ChatFindBar::update() {
  _progress.get_style_context()->remove_class("loading");
  if (_controller.loading()) _progress.get_style_context()->add_class("loading");
  std::string text;
  size_t strong = 0;  // bytes of the position drawn bold in the text colour
  if (_controller.empty()) {
    text = std::string(tr("Không có kết quả"));
  } else if (!_controller.isShort() && !_controller.hits().empty()) {
    const std::string position = _controller.position();
    text = position + " " + std::string(tr("· kết quả"));
    // Pango attribute ranges count bytes, which is what size() gives: a position of "3/17" makes
    // the first 4 bytes bold and leaves the words after it plain.
    if (_controller.count()) strong = position.size();
  } else {
    text = "0/0";
  }
  if (_count.get_text() != text) _count.set_text(text);
  PangoAttrList* attributes = pango_attr_list_new();
  if (strong > 0) {
    chat::addColour(attributes, PlimoPalette::current().text, 0, guint(strong));
    chat::addAttribute(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, guint(strong));
  }
  // Set on each update, even when the list is empty, so that the bold of an earlier position does
  // not linger on "0/0". The label holds its own reference, hence the unref after it.
  gtk_label_set_attributes(_count.gobj(), attributes);
  pango_attr_list_unref(attributes);
  _note.set_visible(_controller.note().has_value());
  if (_controller.note()) _note.set_text(*_controller.note());
  _older.set_sensitive(_controller.canOlder());
  _newer.set_sensitive(_controller.canNewer());
}

// ---- Back ----------------------------------------------------------------------------------------

ChatFindBack::ChatFindBack(std::function<void()> onBack) : _onBack(std::move(onBack)) {
  // The guard's route depends on where it stands in the widget tree, so it is looked up again
  // whenever the guard is put into a window or taken out. sigc::hide drops the signal's argument,
  // which _follow does not take.
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &ChatFindBack::_follow)));
}

ChatFindBack::~ChatFindBack() = default;

void ChatFindBack::_follow() { followRouteOf(*this); }

void ChatFindBack::popInvoked(bool didPop) {
  // A pop that did happen needs no answer; a refused one is the Back press to act on. Standard
  // exceptions from the callback are logged here and do not travel into the route code that
  // called.
  if (didPop) return;
  try {
    if (_onBack) _onBack();
  } catch (const std::exception& e) {
    logError("chat find", e);
  }
}

// ---- The bundle ----------------------------------------------------------------------------------

ChatFind::ChatFind(AppState& state, async::Clock& clock, int64_t chatId, Places places,
                   ChatFindController::Hooks hooks, std::function<void(const ChatFindController&)> marks,
                   std::function<void()> onClose)
    : _places(places),
      _controller(state, clock, chatId, std::move(hooks)),
      _marks(std::move(marks)),
      _onClose(std::move(onClose)),
      _field(_controller, [this] { close(); }),
      _bar(_controller) {
  _back = std::make_unique<ChatFindBack>([this] {
    if (_places.leaveSelection && _places.leaveSelection()) return;
    close();
  });
  _back->add(_field);
  _places.header.hide();
  _places.topBars.pack_start(*_back, Gtk::PACK_SHRINK);
  // pack_start appends behind the bars already there, so the field is moved to the front, where
  // the header was.
  _places.topBars.reorder_child(*_back, 0);
  _back->show_all();
  _places.dock.hide();
  _places.frame.pack_start(_bar, Gtk::PACK_SHRINK);
  _bar.show();
  // Connected after both views are in place. The bar is redrawn before `marks` runs, so the
  // owner's callback finds it up to date.
  _listening = _controller.signalChanged().connect([this] {
    _bar.update();
    if (_marks) _marks(_controller);
  });
  // Comes last because focus can only be taken once the field is part of the window.
  _field.input().grab_focus();
}

ChatFind::~ChatFind() {
  // Cut before the controller closes, so a change it might signal then does not reach views that
  // are being taken down. Header and dock are not shown again here and _onClose is not called;
  // close() does both.
  _listening.disconnect();
  _controller.close();
  if (_back) {
    _places.topBars.remove(*_back);
    // _field is a member of this object and merely sits in the guard, so it is taken out before
    // the guard is destroyed.
    _back->remove();
  }
  _back.reset();
  _places.frame.remove(_bar);
}

void ChatFind::close() {
  // Escape, the arrow and Back all end here, and a second call does nothing.
  if (_controller.closed()) return;
  _controller.close();
  _listening.disconnect();
  // The signal is disconnected by now, so `marks` is called by hand to let the owner see the
  // closed controller.
  if (_marks) _marks(_controller);
  _places.header.show();
  _places.dock.show();
  // Comes last, with no member used after it. close() can be running inside a key or click handler
  // of the field it owns, so the callback must not destroy this object on the spot.
  if (_onClose) _onClose();
}

}  // namespace plimo
