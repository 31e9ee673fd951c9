/*
 * Draws the room from its controller in one of two forms: the live room with people, device chips
 * and controls, or the end card. Each controller signal runs _changed, which compares the
 * controller with what was last shown and rebuilds just the parts that differ. Buttons do not
 * redraw anything; they call the controller or open a sheet, and the next signal brings the result
 * to the screen. Widgets in the body belong to their containers, so the raw pointers to them hold
 * only until the body is cleared.
 */
#include "app/screens/rooms/room_call_screen.h"

#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "app/screens/rooms/room_clock_text.h"
#include "app/screens/rooms/room_device_chip.h"
#include "app/screens/rooms/room_key_sheet.h"
#include "app/screens/rooms/room_member_menu.h"
#include "app/screens/rooms/room_person_tile.h"
#include "app/screens/rooms/room_steps.h"
#include "app/screens/rooms/room_texts.h"
#include "app/state/app_state.h"
#include "app/state/update/update_state.h"
#include "app/state/voice/voice_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {
namespace {

const PlimoPalette& dark() { return PlimoPalette::dark(); }

void clear(Gtk::Box& box) { toolkit::dropChildren(box); }

// A boxed centred line, with an optional button under it.
Gtk::Widget* notice(const std::string& text, Gtk::Widget* button = nullptr) {
  auto* frame = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 6, dark().panelHigh,
                                                    message_list::Corners{10, 10, 10, 10}, dark().line);
  frame->set_margin_start(16);
  frame->set_margin_end(16);
  Gtk::Label* line = roomCentredText(text, dark().text, 13);
  line->set_margin_top(8);
  // With a button below, the space under the text is left to the button's own margin.
  line->set_margin_bottom(button != nullptr ? 0 : 8);
  line->set_margin_start(10);
  line->set_margin_end(10);
  frame->pack_start(*line, Gtk::PACK_SHRINK);
  if (button != nullptr) {
    button->set_halign(Gtk::ALIGN_CENTER);
    button->set_margin_bottom(6);
    frame->pack_start(*button, Gtk::PACK_SHRINK);
  }
  return frame;
}

// A wide pill button with an icon and a label.
Gtk::Button* pill(const std::string& key, const char* icon, const std::string& label, Argb fill, Argb ink,
                  std::function<void()> action) {
  // The corners are 24, half the 48 height, which gives fully round ends.
  auto* face = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, fill,
                                                   message_list::Corners{24, 24, 24, 24});
  face->set_margin_start(0);
  face->set_size_request(150, 48);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  inner->set_halign(Gtk::ALIGN_CENTER);
  inner->pack_start(*chat::iconGlyph(icon, ink, 20), Gtk::PACK_SHRINK);
  inner->pack_start(*chat::plainLabel(label, ink, 14, true), Gtk::PACK_SHRINK);
  face->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->add(*face);
  toolkit::setControlKey(*button, key);
  // The button has a drawn face instead of a label of its own, so its spoken name is set by hand.
  button->get_accessible()->set_name(label);
  button->signal_clicked().connect([action = std::move(action)] { action(); });
  return button;
}

}  // namespace

RoomCallScreen::RoomCallScreen(rooms::RoomCalls& calls, AppState& state, async::Clock& clock,
                               std::function<void()> minimize, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _calls(calls), _state(state), _avatars(avatars), _clock(clock),
      _minimize(std::move(minimize)) {
  toolkit::setControlKey(*this, "room-screen");
  auto background = std::make_unique<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 10, dark().ink,
                                                       message_list::Corners{0, 0, 0, 0});
  background->set_margin_start(0);
  // The raw pointer is taken before the page moves into the route. It remains the anchor from
  // which the sheets and menus find this screen's own navigator.
  _page = background.get();
  toolkit::setControlKey(*_page, "room-screen-page");
  _header.set_margin_start(8);
  _header.set_margin_end(8);
  _header.set_margin_top(8);
  _page->pack_start(_header, Gtk::PACK_SHRINK);
  _page->pack_start(_notices, Gtk::PACK_SHRINK);
  _page->pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  // The screen's own stack: its menus and sheets open above it, not over the application.
  _stack = std::make_unique<toolkit::Navigator>(clock);
  _stack->set_can_focus(false);
  _stack->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(background), /*swipeBack=*/false));
  pack_start(*_stack, Gtk::PACK_EXPAND_WIDGET);
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomCallScreen::_changed));
  // An update may become known while the end card shows.
  _stateListening = _state.signalChanged().connect([this] {
    // In a live room nothing here depends on this signal, so it is ignored then.
    if (!isLivePhase(_calls.phase())) _changed();
  });
  // Fills the page for the phase the controller is in already, without waiting for a signal.
  _changed();
  show_all();
}

