/*
 * Shows a chat's history as keyed rows in a reversed list, so that a row can keep its widget and
 * its place on screen while messages come and go. Setters compare the new state with the held one
 * and, on a change, _refreshRows brings the rows that have a widget up to date, replacing a bubble
 * when its stamp differs; the other rows are built by _build when the list asks for them. A new
 * history goes to the keeper first, while the old rows still stand, and replaces them afterwards.
 * The keeper works on the list through boxOf, viewBox, setOffsetQuietly and keepAnchor, which
 * therefore look at the incoming rows where there are some. MessageRow groups are index ranges
 * into the history they were built from, so the two must be replaced together.
 */
#include "app/screens/chat/message_list_view.h"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/spinner.h>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/message_list/media_holds.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/chat/rows/vanishing.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

namespace {

using message_list::MessageRow;

constexpr int kListPaddingSides = 12;
constexpr int kListPaddingTop = 12;
constexpr int kListPaddingBottom = 8;
constexpr int kFlashMs = 1600;
// Used with animations off: the outline stays at full strength this long, then goes at once
// instead of fading.
constexpr int kFlashHeldMs = 1200;

// The widget the list keeps for a message row while its key stays: it holds the row's bubble and
// the stamp the bubble was built from, and swaps the bubble when the stamp changes. A row whose
// messages are deleted on screen vanishes as a whole.
struct RowSlot : Vanishing {
  explicit RowSlot(async::Clock& clock) : Vanishing(clock) {}
  // Stays the inner bubble even when wrapped, because the flash outline is set on it; `shown` is
  // the slot's direct child and the one to drop.
  MessageBubble* bubble = nullptr;
  Gtk::Widget* shown = nullptr;  // the bubble, or what the view's wrap put it in
  UnreadDivider* divider = nullptr;
  Gtk::Label* updateHint = nullptr;
  std::string stamp;
};

// Takes a row's extra out of its slot when it is not wanted there: true when it stays wanted.
template <typename Extra>
bool keepExtra(Extra*& extra, bool wanted) {
  // Wanted does not mean present: on true the pointer may still be null, and the caller then
  // builds the extra.
  if (wanted) return true;
  if (extra != nullptr) toolkit::dropChild(*extra);
  // The pointer is cleared with the drop, so the next sync builds a new extra instead of touching
  // the dropped one.
  extra = nullptr;
  return false;
}

}  // namespace

