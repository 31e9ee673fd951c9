#pragma once

// One row of the message list: a message, an album drawn as one bubble, or one segment of a long
// message, placed on its side with the reply quote, the origins, the sender, media tiles, the text,
// the meta line and the failed-send actions. The row never changes state itself: every action goes
// through the callbacks it is given.
//
// Media show as tiles with the file's name, size and type; pictures and players come with the media
// views.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/controls/download_button.h"
#include "app/controls/avatar_view.h"
#include "app/message_list/bubble_layout.h"
#include "app/message_list/bubble_marks.h"
#include "app/message_list/rich_text.h"
#include "app/message_list/segment_cache.h"
#include "app/records/chat_message.h"
#include "app/state/highlighted_text.h"
#include "app/screens/chat/rows/choice_panel.h"
#include "app/screens/chat/rows/inline_buttons.h"

namespace plimo::chat {

class LinkPictureLoader;
class RoundedBox;
class RichTextView;
class StrangerFiles;
}  // namespace plimo::chat
namespace plimo {
class IncomingFile;
}
namespace plimo::chat {

struct BubbleInput {
  std::vector<ChatMessage> messages;  // oldest first
  int segment = 0;
  int segments = 1;
  message_list::Segments segmentList;  // the cut of the first message, for a segmented row
  std::optional<std::string> shownText;  // the text the row shows; the messages' texts when none
  double windowWidth = 800;
  bool groupChat = false;
  std::optional<std::string> senderName;  // an incoming message of a group
  // The sender avatar column of an incoming group row: none (no column), false (an empty column, the
  // avatar stands lower in the run) or true (the sender's avatar beside this row).
  std::optional<bool> senderAvatar;
  AvatarSources avatars;
  std::optional<ReplyRef> reply;
  std::string replyAuthor;
  // The quote's thumbnail of the replied picture or video; none: the quote has no picture.
  std::function<async::Task<Glib::RefPtr<Gdk::Pixbuf>>()> replyThumb;
  message_list::TickChat tickChat;
  bool read = false;
  // A message of the row is pinned in the chat (the pin mark in the meta line), and the bot keeps it
  // in mind (the remembered mark beside it).
  bool pinned = false;
  bool remembered = false;
  std::optional<std::string> sendProblem;  // the failed-send text
  // The picked file behind each staged message of the row, by message id: a picture being sent
  // shows its local preview from it.
  std::map<int64_t, std::shared_ptr<IncomingFile>> waitingFiles;
  // How far the row's file has gone up (0 to 1) while a large file is sent; none: not tracked.
  std::optional<double> uploadProgress;
  // The download progress of a file tile's file, which its ring follows; none: a plain file sign.
  std::function<std::shared_ptr<DownloadProgressNotifier>(const ChatFile&)> downloadProgress;
  // Opens the sheet of the running share link of the row's file (the link mark in the meta line);
  // none: the row's files have no running link.
  std::function<void()> onOpenShare;
  const message_list::TokenSupport* tokens = nullptr;

  std::function<void()> onReply;  // shows the reply button while the mouse is over the bubble
  std::function<void()> onRetry;
  std::function<void()> onDiscard;
  std::function<void(int64_t)> onJumpTo;
  std::function<void(const message_list::LiveSpan&)> onTap;
  std::function<void(const ChatFile&)> onOpenFile;
  // Builds the player of a voice message or audio file at the media width (the row manages it);
  // none: such files show as file tiles.
  // `highlight` is the row's found words; `onMenu` opens the row's menu at (x, y) of `from` (none while
  // the row has no menu).
  std::function<Gtk::Widget*(const ChatMessage&, double width, bool mine, const std::optional<FindHighlight>& highlight,
                             std::function<void(Gtk::Widget& from, int x, int y)> onMenu)>
      voiceBody;
  // Builds the player of a sent video file at the media width (the row owns it); none: videos show
  // as file tiles.
  std::function<std::unique_ptr<Gtk::Widget>(const ChatFile&, int width)> videoBody;
  // A row of one message that announces a group call room shows the room line in place of its bubble;
  // `onJoinRoom` (none while the room is not live) joins it.
  bool roomLine = false;
  std::function<void()> onJoinRoom;
  // The started mark standing in for a row of one start message; none (or null): the bubble.
  std::function<Gtk::Widget*(const ChatMessage&)> startedMark;
  // A bot message's plan card around its text view (the card holds the view); none: the text alone.
  std::function<Gtk::Widget*(const ChatMessage&, Gtk::Widget& text)> planCard;
  // Wraps the last segment of an incoming row (the read-aloud button beside it); none: nothing.
  std::function<Gtk::Widget*(Gtk::Widget& placed)> wrapIncoming;
  // The view at the start of an incoming row's footer line (the read-aloud slot); none: nothing.
  std::function<Gtk::Widget*()> footerLead;
  // A right click on the bubble (not on a link or name in its text, which have their own menu) at
  // (x, y) in the bubble's coordinates: the row's context menu opens there.
  std::function<void(Gtk::Widget& bubble, int x, int y)> onMenu;
  // Pictures behind the text's picture links, under the text of the last segment; none (or a row
  // from a stranger) shows none.
  LinkPictureLoader* linkPictures = nullptr;
  // The view of the row's picture files (one picture, or an album) and of its text's picture links,
  // `width` wide; none: pictures show as tiles and link pictures one under another.
  std::function<Gtk::Widget*(const std::vector<ChatFile>& pictures, int width)> pictureView;
  std::function<Gtk::Widget*(const std::vector<std::string>& links, int width)> linkAlbum;
  // Pictures and videos a stranger sent wait behind a tap-to-load placeholder; none holds nothing.
  // `chat` is the chat of the messages, as the files' source asks it.
  StrangerFiles* strangerFiles = nullptr;
  int64_t chat = 0;
  // Messages of the row that vanish while the rest of it stays (one picture of an album): each one's
  // file shrinks away inside the row, then `onVanished` is told its id.
  std::set<int64_t> vanishing;
  std::function<void(int64_t)> onVanished;