// The state's listener is a lambda holding `this`, which sigc does not cut by itself; a later
// signal would reach a destroyed screen.
RoomCallScreen::~RoomCallScreen() {
  _listening.disconnect();
  _stateListening.disconnect();
}

// Brings the page in line with the controller. _shownLive keeps the former value until both
// comparisons with it are done, so the header and the body see the same switch.
void RoomCallScreen::_changed() {
  const bool live = isLivePhase(_calls.phase());
  if (_shownLive != live || _shownTitle != _calls.ringTitle()) _buildHeader(live);
  // One letter per notice makes a cheap comparison: an encryption failure with a key retry in a
  // live room gives "ek", and the notices are rebuilt only when that string changes. An empty
  // stamp clears them.
  std::string stamp;
  if (_calls.phase() == RoomPhase::reconnecting) stamp += "r";
  if (_calls.code() == "room_encryption") stamp += "e";
  if (_calls.keyRetry() && live) stamp += "k";
  if (stamp != _shownNotices) _buildNotices(stamp);
  if (_shownLive != live) {
    // Clearing destroys the managed children, so the pointers to them must be forgotten with it.
    // The emptied records also force a fresh build: no mic state makes the controls differ, and an
    // empty _order makes the grid place its tiles even if _columns is unchanged. The joining line,
    // alone line and control box need no reset, as they are used while live, after _buildLive has
    // set them anew.
    clear(_body);
    _grid = nullptr;
    _tiles.clear();
    _order.clear();
    _shownMicOn.reset();
    _chipIn = _chipOut = nullptr;
    _shownEnd.clear();
    if (live) _buildLive();
  }
  _shownLive = live;
  if (live) {
    _joiningLine->set_visible(_calls.phase() == RoomPhase::joining);
    _syncGrid();
    // Exactly one person counts as alone; an empty list does not show the line.
    _aloneLine->set_visible(_calls.people().size() == 1);
    if (_shownMicOn != _calls.micOn()) _buildControls();
  } else {
    // Runs on every change after the end; _buildEnd itself skips a card that would look the same.
    _buildEnd();
  }
}