MessageListView::MessageListView(async::Clock& clock, Decorate decorate, WrapRow wrap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _decorate(std::move(decorate)),
      _wrap(std::move(wrap)),
      _clock(clock),
      _flashTimer(clock),
      _list(toolkit::ListView::Direction::Reversed,
            toolkit::ListRows{
                [this](int index) { return message_list::keyAt(_rows, _items(), index); },
                [this](const toolkit::RowKey& key) -> std::optional<int> {
                  // The edge item stands for no message, so its index comes from the item counts
                  // and not from the rows.
                  if (key == message_list::kEdgeKey) return _items().edgeItem();
                  return message_list::findChildIndex(_rows, _items(), key);
                },
                [this](int index) { return _build(index); },
            }) {
  _list.setPadding({kListPaddingSides, kListPaddingSides, kListPaddingBottom, kListPaddingTop});
  _list.setCorrectionSource([this] { return _keeper.takeRecallCorrection(); });
  _list.signal_laid_out().connect([this] {
    std::vector<std::function<void()>> done;
    // The queue is emptied before the loop, so a callback that leads to another keepAnchor adds to
    // the member and not to the vector being walked; that one waits for the next layout.
    done.swap(_keptAfterLayout);
    for (auto& callback : done) callback();
  });
  toolkit::setControlKey(_list, "message-list");
  pack_start(_list, Gtk::PACK_EXPAND_WIDGET);
}

MessageListView::~MessageListView() {
  // The tick callback captures this view, so it must not outlive it; 0 means none is installed.
  if (_flashTick != 0) remove_tick_callback(_flashTick);
}

Gtk::Widget* MessageListView::_build(int index) {
  const message_list::ListItems items = _items();
  if (index == items.edgeItem()) {
    auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
    toolkit::setControlKey(*box, "history-edge");
    box->pack_start(*_edgeContent(), Gtk::PACK_SHRINK);
    box->show_all();
    return box;
  }
  // The list is reversed, so the typing card at item 0 stands at the newest end, and the message
  // rows are counted from after it.
  if (items.typing && index == 0) {
    auto* typing = new TypingBubble(
        _clock, [this] { return Instant(std::chrono::milliseconds(_clock.wallMs())); }, *_typing,
        [this](const WorkJob& job) {
          // The handler is read at the tap, so one that setTyping puts in later also serves a card
          // that is already built.
          if (_onJob) _onJob(job);
        });
    typing->set_margin_top(4);
    typing->set_margin_bottom(4);
    typing->show_all();
    return typing;
  }
  const size_t rowIndex = static_cast<size_t>(*items.rowOfItem(index));
  const MessageRow& row = _rows.at(rowIndex);
  BubbleInput input = _inputFor(row);
  auto* slot = new RowSlot(_clock);
  // The stamp has to be taken before `input` is moved into the bubble.
  slot->stamp = bubbleStamp(input);
  _placeBubble(*slot, row, std::move(input));
  _syncDivider(*slot, rowIndex);
  _syncUpdateHint(*slot, rowIndex);
  // The id and segment are copied for the shrink handler, because `row` points into _rows, which
  // the next setHistory replaces.
  const int64_t firstId = _history[row.group.begin].id;
  const int seg = row.seg;
  slot->onShrink = [this, firstId, seg](double loss) { _keeper.rowHeightChanged(_history, firstId, seg, loss); };
  // Comes after onShrink is set, so a row that is built already vanishing can report its shrinking
  // from the start.
  _syncVanishing(*slot, row);
  slot->show_all();
  return slot;
}

BubbleInput MessageListView::_inputFor(const MessageRow& row) {
  BubbleInput input;
  // The group is half open: begin 4 and end 7 copy messages 4, 5 and 6.
  input.messages.assign(_history.begin() + static_cast<std::ptrdiff_t>(row.group.begin),
                        _history.begin() + static_cast<std::ptrdiff_t>(row.group.end));
  input.segment = row.seg;
  input.segments = row.segCount;
  if (row.segCount > 1) {
    // Every segment draws its part of the one text the rows were cut from, so none shows a choice
    // listing that the last segment's cards replace.
    const icu::UnicodeString shown = message_list::rowShownText(_history, row.group.begin);
    input.segmentList = _rowBuilder.segmentsOf(input.messages.front(), shown);
    input.shownText = kit::fromUnicode(shown);
  }
  // Until the list sits in a window, get_toplevel gives the topmost widget of its own tree, so the
  // width may be that one's; it is kept at 1 or more.
  input.windowWidth = std::max(1, get_toplevel()->get_allocated_width());
  const ChatMessage& first = input.messages.front();
  if (_group && first.fromBot && first.from) {
    input.groupChat = true;
    // Only the first segment of a long message carries the sender's name.
    if (row.seg == 0) input.senderName = first.from->name;
    // The row's index is worked out from its address, so `row` must be an element of _rows itself;
    // a copy would give a meaningless index.
    input.senderAvatar = message_list::avatarBeside(_history, _rows, static_cast<size_t>(&row - _rows.data()));
  }
  // A row whose messages all go is collapsed by its slot, so its bubble is told nothing. With one
  // message of three going, that id alone is passed and the bubble removes it by itself.
  if (!_rowVanishing(row)) {
    for (const ChatMessage& m : input.messages) {
      if (_vanishing.contains(m.id)) input.vanishing.insert(m.id);
    }
  }
  if (!input.vanishing.empty()) input.onVanished = [this](int64_t id) { _vanished({id}); };
  // Runs last, so it sees the finished input and can change it; the callers take the stamp
  // afterwards, from the decorated input.
  if (_decorate) _decorate(input);
  return input;
}

MessageBubble* MessageListView::_newBubble(const MessageRow& row, BubbleInput input) {
  auto* bubble = Gtk::make_managed<MessageBubble>(_clock, std::move(input));
  // A bubble rebuilt in the middle of a flash gets its outline here. The whole group is searched,
  // since the flashed message need not be its first.
  if (_flash && std::any_of(_history.begin() + static_cast<std::ptrdiff_t>(row.group.begin),
                            _history.begin() + static_cast<std::ptrdiff_t>(row.group.end),
                            [this](const ChatMessage& m) { return m.id == *_flash; })) {
    bubble->bubble().setOutline([this] { return _flashColour(); });
  }
  return bubble;
}

void MessageListView::_refreshRows() {
  for (const MessageRow& row : _rows) {
    auto* slot = dynamic_cast<RowSlot*>(_list.rowWidget(message_list::rowKey(row)));
    // A row out of reach has no widget and is skipped; _build makes it from the current state
    // later.
    if (slot == nullptr) continue;
    // The divider, the hint and the vanishing are synced before the stamp check, because an
    // unchanged stamp ends this turn of the loop while any of them may have changed.
    _syncDivider(*slot, static_cast<size_t>(&row - _rows.data()));
    _syncUpdateHint(*slot, static_cast<size_t>(&row - _rows.data()));
    _syncVanishing(*slot, row);
    BubbleInput input = _inputFor(row);
    std::string stamp = bubbleStamp(input);
    if (stamp == slot->stamp) continue;
    slot->stamp = std::move(stamp);
    _placeBubble(*slot, row, std::move(input));
    slot->show_all();
  }
}

void MessageListView::_placeBubble(Gtk::Widget& widget, const MessageRow& row, BubbleInput input) {
  // The cast is unchecked: the callers must pass the slot of this very row.
  auto& slot = static_cast<RowSlot&>(widget);
  // A row is rebuilt from inside its own bubble's handlers (a reaction, a pick): the old bubble goes
  // after the turn.
  if (slot.shown != nullptr) toolkit::dropChild(*slot.shown);
  slot.bubble = _newBubble(row, std::move(input));
  slot.shown = slot.bubble;
  if (_wrap) {
    RowInfo info{.firstId = _history[row.group.begin].id, .seg = row.seg};
    // The wrap gets the ids of the whole group, not just the first one that names the row.
    for (size_t i = row.group.begin; i < row.group.end; ++i) info.ids.push_back(_history[i].id);
    slot.shown = _wrap(*slot.bubble, info);
  }
  slot.pack_start(*slot.shown, Gtk::PACK_SHRINK);
  // The new bubble was packed after the hint, so the hint is moved back to the end. The divider
  // needs no such step: it stays at position 0.
  if (slot.updateHint != nullptr) slot.reorder_child(*slot.updateHint, -1);
}

void MessageListView::_syncVanishing(Gtk::Widget& widget, const MessageRow& row) {
  auto& slot = static_cast<RowSlot&>(widget);
  if (!_rowVanishing(row)) {
    // Back before it went: the row shows again at once.
    slot.restore();
    return;
  }
  std::vector<int64_t> ids;
  for (size_t i = row.group.begin; i < row.group.end; ++i) ids.push_back(_history[i].id);
  // The ids are captured by value, because the row may have left _rows by the time the motion
  // ends.
  slot.vanish([this, ids] { _vanished(ids); });
}

// True when the group is not empty and all of its messages are going: for messages 5, 6 and 7 with
// 5 and 7 going it is false, and the bubble handles those two.
bool MessageListView::_rowVanishing(const MessageRow& row) const {
  bool vanishing = row.group.end > row.group.begin;
  for (size_t i = row.group.begin; i < row.group.end && vanishing; ++i) vanishing = _vanishing.contains(_history[i].id);
  return vanishing;
}

void MessageListView::_vanished(const std::vector<int64_t>& ids) {
  for (int64_t id : ids) {
    // The set is asked again for each id, so a message that was restored meanwhile, or already
    // settled by an earlier call in this loop, is not reported.
    if (_onVanished && _vanishing.contains(id)) _onVanished(id);
  }
}

std::optional<size_t> MessageListView::dividerRow() const {
  if (_dividerController == nullptr) return std::nullopt;
  return message_list::unreadDividerRow(_history, _rows, _openReadId, _edge.reachedOldest);
}

void MessageListView::_syncDivider(Gtk::Widget& widget, size_t rowIndex) {
  auto& slot = static_cast<RowSlot&>(widget);
  // An empty dividerRow equals no index, so without a divider row each slot drops the one it has.
  if (!keepExtra(slot.divider, dividerRow() == rowIndex)) return;
  if (slot.divider != nullptr) {
    slot.divider->setCount(_unreadCount);
    return;
  }
  // The controller is not null here: dividerRow names a row only when there is one.
  slot.divider = Gtk::make_managed<UnreadDivider>(_clock, *_dividerController, _unreadCount);
  slot.divider->setWallpaper(_wallpaper);
  slot.pack_start(*slot.divider, Gtk::PACK_SHRINK);
  // Position 0 puts it above the bubble, which is already packed when _build gets here.
  slot.reorder_child(*slot.divider, 0);
  slot.divider->show_all();
}

std::optional<size_t> MessageListView::_updateHintRow() const {
  if (!_peerNeedsUpdate) return std::nullopt;
  // Searching from the back finds the newest message that is not from the other side.
  auto own = std::find_if(_history.rbegin(), _history.rend(), [](const ChatMessage& m) { return !m.fromBot; });
  if (own == _history.rend()) return std::nullopt;
  // Turns the reverse iterator into a forward index: in a history of 5 with the match at index 3,
  // rend() - own is 4, less 1 gives 3.
  const size_t at = static_cast<size_t>(_history.rend() - own) - 1;
  // Below the last segment of a long message.
  for (size_t i = _rows.size(); i-- > 0;) {
    const MessageRow& row = _rows[i];
    // With 3 segments only segment 2 passes, as 2 + 1 >= 3; an uncut row passes with segment 0.
    if (row.group.begin <= at && at < row.group.end && row.seg + 1 >= row.segCount) return i;
  }
  return std::nullopt;
}

void MessageListView::_syncUpdateHint(Gtk::Widget& widget, size_t rowIndex) {
  auto& slot = static_cast<RowSlot&>(widget);
  if (!keepExtra(slot.updateHint, _updateHintRow() == rowIndex)) return;
  // The hint's text is fixed, so one that is already there is left alone.
  if (slot.updateHint != nullptr) return;
  const PlimoPalette& palette = PlimoPalette::current();
  slot.updateHint = plainLabel(std::string(tr("Bạn ấy cần cập nhật PLIMO Chat để đọc")), palette.muted, 11);
  toolkit::setControlKey(*slot.updateHint, "needs-update-hint");
  slot.updateHint->set_halign(Gtk::ALIGN_END);
  slot.updateHint->set_margin_top(2);
  slot.updateHint->set_margin_bottom(4);
  slot.pack_start(*slot.updateHint, Gtk::PACK_SHRINK);
  slot.updateHint->show();
}

void MessageListView::setPeerNeedsUpdate(bool needsUpdate) {
  if (needsUpdate == _peerNeedsUpdate) return;
  _peerNeedsUpdate = needsUpdate;
  _refreshRows();
}

Gtk::Label* MessageListView::updateHint() const {
  const std::optional<size_t> row = _updateHintRow();
  // Null also when the row exists but is out of the list's reach and so has no widget.
  if (!row) return nullptr;
  auto* slot = dynamic_cast<RowSlot*>(_list.rowWidget(message_list::rowKey(_rows[*row])));
  return slot == nullptr ? nullptr : slot->updateHint;
}

void MessageListView::setEndRoom(int pixels) {
  pixels = std::max(0, pixels);
  if (pixels == _endRoom) return;
  const double delta = pixels - _endRoom;
  // Where the reader stands is read before the padding changes, since the padding moves the newest
  // end itself. Going from 0 to 40 pixels makes the bottom padding 48 and the delta 40; a reader
  // at the end goes to the new end, and one further up without an origin has 40 added to the
  // offset.
  const bool atEnd = _list.atStart();
  const bool origin = _list.origin().has_value();
  _endRoom = pixels;
  _list.setPadding({kListPaddingSides, kListPaddingSides, kListPaddingBottom + pixels, kListPaddingTop});
  if (atEnd) {
    _list.setOffset(_list.minOffset());
  } else if (!origin) {
    // Without an origin the padding moves every row: the offset takes it back.
    _list.setOffset(_list.offset() + delta);
  }
}

void MessageListView::setUnread(std::optional<int64_t> openReadId, int count,
                                message_list::UnreadDividerController* controller) {
  if (openReadId == _openReadId && count == _unreadCount && controller == _dividerController) return;
  _openReadId = openReadId;
  _unreadCount = count;
  // A null controller takes the divider away: dividerRow then names no row and the refresh drops
  // the widget.
  _dividerController = controller;
  if (controller != nullptr) controller->update(count);
  _refreshRows();
}

void MessageListView::setWallpaper(std::string name) {
  if (name == _wallpaper) return;
  _wallpaper = std::move(name);
  // Only a divider on a built row needs telling; one made later takes the stored name in
  // _syncDivider.
  if (UnreadDivider* shown = divider()) shown->setWallpaper(_wallpaper);
}

UnreadDivider* MessageListView::divider() const {
  const std::optional<size_t> row = dividerRow();
  if (!row) return nullptr;
  auto* slot = dynamic_cast<RowSlot*>(_list.rowWidget(message_list::rowKey(_rows[*row])));
  return slot == nullptr ? nullptr : slot->divider;
}

// The pointers lead into _rows and hold only until the next setHistory.
std::vector<const MessageRow*> MessageListView::_visibleRows() const {
  std::vector<const MessageRow*> rows;
  for (const toolkit::RowKey& key : _list.visibleKeys()) {
    const std::optional<int> item = message_list::findChildIndex(_rows, _items(), key);
    if (item) rows.push_back(&_rows[*_items().rowOfItem(*item)]);
  }
  return rows;
}

std::vector<int64_t> MessageListView::visibleMessageIds() const {
  std::vector<int64_t> ids;
  for (const MessageRow* row : _visibleRows()) {
    // All messages of a visible group count, even if the view cuts through the row. A message with
    // two segments in view is listed twice.
    for (size_t i = row->group.begin; i < row->group.end; ++i) ids.push_back(_history[i].id);
  }
  return ids;
}

Gtk::Widget* MessageListView::_edgeContent() const {
  Gtk::Widget* content = nullptr;
  // While older messages load, the spinner takes the place of the text, whatever the other edge
  // flags say.
  if (_edge.loadingOlder) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(20, 20);
    spinner->start();
    content = spinner;
  } else {
    auto* text = plainLabel(message_list::historyEdgeText(_edge.olderNeedsNetwork, _edge.reachedOldest),
                            &PlimoPalette::muted, 12);
    text->set_xalign(0.5);
    content = text;
  }
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_margin_top(12);
  content->set_margin_bottom(12);
  return content;
}