  // The choice and the buttons of the row's last message, under its last segment.
  std::vector<ChatMessage> later;     // the chat's messages after the row, when its last one has a choice
  bool answeredLater = false;         // the user wrote after the row's last message
  std::optional<std::string> chosen;  // callback data of its option picked in the composer
  std::optional<Instant> firstSeen;   // when this run first showed it; none: now
  bool takesPicks = false;            // pick buttons go to the composer, which keeps its focus
  const PlimoPalette* wallPalette = nullptr;  // the choice's rating line stands on the wallpaper
  bool scoresArrived = false;  // the choice's ratings came while its panel was shown (not drawn: no stamp)
  // A button of the row pressed, or a choice card activated as its button; none: nothing happens.
  std::function<void(const ChatButton&)> onButton;
  // The found words marked in the row's text (find in chat, a message opened from the home search).
  std::optional<FindHighlight> highlight;
  // Opens where a saved copy came from (its origin line in the saved-messages chat); none: saved
  // copies show no origin line.
  std::function<void(const SavedFrom&)> onOpenSource;
  // Calls the chat's person back from the call entry of a row with a call line; none: the entry
  // only shows.
  std::function<void()> onCallAgain;
};

// What a row's look depends on, as text: two inputs with the same stamp draw the same row, so a row
// whose stamp is unchanged keeps its widget across a rebuild.
std::string bubbleStamp(const BubbleInput& input);

class MessageBubble : public Gtk::Box {
 public:
  // `clock` times the row's confirmations; it outlives the row.
  MessageBubble(async::Clock& clock, BubbleInput input);

  bool own() const { return _own; }
  // The painted bubble (tests measure it).
  RoundedBox& bubble() { return *_bubble; }
  RichTextView* text() { return _text; }
  // Under the last segment of a bot message, or null.
  ChoicePanel* choicePanel() { return _panel; }
  InlineButtonBlock* buttonBlock() { return _buttons; }
  // The row's menu from the keyboard (the Menu key or Shift+F10 on a part of the row), pointing at
  // the bubble's middle; false when the row has no menu.
  bool openMenu();

 private:
  void _quote(Gtk::Box& column);
  Gtk::Widget* _quoteThumb();
  void _origins(Gtk::Box& column);
  void _media(Gtk::Box& column);
  void _body(Gtk::Box& column);
  void _linkPictures(Gtk::Box& column);
  void _meta(Gtk::Box& column);
  void _failed(Gtk::Box& column);
  // The choice panel and the button block under the bubble; `placed` is the bubble as the row shows it.
  Gtk::Widget& _underBubble(Gtk::Widget& placed);
  void _tapCard(int64_t index);
  std::string _shownText() const;

  async::Clock& _clock;
  BubbleInput _in;
  bool _own = false;
  bool _first = true;
  bool _last = true;
  message_list::BubbleWidths _widths;
  Argb _textColor = 0;
  Argb _metaColor = 0;
  RoundedBox* _bubble = nullptr;
  RichTextView* _text = nullptr;
  ChoiceDisplay _choice;  // of the last message, on the last segment
  ChoicePanel* _panel = nullptr;
  InlineButtonBlock* _buttons = nullptr;
  Gtk::EventBox* _hit = nullptr;  // with a menu: the bubble's area that takes the press
  bool _ringed = false;          // the keyboard is in the row: the bubble wears the focus ring
  Glib::RefPtr<Gtk::GestureMultiPress> _menuPress;
  // Media behind a stranger gate: while held no container owns them, so the row does.
  std::vector<std::unique_ptr<Gtk::Widget>> _gated;
  // Ends with the row: a thumbnail that arrives later finds nothing to fill.
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace plimo::chat