// Runs when the title or the live state changed. Someone joining does not rebuild it, since the
// people count is read inside the clock line.
void RoomCallScreen::_buildHeader(bool live) {
  _shownTitle = _calls.ringTitle();
  clear(_header);
  Gtk::Button* minimize = roomRoundButton("room-minimize", "keyboard_arrow_down", std::string(tr("Thu nhỏ")),
                                          dark().panelHigh, dark().text, 36, [this] {
                                            if (_minimize) _minimize();
                                          });
  // After the end the header buttons stay in place but dimmed and dead, so the title does not
  // shift.
  minimize->set_sensitive(live);
  minimize->set_opacity(live ? 1.0 : 0.4);
  _header.pack_start(*minimize, Gtk::PACK_SHRINK);
  auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  titles->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label* title = chat::plainLabel(_calls.ringTitle(), dark().text, 16, true);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_single_line_mode(true);
  title->set_xalign(0.5);
  toolkit::setControlKey(*title, "room-title");
  titles->pack_start(*title, Gtk::PACK_SHRINK);
  if (live) {
    // The line reads the controller, never the screen: a header taken down may be held a while
    // longer by others (the accessibility bridge) and still follow the controller.
    auto* clockLine = Gtk::make_managed<RoomClockText>(_calls, _clock, [calls = &_calls](const std::string& clockText) {
      // Counts the people anew each time the text is formed.
      return roomPeopleText(static_cast<int64_t>(calls->people().size())) + " · " + clockText;
    });
    styleRoomLabel(*clockLine, dark().muted, 12);
    clockLine->set_xalign(0.5);
    titles->pack_start(*clockLine, Gtk::PACK_SHRINK);
  }
  _header.pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button* lock = roomRoundButton("room-lock", "lock", std::string(tr("Cuộc gọi mã hoá đầu-cuối")),
                                      dark().panelHigh, dark().text, 36,
                                      [this] { runRoomStep(showRoomKeySheet(*_page, _calls), "key sheet"); });
  lock->set_sensitive(live);
  lock->set_opacity(live ? 1.0 : 0.4);
  _header.pack_start(*lock, Gtk::PACK_SHRINK);
  _header.show_all();
}

// Turns the stamp's letters back into notices. The letters are independent, so up to three notices
// stand together, in this order.
void RoomCallScreen::_buildNotices(const std::string& stamp) {
  _shownNotices = stamp;
  clear(_notices);
  if (stamp.find('r') != std::string::npos) _notices.pack_start(*notice(std::string(tr("Đang nối lại…"))), Gtk::PACK_SHRINK);
  if (stamp.find('e') != std::string::npos) {
    _notices.pack_start(*notice(std::string(tr("Chưa bật được mã hoá, micro đã tắt."))), Gtk::PACK_SHRINK);
  }
  if (stamp.find('k') != std::string::npos) {
    Gtk::Button* retry = chat::textButton(std::string(tr("Thử lại")), dark().tealText);
    toolkit::setControlKey(*retry, "room-key-retry");
    // The notice is not removed here; it goes once a change arrives without the "k".
    retry->signal_clicked().connect([this] { _calls.retryKey(); });
    _notices.pack_start(*notice(std::string(tr("Chưa nhận được khoá. Người trong phòng có thể đang mạng yếu.")), retry),
                        Gtk::PACK_SHRINK);
  }
  _notices.show_all();
}