void MessageListView::setEdge(const Edge& edge) {
  if (edge == _edge) return;
  // dividerRow depends on reachedOldest, so a change of it can move the divider. It has to be
  // compared before _edge is overwritten.
  const bool dividerMay = edge.reachedOldest != _edge.reachedOldest && _dividerController != nullptr;
  _edge = edge;
  if (dividerMay) _refreshRows();
  auto* box = dynamic_cast<Gtk::Box*>(_list.rowWidget(message_list::kEdgeKey));
  if (box == nullptr) return;  // built with the new state when it comes into reach
  toolkit::dropChildren(*box);
  box->pack_start(*_edgeContent(), Gtk::PACK_SHRINK);
  box->show_all();
}

MessageBubble* MessageListView::bubbleOf(int64_t messageId) const {
  // keyOf asks for segment 0, so for a message cut into segments this is the first segment's
  // bubble.
  auto* slot = dynamic_cast<RowSlot*>(_list.rowWidget(keyOf(messageId)));
  return slot == nullptr ? nullptr : slot->bubble;
}

// Takes history and rows as a pair so that it can also be asked about the incoming ones; rows of
// one history must not be paired with another.
std::optional<std::string> MessageListView::_keyFor(const std::vector<ChatMessage>& history,
                                                    const std::vector<MessageRow>& rows, int64_t messageId,
                                                    int seg) const {
  const std::optional<size_t> row = message_list::rowHolding(history, rows, messageId, seg);
  if (!row) return std::nullopt;
  return message_list::rowKey(rows[*row]);
}

