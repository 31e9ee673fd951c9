#pragma once

// The message list of a chat: the reversed two-sided list over the rows of the loaded history, newest
// at the bottom, with the place-keeping rules driving it. A change of the history keeps the reader's
// place (the origin moves to a visible row when its row goes, new messages below a scrolled-up list
// leave the rows on screen where they are); a jump lays the rows out around the target row.
//
// Rows are message rows; the topmost item is the history edge.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "app/async/clock.h"
#include "app/message_list/message_rows.h"
#include "app/message_list/place_keeper.h"
#include "app/message_list/unread_divider_controller.h"
#include "app/records/chat_message.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/screens/chat/rows/unread_divider.h"
#include "toolkit/list_view.h"

namespace plimo::chat {

class MessageListView : public Gtk::Box, private message_list::ListLayout {
 public:
  // `decorate` fills in what a row's bubble needs beyond its messages and segment (names, callbacks).
  using Decorate = std::function<void(BubbleInput&)>;
  // What a message row shows: its first message, its segment and every message in it, oldest first.
  struct RowInfo {
    int64_t firstId = 0;
    int seg = 0;
    std::vector<int64_t> ids;
  };
  // `wrap` puts a row's bubble into a new managed widget the list shows in its place (the bubble is
  // destroyed with it); called again only when the row's bubble is rebuilt.
  using WrapRow = std::function<Gtk::Widget*(Gtk::Widget& bubble, const RowInfo& row)>;
  // `clock` times the jump flash; it outlives the view.
  explicit MessageListView(async::Clock& clock, Decorate decorate = {}, WrapRow wrap = {});
  ~MessageListView() override;

  // What place keeping is told with each history: the chat is still being opened (the origin stays,
  // no anchor is taken), and the loaded window lies below the live head.
  struct Opening {
    bool opening = false;
    bool hasNewer = false;
  };
  void setOpening(Opening opening) { _opening = opening; }
  // Told when a kept live anchor has settled (the rows on screen may now count as seen).
  void setOnKept(std::function<void()> kept) { _onKept = std::move(kept); }
  // The chat's loaded history, oldest first, and the ids of its messages that are vanishing.
  void setHistory(std::vector<ChatMessage> history, std::set<int64_t> vanishing = {});
  // What the history edge at the top shows: a spinner while older history loads, else its text.
  struct Edge {
    bool loadingOlder = false;
    bool olderNeedsNetwork = false;
    std::optional<bool> reachedOldest;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  void setEdge(const Edge& edge);
  // The typing row at the newest end (none: no typing row); `onJob` opens a job the reader tapped.
  void setTyping(std::optional<TypingInputs> typing, std::function<void(const WorkJob&)> onJob = {});
  // The typing row on screen, or null.
  TypingBubble* typingRow() const;
  // Told for each message whose row has shrunk away (after the frame that ended it).
  void setOnVanished(std::function<void(int64_t messageId)> vanished) { _onVanished = std::move(vanished); }
  // In a group chat incoming rows carry their sender's name (first segment) and avatar column.
  void setGroupChat(bool group) { _group = group; }

  // The unread divider above the first unread row, placed by the opening read mark (none: no divider)
  // and showing the chat's unread count; `controller` times its fade and outlives the view.
  void setUnread(std::optional<int64_t> openReadId, int count, message_list::UnreadDividerController* controller);
  // Room below the newest row for what floats over the list's foot (the to-end button), in pixels.
  // At its newest end the list stays there, so the newest row rises above it; elsewhere the rows on
  // screen keep their place.
  void setEndRoom(int pixels);
  int endRoom() const { return _endRoom; }
  // The person of this chat must update the app before reading new messages: a hint stands below
  // the row of the user's last own message.
  void setPeerNeedsUpdate(bool needsUpdate);
  // The hint on screen, or null.
  Gtk::Label* updateHint() const;
  // The catalogue name of the wallpaper under the list ("" for the default): the divider draws with
  // its ink.
  void setWallpaper(std::string name);
  // The divider on screen, or null.
  UnreadDivider* divider() const;
  // The row index the divider stands above, or none.
  std::optional<size_t> dividerRow() const;
  // The ids of every message of the rows that intersect the visible area.
  std::vector<int64_t> visibleMessageIds() const;

  // Lays the rows out around the message's row (its bottom at the bottom of the view) and flashes
  // it. False when the message is not loaded.
  bool jumpTo(int64_t messageId, bool flash = true);
  // Outlines the message's row in the accent colour, fading over 1.6 s (held for 1.2 s when the
  // desktop turns animations off). A new flash replaces a running one.
  void flashNow(int64_t messageId);
  // The outline's opacity now, 0 outside a flash.
  double flashAlpha() const;
  // Ends a running flash at once.
  void stopFlash() { _endFlash(); }
  // While a newer page of a window below the live head loads: the message's row keeps its place on
  // screen when the page arrives below it, unless the list was moved by a jump meanwhile. None ends it.
  void keepNewerAnchor(std::optional<int64_t> messageId);
  std::optional<int64_t> flashing() const { return _flash; }