// Builds the frame of the live room without its content: _changed then sets the two lines'
// visibility, fills the grid and adds the controls.
void RoomCallScreen::_buildLive() {
  auto* joining = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Label* joiningText = roomCentredText(std::string(tr("Đang nối…")), dark().muted, 14);
  // Shown by hand because show_all does not enter a box marked no-show-all; without this the line
  // would stay blank when its box is made visible.
  joiningText->show();
  joining->pack_start(*joiningText, Gtk::PACK_SHRINK);
  // Keeps the show_all calls here and in the constructor from revealing the line outside the
  // joining phase.
  joining->set_no_show_all(true);
  _joiningLine = joining;
  _body.pack_start(*joining, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Many people scroll vertically; the width has to fit the page.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _grid = Gtk::make_managed<Gtk::Grid>();
  toolkit::setControlKey(*_grid, "room-grid");
  _grid->set_column_homogeneous(true);
  _grid->set_row_spacing(6);
  _grid->set_margin_start(12);
  _grid->set_margin_end(12);
  scroller->add(*_grid);
  _body.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  auto* alone = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Label* aloneText = roomCentredText(std::string(tr("Chưa có ai trong phòng")), dark().muted, 13);
  aloneText->show();
  alone->pack_start(*aloneText, Gtk::PACK_SHRINK);
  alone->set_no_show_all(true);
  _aloneLine = alone;
  _body.pack_start(*alone, Gtk::PACK_SHRINK);
  // This platform offers a device choice: the microphone and speaker chips side by side.
  auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  chips->set_halign(Gtk::ALIGN_CENTER);
  _chipIn = Gtk::make_managed<RoomDeviceChip>(_clock, _state.playback().audioDevices(), true);
  _chipOut = Gtk::make_managed<RoomDeviceChip>(_clock, _state.playback().audioDevices(), false);
  chips->pack_start(*_chipIn, Gtk::PACK_SHRINK);
  chips->pack_start(*_chipOut, Gtk::PACK_SHRINK);
  _body.pack_start(*chips, Gtk::PACK_SHRINK);
  // Left empty here. The mic state was reset before, so _changed calls _buildControls right after.
  _controls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  _controls->set_halign(Gtk::ALIGN_CENTER);
  _controls->set_margin_bottom(20);
  _body.pack_start(*_controls, Gtk::PACK_SHRINK);
  _body.show_all();
}

// Matches the tiles to the controller's people, reusing a tile for as long as its identity stays
// in the list.
void RoomCallScreen::_syncGrid() {
  const std::vector<RoomPerson> people = _calls.people();
  // Twelve people still get 3 columns with 72 avatars; the thirteenth changes the grid to 4
  // columns with 56.
  const int columns = people.size() <= 12 ? 3 : 4;
  const int avatar = columns == 3 ? 72 : 56;
  std::vector<std::string> order;
  std::map<std::string, RoomPersonTile*> kept;
  for (const RoomPerson& person : people) {
    order.push_back(person.identity);
    RoomPersonTile* tile = nullptr;
    if (auto found = _tiles.find(person.identity); found != _tiles.end()) {
      tile = found->second;
      // Taking the reused tile out of the old map means that what is left there after the loop
      // belongs to people who are gone.
      _tiles.erase(found);
    } else {
      tile = Gtk::make_managed<RoomPersonTile>(_avatars, [this](const RoomPerson& tapped) {
        runRoomStep(showRoomMemberMenu(*_page, _calls, tapped, _state), "member menu");
      });
    }
    // The last field is true for the user's own tile alone, while the mic is on but the key is not
    // ready.
    const RoomPersonTile::Look look{person, avatar, person.me && _calls.micOn() && !_calls.keyReady()};
    if (tile->show(look)) ++_tileBuilds;
    kept.emplace(person.identity, tile);
  }
  // Must come before the map is replaced, as these tiles are known nowhere else.
  for (auto& [identity, gone] : _tiles) toolkit::dropChild(*gone);
  _tiles = std::move(kept);
  // Places change only when the order or the column count did; a kept tile moves in place (taking
  // it out of the grid would destroy it).
  if (order != _order || columns != _columns) {
    // Fills row by row: in 3 columns index 4 sits at left 1, top 1, and in 4 columns at left 0,
    // top 1. A new tile always means a changed order, so it cannot miss being attached.
    for (size_t i = 0; i < order.size(); ++i) {
      RoomPersonTile* tile = _tiles.at(order[i]);
      const int left = static_cast<int>(i % columns);
      const int top = static_cast<int>(i / columns);
      // No parent marks a tile made in this run.
      if (tile->get_parent() == nullptr) {
        _grid->attach(*tile, left, top);
      } else {
        // Sets the child's cell directly through GTK; the closing nullptr ends the property list.
        gtk_container_child_set(GTK_CONTAINER(_grid->gobj()), GTK_WIDGET(tile->gobj()), "left-attach", left,
                                "top-attach", top, nullptr);
      }
    }
    // Moved only now, because the loop above still reads `order`.
    _order = std::move(order);
    _columns = columns;
  }
  // Shows the tiles that were just attached.
  _grid->show_all();
}

void RoomCallScreen::_buildControls() {
  // Recorded first, so further changes with the same mic state leave the buttons alone.
  _shownMicOn = _calls.micOn();
  clear(*_controls);
  const bool on = *_shownMicOn;
  // The icon shows the present state while the label names what a press does. The press reads the
  // mic state at that moment: on leads to setMuted(true), off to setMuted(false). A muted mic gets
  // the light fill with dark ink to stand out.
  _controls->pack_start(*pill("room-mic", on ? "mic" : "mic_off", std::string(tr(on ? "Tắt mic" : "Bật mic")),
                              on ? dark().panelHigh : 0xFFF2F4F7, on ? dark().text : 0xFF10131A,
                              [this] { runRoomStep(_calls.setMuted(_calls.micOn()), "mute"); }),
                        Gtk::PACK_SHRINK);
  _controls->pack_start(*pill("room-leave", "call_end", std::string(tr("Rời cuộc")), dark().danger, 0xFFFFFFFF,
                              [this] { runRoomStep(_calls.leave(), "leave"); }),
                        Gtk::PACK_SHRINK);
  _controls->show_all();
}

// Builds the card for the controller's end text. Whether an update is available takes part in that
// text, which is why the constructor also listens to the state.
void RoomCallScreen::_buildEnd() {
  const std::optional<RoomEndText> text = roomEndText(_calls, _state.updates().updateAvailable());
  // Title, second line and action joined by newlines describe the whole card; "-" stands for no
  // text. Neither form is empty, so the cleared _shownEnd never matches and the first card is
  // always built.
  std::string stamp = text ? text->title + "\n" + text->second.value_or("") + "\n" +
                                 std::to_string(static_cast<int>(text->action))
                           : "-";
  // An unchanged card is kept, so unrelated signals do not destroy a button the user is about to
  // press.
  if (stamp == _shownEnd) return;
  _shownEnd = stamp;
  clear(_body);
  // The old card is already cleared at this point, so no text leaves an empty body.
  if (!text) return;
  auto* card = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 10, dark().panel,
                                                   message_list::Corners{16, 16, 16, 16}, dark().line);
  toolkit::setControlKey(*card, "room-end-card");
  card->set_margin_start(24);
  card->set_margin_end(24);
  card->set_valign(Gtk::ALIGN_CENTER);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  inner->set_margin_start(16);
  inner->set_margin_end(16);
  inner->set_margin_top(18);
  inner->set_margin_bottom(14);
  Gtk::Label* title = roomCentredText(text->title, dark().text, 16, true);
  toolkit::setControlKey(*title, "room-end-title");
  inner->pack_start(*title, Gtk::PACK_SHRINK);
  if (text->second) {
    Gtk::Label* second = roomCentredText(*text->second, dark().muted, 13);
    toolkit::setControlKey(*second, "room-end-second");
    inner->pack_start(*second, Gtk::PACK_SHRINK);
  }
  // At most one action button appears, update or rejoin; for any other action the card has just
  // the close button.
  if (text->action == RoomEndText::Action::update) {
    inner->pack_start(*pill("room-update", "system_update", std::string(tr("Cập nhật PLIMO Chat")), dark().teal,
                            dark().onTealFill, [this] {
                              // One update at a time: a press while one runs starts nothing.
                              if (!_state.updates().updateApplying()) runRoomStep(_state.updates().applyUpdate(), "update");
                            }),
                      Gtk::PACK_SHRINK);
  } else if (text->action == RoomEndText::Action::rejoin) {
    // Nothing is redrawn on the press: once the controller reports a live phase, _changed replaces
    // the card with the room.
    inner->pack_start(*pill("room-rejoin", "call", std::string(tr("Vào lại")), dark().teal, dark().onTealFill,
                            [this] { runRoomStep(_calls.rejoin(), "rejoin"); }),
                      Gtk::PACK_SHRINK);
  }
  Gtk::Button* close = chat::textButton(std::string(tr("Đóng")), dark().muted);
  close->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*close, "room-close");
  // The screen does not remove itself; it tells the controller that the ended room is put away.
  close->signal_clicked().connect([this] { _calls.dismiss(); });
  inner->pack_start(*close, Gtk::PACK_SHRINK);
  card->pack_start(*inner, Gtk::PACK_SHRINK);
  _body.pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  _body.show_all();
}

}  // namespace plimo::rooms_view