std::string MessageListView::keyOf(int64_t messageId) const {
  // An id that no row holds gives an empty key, not an error.
  return _keyFor(_history, _rows, messageId, 0).value_or("");
}

void MessageListView::setHistory(std::vector<ChatMessage> history, std::set<int64_t> vanishing) {
  // These rows serve the comparison and the keeper while _rows still describes the screen; the
  // ones that stay are built below, once _history is replaced.
  const std::vector<MessageRow> next = _rowBuilder.build(history, {}, &_history);
  message_list::HistoryChange change;
  change.history = &history;
  change.shown = &_history;
  // Copied, because `vanishing` is moved into the member just below.
  change.vanishing = vanishing;
  // Has to be worked out before _vanishing is overwritten; the keeper hears of it only at the end,
  // when the new rows are in place.
  const bool vanishingEnded = !_vanishing.empty() && vanishing.empty();
  _vanishing = std::move(vanishing);
  change.opening = _opening.opening;
  change.hasNewer = _opening.hasNewer;
  change.loadingNewer = _newerAnchor.has_value();
  change.typing = _typing.has_value();
  // The anchor counts only if no jump came after it was kept: kept at serial 3, it is ignored once
  // a jump makes it 4. The same first message with more rows than before tells a page added below
  // from one added above.
  if (_newerAnchor && _newerAnchor->moveSerial == _moveSerial && !history.empty() && !_history.empty() &&
      history.front().id == _history.front().id && next.size() > _rows.size()) {
    // A newer page arrives below the anchor: its row's top stays where it is now.
    const int seg = visibleSegment(_newerAnchor->messageId);
    if (std::optional<std::string> key = _keyFor(_history, _rows, _newerAnchor->messageId, seg)) _list.holdRow(*key);
  }
  // Both pointers lead to locals and are set only around the keeper's call, during which boxOf and
  // setOffsetQuietly read them. They must be null again before `history` is moved from.
  _nextHistory = &history;
  _nextRows = &next;
  // The keeper moves the origin and holds rows against the list as it stands, before the rows change.
  _keeper.changed(change, [this] {
    if (_onKept) _onKept();
  });
  _nextHistory = nullptr;
  _nextRows = nullptr;
  _history = std::move(history);
  _rows = _rowBuilder.build(_history);
  // The list's callbacks read _history and _rows, so the count changes only after both are
  // replaced.
  _list.setItemCount(_items().count());
  _refreshRows();
  if (vanishingEnded) _keeper.vanishingEnded();
}