  toolkit::ListView& list() { return _list; }
  const std::vector<message_list::MessageRow>& rows() const { return _rows; }
  // The history the rows were built from (the rows index into it).
  const std::vector<ChatMessage>& history() const { return _history; }
  const message_list::PlaceKeeper& keeper() const { return _keeper; }
  // The key of the row that holds the message (its first segment), or "" when none.
  std::string keyOf(int64_t messageId) const;
  // The bubble on screen of the row that holds the message (its first segment), or null.
  MessageBubble* bubbleOf(int64_t messageId) const;
  // Rows on screen whose look changed outside the history (what the composer has picked) are built again.
  void refreshRows() { _refreshRows(); }

 private:
  // ListLayout, over the list on screen.
  std::vector<int64_t> visibleIds() const override;
  int visibleSegment(int64_t messageId) const override;
  int anchorSegment(int64_t messageId) const override { return visibleSegment(messageId); }
  std::optional<message_list::RowBoxY> boxOf(int64_t messageId, int seg) const override;
  message_list::RowBoxY viewBox() const override;
  bool atNewestEnd() const override { return _list.atStart(); }
  int moveSerial() const override { return _moveSerial; }
  int headDepth() const override { return 0; }
  void setOffsetQuietly(double offset) override;
  void reapplyDimensions() override { _list.layoutNow(); }
  void keepAnchor(const message_list::AnchorKeep& keep, std::function<void()> done) override;

  std::optional<std::string> _keyFor(const std::vector<ChatMessage>& history,
                                     const std::vector<message_list::MessageRow>& rows, int64_t messageId,
                                     int seg) const;
  message_list::ListItems _items() const { return {static_cast<int>(_rows.size()), _typing.has_value()}; }
  Gtk::Widget* _build(int index);
  BubbleInput _inputFor(const message_list::MessageRow& row);
  MessageBubble* _newBubble(const message_list::MessageRow& row, BubbleInput input);
  // Puts a new bubble for the row into its slot, wrapped when the view wraps rows, in place of the old.
  void _placeBubble(Gtk::Widget& slot, const message_list::MessageRow& row, BubbleInput input);
  // Rows on screen whose look changed (an edit, a reaction, a read mark) get a new bubble.
  void _refreshRows();
  // The rows that intersect the visible area, in item order.
  std::vector<const message_list::MessageRow*> _visibleRows() const;
  // Puts the divider into the row's slot or takes it out, as the unread state asks.
  void _syncDivider(Gtk::Widget& slot, size_t rowIndex);
  // Puts the needs-update hint below the row or takes it out.
  void _syncUpdateHint(Gtk::Widget& slot, size_t rowIndex);
  // The row that holds the user's last own message, when the hint belongs under it.
  std::optional<size_t> _updateHintRow() const;
  // Starts the row's shrink when all its messages vanish, or shows it again when they do not.
  void _syncVanishing(Gtk::Widget& slot, const message_list::MessageRow& row);
  // Every message of the row vanishes (a row only partly vanishing shrinks those messages inside it).
  bool _rowVanishing(const message_list::MessageRow& row) const;
  // Tells the owner of each message that is still vanishing that it has gone.
  void _vanished(const std::vector<int64_t>& ids);
  Gtk::Widget* _edgeContent() const;
  void _paintFlash();
  std::optional<Argb> _flashColour() const;
  void _endFlash();

  Decorate _decorate;
  WrapRow _wrap;
  message_list::SegmentCache _segments;
  message_list::MessageRows _rowBuilder{_segments};
  std::vector<ChatMessage> _history;
  std::vector<message_list::MessageRow> _rows;
  std::set<int64_t> _vanishing;
  std::optional<TypingInputs> _typing;
  std::function<void(const WorkJob&)> _onJob;
  std::function<void(int64_t)> _onVanished;
  std::function<void()> _onKept;
  Opening _opening;
  // While a change is applied: the rows of the new history, which the keeper's origin names.
  const std::vector<ChatMessage>* _nextHistory = nullptr;
  const std::vector<message_list::MessageRow>* _nextRows = nullptr;
  bool _jumping = false;
  Edge _edge;
  bool _group = false;
  std::optional<int64_t> _openReadId;
  int _unreadCount = 0;
  bool _peerNeedsUpdate = false;
  message_list::UnreadDividerController* _dividerController = nullptr;
  std::string _wallpaper;
  int _moveSerial = 0;
  int _endRoom = 0;
  std::vector<std::function<void()>> _keptAfterLayout;
  struct NewerAnchor {
    int64_t messageId = 0;
    int moveSerial = 0;
  };
  std::optional<NewerAnchor> _newerAnchor;
  async::Clock& _clock;
  async::Timer _flashTimer;
  std::optional<int64_t> _flash;
  int64_t _flashStart = 0;
  bool _flashHolds = false;
  guint _flashTick = 0;
  toolkit::ListView _list;
  message_list::PlaceKeeper _keeper{_rowBuilder, *this};
};

}  // namespace plimo::chat
