/*
 * Offers the running session of one chat's room for joining. Each change signal of the room calls
 * leads to one rebuild, which hides the bar, makes a new inner bar or passes fresh data to the
 * present one. The inner bar draws the people and the running time, redrawing on its own ticker
 * between those signals. Its button calls back into the outer bar, which starts the join for the
 * chat.
 */
#include "app/screens/rooms/room_join_bar.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/controls/shown_ticker.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "app/screens/rooms/room_steps.h"
#include "app/screens/rooms/room_texts.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {

// One session's bar. It listens to the shared second ticker only while animations are allowed where
// it stands and it is on screen: a covering room screen or another page on top stop it, so nothing wakes for a line
// nobody sees.
class RoomJoinBar::VisibleBar : public Gtk::Box {
 public:
  VisibleBar(RoomBlock block, async::Clock& clock, std::function<void()> join)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _block(std::move(block)), _clock(clock), _join(std::move(join)),
        _second(*this, clock, ShownTicker::Period::second, [this] { _draw(); }) {
    const PlimoPalette& palette = PlimoPalette::current();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_margin_start(14);
    row->set_margin_end(10);
    row->set_margin_top(6);
    row->set_margin_bottom(6);
    row->pack_start(*chat::iconGlyph("call", palette.teal, 20), Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 1);
    Gtk::Label* title = chat::plainLabel(std::string(tr("Đang gọi")), palette.text, 14, true);
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    _line = chat::plainLabel("", palette.muted, 12);
    _line->set_ellipsize(Pango::ELLIPSIZE_END);
    _line->set_single_line_mode(true);
    toolkit::setControlKey(*_line, "room-join-line");
    texts->pack_start(*_line, Gtk::PACK_SHRINK);
    // Read as one label, without the running time.
    texts->set_can_focus(false);
    title->get_accessible()->set_name(std::string(tr("Đang gọi")) + " · " + roomInCallText(_block.people));
    _line->get_accessible()->set_name(roomInCallText(_block.people));
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    Gtk::Button* button = chat::textButton(std::string(tr("Vào cuộc")), palette.tealText);
    button->set_valign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*button, "room-join");
    button->signal_clicked().connect([this] { _join(); });
    row->pack_start(*button, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
    auto* rule = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, palette.line,
                                                     message_list::Corners{0, 0, 0, 0});
    rule->set_margin_start(0);
    rule->set_size_request(-1, 1);
    pack_start(*rule, Gtk::PACK_SHRINK);
    _draw();
    _allowance = toolkit::animationsAllowedChanged().connect([this] { _syncTimer(); });
    // The ticker is not asked for during construction: whether animations are allowed depends on
    // where the bar stands, so the first answer is taken when it is mapped.
    signal_map().connect([this] { _syncTimer(); });
  }
  // The handler is a lambda holding a bare pointer to this bar, which sigc does not track, so it
  // must be disconnected by hand.
  ~VisibleBar() override { _allowance.disconnect(); }

  const std::optional<std::string>& session() const { return _block.session; }
  std::string words() const { return _line->get_text().raw(); }
  bool ticking() const { return _second.listening(); }

  void take(const RoomBlock& block) {
    // The controller signals for other reasons too; an equal block needs no new text.
    if (block == _block) return;
    _block = block;
    _line->get_accessible()->set_name(roomInCallText(_block.people));
    _draw();
  }

 private:
  void _syncTimer() {
    _second.setWanted(toolkit::animationsAllowed(*this));
    if (get_mapped()) _draw();  // switched on again: the time as of now
  }
  void _draw() {
    const std::string text = roomInCallText(_block.people) + " · " + roomMinutesLabel(_block.startedAt, _clock.wallMs());
    // The text is replaced only when it differs, so a tick that changes nothing causes no new
    // layout.
    if (_line->get_text() != text) _line->set_text(text);
  }

  RoomBlock _block;
  async::Clock& _clock;
  std::function<void()> _join;
  Gtk::Label* _line = nullptr;
  ShownTicker _second;
  sigc::connection _allowance;
};

RoomJoinBar::RoomJoinBar(rooms::RoomCalls& calls, int64_t chatId, async::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _calls(calls), _chatId(chatId), _clock(clock) {
  toolkit::setControlKey(*this, "room-join-bar");
  // Keeps a show_all() on a parent from revealing an empty bar; from here on only the rebuild
  // decides whether it is visible.
  set_no_show_all(true);
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomJoinBar::_rebuild));
  _rebuild();
}

RoomJoinBar::~RoomJoinBar() { _listening.disconnect(); }

std::string RoomJoinBar::words() const { return _bar != nullptr ? _bar->words() : ""; }
bool RoomJoinBar::ticking() const { return _bar != nullptr && _bar->ticking(); }

void RoomJoinBar::_rebuild() {
  std::optional<RoomBlock> block = _calls.roomOfChat(_chatId);
  // The room counts as the user's own only while the phase is live. After leaving a call whose
  // session goes on, this turns false and the bar offers joining again.
  const bool mine = block && isLivePhase(_calls.phase()) && _calls.forcedRoomId() == block->roomId;
  if (!block || !block->session || mine) {
    if (_bar != nullptr) {
      toolkit::dropChild(*_bar);
      // Cleared together with the drop, since words(), ticking() and the next rebuild take a
      // non-null pointer for a living bar.
      _bar = nullptr;
    }
    hide();
    return;
  }
  // If session "a" gives way to "b", the old bar is dropped here and the next branch builds
  // another. If "a" stays and one more person joins, the bar is kept and only takes the new block.
  if (_bar != nullptr && _bar->session() != block->session) {
    toolkit::dropChild(*_bar);
    _bar = nullptr;
  }
  if (_bar == nullptr) {
    _bar = Gtk::make_managed<VisibleBar>(*block, _clock, [this] {
      runRoomStep(_calls.startOrJoin(_chatId), "join");
    });
    pack_start(*_bar, Gtk::PACK_SHRINK);
    // Shown on the inner bar directly, because show_all() on the outer one has no effect while its
    // no-show-all flag is set.
    _bar->show_all();
  } else {
    _bar->take(*block);
  }
  // Reached with a new bar and with a kept one, so a bar hidden by an earlier rebuild comes back.
  show();
}

}  // namespace plimo::rooms_view