void MessageListView::setTyping(std::optional<TypingInputs> typing, std::function<void(const WorkJob&)> onJob) {
  // Stored before the comparison, so a new handler takes effect even when the typing inputs are
  // the same.
  _onJob = std::move(onJob);
  if (typing == _typing) return;
  const bool shownBefore = _typing.has_value();
  _typing = std::move(typing);
  if (shownBefore != _typing.has_value()) {
    // The typing row comes or goes at item 0; the rows keep their keys. A reader at the newest end
    // stays there, so the card shows (a list laid out around an origin would leave it below).
    const bool atEnd = _list.atStart();
    _list.setItemCount(_items().count());
    if (atEnd) {
      // The offset is checked against a fresh layout, since laying out the new card can move the
      // newest end again; three passes bound the work if it does not settle.
      for (int pass = 0; pass < 3; ++pass) {
        _list.layoutNow();
        if (_list.atStart()) break;
        _list.setOffset(_list.minOffset());
      }
    }
    return;
  }
  // Null when the card is out of reach; it is then built from _typing when the list asks for it.
  if (TypingBubble* row = typingRow()) row->setInputs(*_typing);
}

TypingBubble* MessageListView::typingRow() const {
  if (!_typing) return nullptr;
  return dynamic_cast<TypingBubble*>(_list.rowWidget(message_list::kTypingKey));
}

void MessageListView::keepNewerAnchor(std::optional<int64_t> messageId) {
  if (!messageId) {
    // While an anchor is held, setHistory tells the keeper that newer messages are loading, so it
    // has to be released when that ends.
    _newerAnchor.reset();
    return;
  }
  _newerAnchor = NewerAnchor{*messageId, _moveSerial};
}

bool MessageListView::jumpTo(int64_t messageId, bool flash) {
  // Without a row for the message nothing moves, the serial included, so a kept newer anchor stays
  // valid.
  if (!_keyFor(_history, _rows, messageId, 0)) return false;
  ++_moveSerial;
  // setOffsetQuietly reads this flag while setOrigin runs, to tell a jump from a change of origin
  // that must not move the rows.
  _jumping = true;
  _keeper.setOrigin({messageId, 0});
  _jumping = false;
  if (flash) flashNow(messageId);
  return true;
}

void MessageListView::flashNow(int64_t messageId) {
  // An earlier flash ends first, because clearing its outline needs the id that the next line
  // overwrites.
  _endFlash();
  _flash = messageId;
  _flashStart = _clock.monotonicMs();
  bool animations = true;
  if (Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default()) {
    animations = settings->property_gtk_enable_animations();
  }
  _flashHolds = !animations;
  _flashTimer.start(async::Millis(_flashHolds ? kFlashHeldMs : kFlashMs), [this] { _endFlash(); });
  // The fade follows the frame clock; the opacity itself is read from the clock.
  _flashTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _paintFlash();
    // True keeps the callback installed; _endFlash removes it.
    return true;
  });
  _paintFlash();
}

std::optional<Argb> MessageListView::_flashColour() const {
  if (!_flash) return std::nullopt;
  return withAlpha(PlimoPalette::current().teal, flashAlpha());
}

double MessageListView::flashAlpha() const {
  if (!_flash) return 0;
  if (_flashHolds) return 1;
  const double elapsed = static_cast<double>(_clock.monotonicMs() - _flashStart);
  // Falls evenly from 1 to 0: after 400 of 1600 ms it is 0.75. The clamp keeps a late frame from
  // going below 0.
  return std::clamp(1.0 - elapsed / kFlashMs, 0.0, 1.0);
}

void MessageListView::_paintFlash() {
  if (!_flash) return;
  MessageBubble* row = bubbleOf(*_flash);
  if (row == nullptr) return;
  // The target may have had no widget when the flash began, so the outline is set on whichever
  // frame first finds its bubble.
  if (!row->bubble().outline()) row->bubble().setOutline([this] { return _flashColour(); });
  row->bubble().queue_draw();
}

void MessageListView::_endFlash() {
  // Also runs with no flash going, as the first step of flashNow.
  _flashTimer.stop();
  if (_flashTick != 0) {
    remove_tick_callback(_flashTick);
    _flashTick = 0;
  }
  if (!_flash) return;
  // The outline goes before _flash is reset, because the id is needed to find the bubble.
  if (MessageBubble* row = bubbleOf(*_flash)) row->bubble().setOutline({});
  _flash.reset();
}

std::vector<int64_t> MessageListView::visibleIds() const {
  std::vector<int64_t> ids;
  // One id per visible row, the first of its group, where visibleMessageIds gives the whole group.
  for (const MessageRow* row : _visibleRows()) ids.push_back(_history[row->group.begin].id);
  return ids;
}

int MessageListView::visibleSegment(int64_t messageId) const {
  for (const MessageRow* row : _visibleRows()) {
    for (size_t i = row->group.begin; i < row->group.end; ++i) {
      // The first match in the list's order of visible rows wins; a message not in view counts as
      // segment 0.
      if (_history[i].id == messageId) return row->seg;
    }
  }
  return 0;
}

std::optional<message_list::RowBoxY> MessageListView::boxOf(int64_t messageId, int seg) const {
  // Rows keep their keys across a change, so the key of the new rows finds the widget on screen.
  const std::vector<ChatMessage>& history = _nextHistory ? *_nextHistory : _history;
  const std::vector<MessageRow>& rows = _nextRows ? *_nextRows : _rows;
  std::optional<std::string> key = _keyFor(history, rows, messageId, seg);
  // A message missing from the incoming rows may still be on screen, so its old key is tried as
  // well.
  if (!key) key = _keyFor(_history, _rows, messageId, seg);
  if (!key) return std::nullopt;
  const std::optional<toolkit::RowBox> box = _list.rowBox(*key);
  if (!box) return std::nullopt;
  return message_list::RowBoxY{box->top, box->bottom};
}

message_list::RowBoxY MessageListView::viewBox() const {
  return {0, static_cast<double>(_list.viewportHeight())};
}

// The number passed in is not read: the place comes from the keeper's origin, and without one the
// list's origin is cleared too.
void MessageListView::setOffsetQuietly(double) {
  const std::optional<message_list::ListOrigin>& origin = _keeper.origin();
  if (!origin) {
    _list.setOrigin(std::nullopt);
    return;
  }
  const std::vector<ChatMessage>& history = _nextHistory ? *_nextHistory : _history;
  const std::vector<MessageRow>& rows = _nextRows ? *_nextRows : _rows;
  const std::optional<std::string> key = _keyFor(history, rows, origin->messageId, origin->seg);
  // If no row holds the origin's message, the list stays as it is.
  if (!key) return;
  // A jump lays the rows out afresh around the target; any other new origin is a row on screen that
  // must stay where it is.
  if (_jumping || !_list.moveOrigin(*key)) _list.setOrigin(*key);
}

void MessageListView::keepAnchor(const message_list::AnchorKeep& keep, std::function<void()> done) {
  // Uses the rows on screen and the segment in view, so a long message is held by the part being
  // read and not by its start.
  const std::optional<std::string> key = _keyFor(_history, _rows, keep.messageId, visibleSegment(keep.messageId));
  if (key) _list.holdRow(*key);
  // Queued even when no row could be held, so `done` still runs after the next layout.
  _keptAfterLayout.push_back(std::move(done));
}

}  // namespace plimo::chat
