#include "app/screens/chat/chat_history_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/settings.h>

#include "app/api/api_exception.h"
#include "app/controls/toast.h"
#include "app/controls/wallpaper.h"
#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/message_list/opening.h"
#include "app/message_list/unread_labels.h"
#include "app/records/chat_id.h"
#include "app/localstores/incoming_file.h"
#include "app/screens/chat/chat_calls.h"
#include "app/screens/chat/rows/choice_first_seen.h"
#include "app/screens/chat/composer/composer_reply_thumb.h"
#include "app/screens/chat/first_message_paint.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/people/scanned_link.h"
#include "app/screens/search/chat_file_actions.h"
#include "app/screens/search/chat_pictures.h"
#include "app/screens/video/chat_video.h"
#include "app/screens/voice/speaker_button.h"
#include "app/screens/voice/voice_bubble.h"
#include "app/screens/voice/voice_guards.h"
#include "app/selection/download_actions.h"
#include "app/selection/share_actions.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_environment.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/file_origin.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/search/share_links_state.h"
#include "app/state/storage/storage_state.h"
#include "app/state/voice/voice_state.h"
#include "app/transfers/downloads.h"
#include "app/transfers/save_files.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"
#include "app/state/files/file_outbox.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"
#include "app/state/theme/theme_sync.h"

namespace plimo::chat {

namespace {

// The file's path on the disk once its download ended.
async::Task<std::filesystem::path> downloaded(AppState& state, ChatFile file) {
  std::shared_ptr<DownloadJob> job = startChatDownload(state.storage(), file);
  // The file's tile follows this download too: its ring, then its words once the file is here.
  selection::watchChatDownload(state, file);
  co_return co_await job->result();
}

}  // namespace

ChatHistoryPane::ChatHistoryPane(AppState& state, async::Clock& clock, int64_t chat, Hooks hooks)
    : _state(state),
      _clock(clock),
      _chat(chat),
      _hooks(std::move(hooks)),
      _divider(clock),
      _marks(
          clock,
          [this] {
            message_list::ReadMarkLook look;
            look.opening = _opening;
            look.keepingAnchor = _list.keeper().keepingLiveAnchor();
            look.windowActive = !_hooks.windowActive || _hooks.windowActive();
            look.covered = _hooks.covered && _hooks.covered();
            look.unreadCount = _unread();
            look.hasNewer = _state.historyState().isDetached(_chat);
            look.hasOpenReadId = _openReadId.has_value();
            auto read = _state.chatsState().readIds().find(_chat);
            look.readId = read == _state.chatsState().readIds().end() ? 0 : read->second;
            look.seenId = message_list::seenId(_history(), _list.visibleMessageIds());
            return look;
          },
          [this](int64_t seen) { _tasks.add(_state.owned(_state.historyState().markRead(_chat, seen))); }),
      _linkPictures(state),
      _strangerFiles(state),
      // While the first-message trace runs, every row reports its paint to it.
      _list(clock, [this](BubbleInput& input) { _decorate(input); },
            tracedRows(_hooks.wrapRow, state.environment().trace())),
      _reactions(clock) {
  add(_list);

  toolkit::setControlKey(_toEnd, "to-end");
  const PlimoPalette& palette = PlimoPalette::current();
  const bool light = palette.brightness == Brightness::light;
  // A circle on the theme's raised panel (white in the light theme) with a down arrow.
  auto* circle = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, light ? 0xFFFFFFFF : palette.panelHigh,
                                               message_list::Corners{20, 20, 20, 20}, palette.line);
  circle->set_size_request(40, 40);
  Gtk::Label* down = plainLabel("↓", palette.text, 17, true);
  down->set_hexpand(true);
  down->set_xalign(0.5);
  circle->pack_start(*down, Gtk::PACK_EXPAND_WIDGET);
  circle->show_all();
  // The unread count stands over the circle, its top 8 px above the circle's.
  auto* face = Gtk::make_managed<Gtk::Overlay>();
  circle->set_margin_top(8);
  face->add(*circle);
  _toEndBadge.set_halign(Gtk::ALIGN_CENTER);
  _toEndBadge.set_valign(Gtk::ALIGN_START);
  _toEndBadge.set_no_show_all(true);
  face->add_overlay(_toEndBadge);
  face->set_overlay_pass_through(_toEndBadge, true);
  face->show();
  _toEnd.add(*face);
  _toEnd.set_relief(Gtk::RELIEF_NONE);
  _toEnd.set_halign(Gtk::ALIGN_END);
  _toEnd.set_valign(Gtk::ALIGN_END);
  _toEnd.set_margin_end(14);
  _toEnd.set_margin_bottom(12);
  _toEnd.signal_clicked().connect([this] { toEnd(); });
  add_overlay(_toEnd);
  _toEnd.set_no_show_all(true);

  toolkit::setControlKey(_pill, "unread-pill");
  // Fully rounded, on the panel colour of the theme rather than the toolkit's button face.
  auto* pillBox = Gtk::make_managed<RoundedBox>(
      Gtk::ORIENTATION_HORIZONTAL, 6, palette.brightness == Brightness::light ? palette.panel : palette.panelHigh,
      message_list::Corners{16, 16, 16, 16}, palette.line);
  pillBox->set_size_request(-1, 32);
  // The arrow in the accent colour of the text; the icon theme would draw it in the toolkit's own ink.
  Gtk::Label* arrow = plainLabel("↑", palette.unreadText, 15, true);
  arrow->set_margin_start(14);
  _pillText.set_margin_end(14);
  pillBox->pack_start(*arrow, Gtk::PACK_SHRINK);
  pillBox->pack_start(_pillText, Gtk::PACK_SHRINK);
  pillBox->show_all();
  _pill.add(*pillBox);
  _pill.set_relief(Gtk::RELIEF_NONE);
  _pill.set_halign(Gtk::ALIGN_CENTER);
  _pill.set_valign(Gtk::ALIGN_START);
  _pill.set_margin_top(static_cast<int>(kPillTop));
  _pill.signal_clicked().connect([this] { toUnread(); });
  add_overlay(_pill);
  _pill.set_no_show_all(true);

  toolkit::setControlKey(_retry, "retry-history");
  _retry.add(_retryText);
  _retryText.set_line_wrap(true);
  _retryText.set_justify(Gtk::JUSTIFY_CENTER);
  _retry.set_relief(Gtk::RELIEF_NONE);
  _retry.set_halign(Gtk::ALIGN_CENTER);
  _retry.set_valign(Gtk::ALIGN_CENTER);
  _retry.set_margin_start(12);
  _retry.set_margin_end(12);
  _retry.signal_clicked().connect([this] { _tasks.add(_open(true)); });
  add_overlay(_retry);
  _retry.set_no_show_all(true);

  // A group's incoming rows carry their sender's name and avatar.
  _list.setGroupChat(isGroupChat(_chat));
  _list.setOnVanished([this](int64_t id) { _state.historyState().vanished(_chat, id); });
  // The rows a kept anchor settled may be the newest the reader has seen.
  _list.setOnKept([this] { _marks.check(); });
  _list.list().signal_laid_out().connect([this] { _queueReactions(); });
  // A press on the typing row marks where a job tapped in it opens its detail.
  _presses = Gtk::GestureMultiPress::create(*this);
  _presses->set_button(0);
  _presses->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _presses->signal_pressed().connect([this](int, double x, double y) { _pressed(x, y); });
  _listen();
  _deletionsSeen = _state.deletes().deletionsSeen().connect([this](const DeletedMessages& deleted) {
    // The whole history of a chat that shows nothing was cleared: its introduction plays again.
    if (deleted.chat != _chat || !deleted.upTo || !_history().empty()) return;
    ++_clearedCount;
    _syncIntro();
  });
  // A share link started or stopped elsewhere shows or hides the link mark of its file's row.
  _sharesChanged = _state.shares().signalChanged().connect([this] { _list.refreshRows(); });
}

ChatHistoryPane::~ChatHistoryPane() {
  *_alive = false;
  _listening.stop();
  _sharesChanged.disconnect();
  _deletionsSeen.disconnect();
}

const std::vector<ChatMessage>& ChatHistoryPane::_history() const {
  static const std::vector<ChatMessage> none;
  auto found = _state.chatsState().history().find(_chat);
  return found == _state.chatsState().history().end() ? none : found->second;
}

std::optional<bool> ChatHistoryPane::_reachedOldest() const {
  if (!_state.chatsState().history().contains(_chat)) return std::nullopt;
  return _state.historyState().hasNoOlder(_chat);
}

int64_t ChatHistoryPane::_unread() const {
  auto found = _state.chatsState().unreadCounts().find(_chat);
  return found == _state.chatsState().unreadCounts().end() ? 0 : found->second;
}

void ChatHistoryPane::start() {
  _openReadId = [&]() -> std::optional<int64_t> {
    auto read = _state.chatsState().readIds().find(_chat);
    return message_list::openingReadId(
        _unread(), read == _state.chatsState().readIds().end() ? std::nullopt : std::optional<int64_t>(read->second));
  }();
  _stateChanged();
  _tasks.add(_open());
}

async::Task<void> ChatHistoryPane::_open(bool reload) {
  std::optional<ApiException> refused;
  bool failed = false;
  // A jump made while the opening runs (the screen opened at a message, a search) wins: the opening
  // stops placing the list once the jump turn has moved on.
  const int turn = _jumps.turn();
  const std::shared_ptr<bool> alive = _alive;
  auto current = [this, turn, alive] { return *alive && _jumps.turn() == turn; };
  try {
    co_await _state.owned(_state.historyState().openChat(_chat, reload));
    if (!*alive) co_return;
    _historyOpened = true;
    // A request to open the chat at a message goes there instead of the unread place.
    if (std::optional<int64_t> asked = _state.historyState().takePendingJump(_chat)) {
      _stateChanged();
      co_await jumpTo(*asked, /*source=*/true);
      _opening = false;
      _takeFreshJump();
      reactToScroll();
      co_return;
    }
    auto read = _state.chatsState().readIds().find(_chat);
    _openReadId = message_list::openingReadId(
        _unread(), read == _state.chatsState().readIds().end() ? std::nullopt : std::optional<int64_t>(read->second));
    _stateChanged();
    if (_openReadId && !_history().empty()) {
      const int64_t r = *_openReadId;
      if (!message_list::coversReadMark(_history(), _reachedOldest(), r)) {
        bool shown = false;
        if (r >= 1) shown = co_await _state.owned(_state.historyState().openAround(_chat, r));
        if (!*alive) co_return;
        if (!current()) {
          // The window around the read mark replaced the one the jump had: the jump is made again,
          // unless it is loading a window of its own.
          const std::optional<int64_t> target = _jumps.target();
          if (target && !_jumps.loading(_jumps.turn()) &&
              std::none_of(_history().begin(), _history().end(), [&](const ChatMessage& m) { return m.id == *target; })) {
            async::Task<bool> again = _jumps.jumpTo(*target, _jumps.source());
            co_await std::move(again);
            if (!*alive) co_return;
          }
        } else if (!shown) {
          message_list::OlderPages pages{
              .history = [this]() -> const std::vector<ChatMessage>& { return _history(); },
              .reachedOldest = [this] { return _reachedOldest(); },
              .loadOlder = [this] { return _state.owned(_state.historyState().loadOlder(_chat)); },
              .current = current,
          };
          co_await message_list::pageToReadMark(r, std::move(pages));
          if (!*alive) co_return;
        }
      }
      if (!current()) {
        // A jump took the list over: no divider is placed and the pill waits for no first unread.
      } else if (message_list::coversReadMark(_history(), _reachedOldest(), r) && !_firstUnreadId) {
        _firstUnreadId = message_list::firstUnreadId(_history(), r);
      }
      _stateChanged();
      _list.list().layoutNow();
      const std::optional<double> top = dividerTop();
      const bool staysAtEnd = message_list::atEnd(_place()) && !_state.historyState().isDetached(_chat) && top &&
                              *top >= wantedDividerTop() - 8;
      if (current() && _firstUnreadId && !staysAtEnd) placeAtUnread();
    }
    _takeFreshJump();
  } catch (const ApiException& e) {
    refused = e;
    failed = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plimochat: message list: the chat did not open: %s\n", e.what());
    failed = true;
  }
  if (failed) _state.historyState().dropJump(_chat);
  _opening = false;
  if (failed) {
    const std::string message = refused ? refused->error : std::string(tr("Không tải được cuộc trò chuyện."));
    if (!_state.chatsState().history().contains(_chat)) {
      // Nothing to show yet: the area offers to try again, with the refusal's own words.
      _historyError = message;
      _accessError.reset();
      if (refused && (refused->status == 403 || refused->status == 404)) _accessError = message;
      _stateChanged();
    } else {
      toast(*this, message);
    }
  }
  reactToScroll();
}



void ChatHistoryPane::_listen() {
  auto woken = [this] {
    ++_wakes;
    _stateChanged();
  };
  // The chat's window, profile and read marks, the account; the window's paging, vanishing rows and
  // failures; the bot's typing card and work, the pinned marks.
  _listening.watch(_state.coreChanges(), woken);
  _listening.watch(_state.historyState().changes(), woken);
  _listening.watch(_state.typing().changesOf(_chat), woken);
  _listening.watch(_state.pins().changesOf(_chat), woken);
  // What the rows' decorations read: the wallpaper's ink, who is a stranger, failed sends and link
  // pictures, files on their way, reading aloud, the call-back action; the texts' language.
  _listening.watch(_state.themeSync().changes(), woken);
  _listening.watch(_state.people().changes(), woken);
  _listening.watch(_state.outbox().changes(), woken);
  _listening.watch(_state.fileOutbox().changes(), woken);
  _listening.watch(_state.playback().changes(), woken);
  _listening.watch(_state.calls().changes(), woken);
  _listening.watch(_state.accountPrefs().changes(), woken);
}

void ChatHistoryPane::_stateChanged() {
  if (_state.chatsState().history().contains(_chat)) {
    _historyError.reset();
    _accessError.reset();
  }
  std::set<int64_t> vanishing;
  for (const auto& [chat, id] : _state.historyState().vanishing()) {
    if (chat == _chat) vanishing.insert(id);
  }
  // Before the rows, so that a divider made with them starts with the wallpaper's ink.
  _list.setWallpaper(_state.themeSync().activeWallpaper());
  _list.setOpening({.opening = _opening, .hasNewer = _state.historyState().isDetached(_chat)});
  _list.setHistory(_history(), std::move(vanishing));
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  _list.setPeerNeedsUpdate(profile != nullptr && profile->isPerson && profile->person && profile->person->needsUpdate);
  _list.setTyping(_typingInputs(), _hooks.onJob);
  _list.setEdge({.loadingOlder = _older.loading(), .olderNeedsNetwork = _state.historyState().olderOwed(_chat),
                 .reachedOldest = _reachedOldest()});
  // The opening read mark places the divider, also when the chat opened at a requested message and no
  // first unread message was looked for.
  _list.setUnread(_openReadId, static_cast<int>(_unread()), &_divider);
  _divider.update(static_cast<int>(_unread()));
  _syncIntro();
  _updateOverlays();
}

void ChatHistoryPane::_queueReactions() {
  if (_reactions.running()) return;
  _reactions.start(async::Millis(0), [this] { reactToScroll(); });
}

message_list::ScrollPlace ChatHistoryPane::_place() const {
  const toolkit::ListView& list = const_cast<MessageListView&>(_list).list();
  return {.attached = true, .offset = list.offset(), .endOffset = list.minOffset(), .maxExtent = list.maxOffset()};
}

void ChatHistoryPane::reactToScroll() {
  const message_list::ScrollPlace place = _place();
  switch (message_list::endAction(place, _opening, _state.historyState().isDetached(_chat), _history().size())) {
    case message_list::EndAction::loadNewer: {
      // The newest message that is not a staged copy stays where it is while the page comes in.
      const std::vector<ChatMessage>& history = _history();
      auto anchor = std::find_if(history.rbegin(), history.rend(), [](const ChatMessage& m) { return !m.pending; });
      if (anchor == history.rend()) break;
      const int64_t id = anchor->id;
      _newer.start([this, id] { return _loadNewer(id); });
      break;
    }
    case message_list::EndAction::trim:
      _state.historyState().trimHistory(_chat, message_list::kTrimKeep);
      break;
    case message_list::EndAction::none:
      break;
  }
  if (message_list::wantsOlder(place, _opening, _older.loading(), _reachedOldest())) {
    _older.start([this] { return _state.owned(_state.historyState().loadOlder(_chat)); }, [this] { _stateChanged(); });
  }
  _updateOverlays();
  _marks.check();
}

void ChatHistoryPane::windowActivated() { _marks.check(); }

void ChatHistoryPane::_decorate(BubbleInput& input) {
  // Pictures behind links come only from the user or from someone the user knows.
  if (!input.messages.front().fromBot || !_state.people().strangerOrUnknown(_chat)) input.linkPictures = &_linkPictures;
  input.strangerFiles = &_strangerFiles;
  input.chat = _chat;
  input.pictureView = [this](const std::vector<ChatFile>& files, int width) {
    return chatPictures(*this, _state, files, width);
  };
  if (input.linkPictures != nullptr) {
    input.linkAlbum = [this](const std::vector<std::string>& links, int width) -> Gtk::Widget* {
      std::unique_ptr<PictureAlbum> album =
          linkAlbum(links, width, [this](const std::string& link) { return _state.outbox().linkImage(link); },
                    [this](AlbumPicture& picture) { rememberLinkPicture(_state, picture); },
                    &_state.attached<AlbumPages>());
      return Gtk::manage(album.release());
    };
  }
  input.voiceBody = [this](const ChatMessage& m, double width, bool mine, const std::optional<FindHighlight>& highlight,
                           std::function<void(Gtk::Widget&, int, int)> onMenu) -> Gtk::Widget* {
    return Gtk::make_managed<voice_views::VoiceBubble>(_state, m, mine, width, nullptr,
                                                       voice_views::VoiceBubble::Extras{highlight, std::move(onMenu)});
  };
  input.videoBody = [this](const ChatFile& file, int width) -> std::unique_ptr<Gtk::Widget> {
    return video::chatVideo(*this, _state, _clock, file, width);
  };
  if (std::optional<ChatMessage> readable = voice_views::speakTarget(_state, input.messages)) {
    input.wrapIncoming = [this, m = *readable](Gtk::Widget& placed) -> Gtk::Widget* {
      return Gtk::make_managed<voice_views::SpeakHover>(_state, m, placed);
    };
    // The footer's slot: always for a reply to a voice message, otherwise while its reading runs.
    input.footerLead = [this, m = *readable]() -> Gtk::Widget* {
      return Gtk::make_managed<voice_views::SpeakerSlot>(_state, m, m.voiceReply);
    };
  }
  // The quote of the replied message stands above the first segment only.
  const ChatMessage& first = input.messages.front();
  if (first.reply && input.segment == 0) {
    if (std::optional<ReplyRef> reply = _replyOf(*first.reply)) {
      const BotInfo* profile = _state.chatsState().bots().find(_chat);
      input.replyAuthor = replyAuthor(*reply, profile != nullptr ? profile->name() : "", isGroupChat(_chat));
      ComposerCardPicture thumb = replyLeading(_state, _chat, *reply).picture;
      if (thumb.load) input.replyThumb = std::move(thumb.load);
      input.reply = std::move(reply);
    }
  }
  input.onJumpTo = [this](int64_t id) { async::spawn(jumpTo(id), "message list"); };
  input.onOpenFile = [this](const ChatFile& file) { _openFile(file); };
  input.downloadProgress = [this](const ChatFile& file) -> std::shared_ptr<DownloadProgressNotifier> {
    return selection::watchChatDownload(_state, file);
  };
  // The link mark of a file whose share link runs opens that link's sheet.
  if (selection::sharedMessage(_state, input.messages)) {
    input.onOpenShare = [this, row = input.messages] {
      async::spawn(selection::showMessageShare(fileActionContext(*this, _state, nullptr), _state, row, false, true),
                   "message list");
    };
  }
  // Files still being sent: the picked picture shows until the server has it, with the upload's share.
  for (const ChatMessage& m : input.messages) {
    if (!m.pending || !m.file) continue;
    if (std::shared_ptr<IncomingFile> file = _state.fileOutbox().waitingFile(m)) {
      input.waitingFiles[m.id] = std::move(file);
    }
  }
  input.uploadProgress = _state.fileOutbox().fileSendProgress(first);
  input.avatars = _hooks.avatars;
  if (auto pins = _state.pins().pinBars().find(_chat); pins != _state.pins().pinBars().end()) {
    for (const ChatMessage& m : input.messages) {
      if (const PinEntry* entry = pins->second.entry(m.id)) {
        input.pinned = true;
        input.remembered = entry->remember;
        break;
      }
    }
  }
  if (!first.fromBot) _decorateOwn(input);
  _decorateButtons(input);
  if (input.messages.size() == 1 && first.call) input.onCallAgain = callBackAction(_state, _chat, *this);
  for (const ChatMessage& message : input.messages) {
    if (std::optional<FindHighlight> marks = marksOf(message.id)) {
      input.highlight = std::move(marks);
      break;
    }
  }
  if (_hooks.decorate) _hooks.decorate(input);
  if (_hooks.menuFacts) {
    std::vector<ChatMessage> row = input.messages;
    input.onMenu = [this, row](Gtk::Widget& bubble, int x, int y) { _openMenu(row, bubble, x, y); };
  }
}

std::optional<ReplyRef> ChatHistoryPane::_replyOf(const ReplyRef& reply) const {
  if (!reply.idOnly) return reply;
  // Only the id came with the message: the loaded history tells the rest, or the row shows no quote.
  for (const ChatMessage& m : _history()) {
    if (m.id == reply.id) return ReplyRef::fromMessage(m, m.from ? m.from->name : "");
  }
  return std::nullopt;
}

void ChatHistoryPane::_decorateOwn(BubbleInput& input) {
  // The ticks follow the other side's read mark: the person, the bot, or a group's readers where the
  // account has group reads.
  const Account* user = _state.user();
  input.tickChat = message_list::TickChat{
      .saved = _state.isSaved(_chat),
      .person = _state.api().isPerson(_chat),
      .groupReads = isGroupChat(_chat) && user != nullptr && user->features.groupFiles};
  const auto mark = _state.chatsState().botReadIds().find(_chat);
  input.read = mark != _state.chatsState().botReadIds().end() && mark->second >= input.messages.back().id;
  // A send that failed shows its problem, with the retry under the same client id and the discard.
  for (const ChatMessage& m : input.messages) {
    std::optional<std::string> problem = _state.outbox().sendProblem(m);
    if (!problem) continue;
    input.sendProblem = std::move(problem);
    input.onRetry = [this, m] { _state.outbox().retrySend(m); };
    input.onDiscard = [this, m] { _state.outbox().discardSend(m); };
    break;
  }
}

void ChatHistoryPane::_openFile(const ChatFile& file) {
  // The download and the opening belong to the state's run: leaving the chat does not stop them, but
  // a failure is told only while the pane is still there.
  std::weak_ptr<bool> alive = _alive;
  auto run = [](AppState& state, ChatFile file, std::weak_ptr<bool> alive, ChatHistoryPane* self) -> async::Task<void> {
    std::optional<std::string> failure;
    try {
      // The file comes from the server of its chat.
      co_await openFileLink([&state, file]() { return downloaded(state, file); });
    } catch (const ApiException& e) {
      failure = e.error;
    } catch (const std::exception&) {
      failure = std::string(tr("Không tải được tệp."));
    }
    const std::shared_ptr<bool> live = alive.lock();
    if (failure && live && *live) toast(*self, *failure, std::nullopt, /*warning=*/true);
  };
  async::spawn(run(_state, file, alive, this), "message list");
}

void ChatHistoryPane::_decorateButtons(BubbleInput& input) {
  const ChatMessage& last = input.messages.back();
  if (input.segment + 1 < input.segments || (last.buttons.empty() && !last.choice)) return;
  // What the user wrote after the message tells whether its question was answered by writing.
  const std::vector<ChatMessage>& history = _history();
  auto at = std::find_if(history.rbegin(), history.rend(), [&](const ChatMessage& m) { return m.id == last.id; });
  if (at != history.rend()) {
    input.answeredLater = std::any_of(history.rbegin(), at, [](const ChatMessage& m) { return !m.fromBot; });
    if (last.choice) input.later.assign(at.base(), history.end());
  }
  if (last.choice) {
    const Instant now{std::chrono::milliseconds(_clock.wallMs())};
    input.firstSeen = _state.attached<ChoiceFirstSeen>().seen(_chat, last.id, now);
    // Ratings that come while the panel is shown grow in; the next build of the row shows them still.
    if (!last.choice->scores) {
      _unrated.insert(last.id);
    } else {
      input.scoresArrived = _unrated.erase(last.id) > 0;
    }
  }
  if (_hooks.chosen) input.chosen = _hooks.chosen(last.id);
  input.takesPicks = bool(_hooks.onChoose);
  input.wallPalette = &wallInk(_state.themeSync().activeWallpaper());
  input.onButton = [this, last](const ChatButton& button) {
    // After the press's own handlers: a pick rebuilds the row, and with it the pressed button.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this, last, button] {
          OpenAddress open = _hooks.openAddress;
          if (!open) {
            // The question before the address may outlast the pane: then nothing opens.
            std::weak_ptr<bool> alive = _alive;
            open = [this, alive](const std::string& url) {
              const std::shared_ptr<bool> live = alive.lock();
              if (live && *live) async::spawn(openAddress(*this, _state, url, _hooks.avatars), "chat");
            };
          }
          _tasks.add(activateButton(*this, ButtonPress{.state = _state, .chat = _chat, .message = last,
                                                       .onChoose = _hooks.onChoose, .open = std::move(open)},
                                    button));
        },
        *this));
  };
}

void ChatHistoryPane::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Overlay::on_hierarchy_changed(previousToplevel);
  // A menu left behind by a pane that left the window answers nothing.
  if (_menu && !get_toplevel()->get_is_toplevel()) _dropMenu();
}

void ChatHistoryPane::_dropMenu() {
  // After the turn, never now: this may run inside the menu's own answer (an action that takes the
  // pane out of the window).
  if (_menu) toolkit::releaseAfterDropped(std::move(_menu));
}

void ChatHistoryPane::_openMenu(std::vector<ChatMessage> row, Gtk::Widget& bubble, int x, int y) {
  std::vector<int64_t> ids;
  for (const ChatMessage& m : row) ids.push_back(m.id);
  const std::vector<message_list::MenuEntry> entries = message_list::menuEntries(_hooks.menuFacts(row));
  if (entries.empty()) return;
  // One menu at a time. A dropped menu may still go after the pane: its answer then does nothing.
  _dropMenu();
  std::weak_ptr<bool> alive = _alive;
  auto chosen = [this, alive, row](const std::string& value) {
    const std::shared_ptr<bool> live = alive.lock();
    if (live && *live && _hooks.menuChosen) _hooks.menuChosen(value, row);
  };
  _menu = std::make_unique<MessageContextMenu>(_state, bubble, _chat, std::move(ids), entries, std::move(chosen));
  _menu->openAt(x, y);
}

std::optional<TypingInputs> ChatHistoryPane::_typingInputs() const {
  // Person chats show typing in the header only; the saved-messages chat has nobody to type.
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  if ((profile && profile->isPerson) || _state.isSaved(_chat) || !_state.typing().isTyping(_chat)) return std::nullopt;
  std::vector<WorkJob> jobs = _state.pins().workJobs(_chat);
  // The turn is known to have ended only while jobs run on their own.
  const bool turnRunning = jobs.empty() || _state.pins().workTurn(_chat);
  return TypingInputs{.kind = _state.typing().typingKind(_chat),
                      .status = _state.pins().workStatus(_chat),
                      .since = _state.pins().workingSince(_chat),
                      .jobs = std::move(jobs),
                      .turnRunning = turnRunning,
                      .anchorKey = "typing-card"};
}

void ChatHistoryPane::_pressed(double x, double y) {
  TypingBubble* row = _list.typingRow();
  if (row == nullptr || !row->get_mapped()) return;
  int rx = 0, ry = 0;
  if (!translate_coordinates(*row, static_cast<int>(x), static_cast<int>(y), rx, ry) || rx < 0 || ry < 0 ||
      rx >= row->get_allocated_width() || ry >= row->get_allocated_height()) {
    return;
  }
  // The card is the row's only child; the row itself may be wider.
  const std::vector<Gtk::Widget*> children = row->get_children();
  Gtk::Widget& card = children.empty() ? static_cast<Gtk::Widget&>(*row) : *children.front();
  int right = 0, top = 0;
  card.translate_coordinates(*this, card.get_allocated_width(), 0, right, top);
  _jobAnchor = std::make_pair(static_cast<double>(right), y);
}

std::optional<size_t> ChatHistoryPane::_firstUnreadRow() const { return _list.dividerRow(); }

double ChatHistoryPane::wantedDividerTop() const {
  std::optional<double> older;
  const std::optional<size_t> c = _firstUnreadRow();
  if (c && *c > 0) {
    const toolkit::ListView& list = const_cast<MessageListView&>(_list).list();
    if (auto box = list.rowBox(message_list::rowKey(_list.rows()[*c - 1]))) older = box->bottom - box->top;
  }
  return message_list::unreadDividerTop(0, 0, older);
}

std::optional<double> ChatHistoryPane::dividerTop() const {
  const std::optional<size_t> c = _firstUnreadRow();
  if (!c) return std::nullopt;
  const toolkit::ListView& list = const_cast<MessageListView&>(_list).list();
  const std::optional<toolkit::RowBox> box = list.rowBox(message_list::rowKey(_list.rows()[*c]));
  if (!box) return std::nullopt;
  return box->top;
}

bool ChatHistoryPane::placeAtUnread() {
  if (!_openReadId || !_firstUnreadId) return false;
  const std::optional<size_t> c = _firstUnreadRow();
  if (!c) return false;
  const message_list::MessageRow& row = _list.rows()[*c];
  _list.jumpTo(_history()[row.group.begin].id, false);
  toolkit::ListView& list = _list.list();
  std::optional<double> delta;
  for (int pass = 0; pass < 4; ++pass) {
    list.layoutNow();
    const std::optional<double> top = dividerTop();
    if (!top) return false;
    delta = wantedDividerTop() - *top;
    if (std::abs(*delta) < 0.5) return true;
    list.setOffset(std::clamp(list.offset() + *delta, list.minOffset(), list.maxOffset()));
  }
  list.layoutNow();
  const std::optional<double> top = dividerTop();
  return top && std::abs(wantedDividerTop() - *top) < 1;
}

void ChatHistoryPane::dropOpenReadMark() {
  if (!_openReadId) return;
  _openReadId.reset();
  _stateChanged();
}

void ChatHistoryPane::toUnread() {
  if (!_firstUnreadId || !_openReadId || _unread() == 0) return;
  _jumps.supersede();
  placeAtUnread();
}

async::Task<void> ChatHistoryPane::_loadNewer(int64_t anchor) {
  // Ends the anchor however the load ends; a failure goes on to the page loader, which drops it.
  struct Ending {
    std::shared_ptr<bool> alive;
    MessageListView& list;
    ~Ending() {
      if (*alive) list.keepNewerAnchor(std::nullopt);
    }
  };
  _list.keepNewerAnchor(anchor);
  const Ending ending{_alive, _list};
  co_await _state.owned(_state.historyState().loadNewer(_chat));
}

void ChatHistoryPane::_takeFreshJump() {
  std::vector<std::string> words = _state.historyState().takeOpenHighlight(_chat);
  if (std::optional<int64_t> jump = _state.historyState().takeJump(_chat)) {
    if (!words.empty()) _markOpened(*jump, std::move(words));
    _tasks.add(_jumpQuietly(*jump, false));
  }
}

void ChatHistoryPane::_markOpened(int64_t messageId, std::vector<std::string> words) {
  _openedMark = std::make_pair(messageId, std::move(words));
  _list.refreshRows();
}

void ChatHistoryPane::setFindMarks(std::vector<std::string> words, std::set<int64_t> hits,
                                   std::optional<int64_t> current) {
  FindMarks marks{std::move(words), std::move(hits), current};
  if (marks.words == _findMarks.words && marks.hits == _findMarks.hits && marks.current == _findMarks.current) return;
  _findMarks = std::move(marks);
  // Find replaces the words of an opened message.
  if (!_findMarks.words.empty()) _openedMark.reset();
  _list.refreshRows();
}

std::optional<FindHighlight> ChatHistoryPane::marksOf(int64_t messageId) const {
  if (!_findMarks.words.empty() && _findMarks.hits.contains(messageId)) {
    return FindHighlight{.words = _findMarks.words, .current = _findMarks.current == messageId};
  }
  if (_openedMark && _openedMark->first == messageId) return FindHighlight{.words = _openedMark->second};
  return std::nullopt;
}

void ChatHistoryPane::openRequested(int64_t chatId) {
  if (chatId != _chat || !_historyOpened) return;
  const std::optional<int64_t> asked = _state.historyState().takePendingJump(_chat);
  if (asked) _tasks.add(_jumpQuietly(*asked, true));
  // A fresh jump is taken only with highlight words; without them it stays for the opening it was
  // meant for.
  std::vector<std::string> words = _state.historyState().takeOpenHighlight(_chat);
  if (words.empty()) return;
  const std::optional<int64_t> jump = _state.historyState().takeJump(_chat);
  if (!asked && jump) {
    _markOpened(*jump, std::move(words));
    _tasks.add(_jumpQuietly(*jump, false));
  }
}

async::Task<void> ChatHistoryPane::_jumpQuietly(int64_t messageId, bool source) {
  // The jump tells the reader itself when the message is gone.
  co_await jumpTo(messageId, source);
}

async::Task<bool> ChatHistoryPane::jumpTo(int64_t messageId, bool source) {
  const bool answer = co_await _jumps.jumpTo(messageId, source);
  co_return answer;
}

async::Task<message_list::AroundLoad> ChatHistoryPane::_loadAround(int64_t messageId) {
  message_list::AroundLoad load;
  try {
    load.found = co_await _state.owned(_state.historyState().openAround(_chat, messageId));
  } catch (const ApiException& e) {
    load.failed = true;
    load.error = e.error;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plimochat: message list: the history around a message did not load: %s\n", e.what());
    load.failed = true;
  }
  co_return load;
}

message_list::JumpHost ChatHistoryPane::_jumpHost() {
  auto loaded = [this](int64_t id) {
    const std::vector<ChatMessage>& history = _history();
    return std::any_of(history.begin(), history.end(), [id](const ChatMessage& m) { return m.id == id; });
  };
  return message_list::JumpHost{
      .isDeleted = [this](int64_t id) { return _state.historyState().isDeleted(_chat, id); },
      .loaded = loaded,
      // A load that replaces the window gives the chat a new message vector.
      .window = [this]() -> const void* { return _history().data(); },
      .openAround = [this](int64_t id) { return _loadAround(id); },
      .mounted = [this] { return get_parent() != nullptr; },
      .reduceMotion =
          [] {
            Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
            return settings && !settings->property_gtk_enable_animations();
          },
      .endOfFrame = [this]() -> async::Task<void> {
        _list.list().layoutNow();
        co_return;
      },
      .hasRow = [this](int64_t id) { return !_list.keyOf(id).empty(); },
      .reveal = [this](int64_t id, bool) -> async::Task<bool> {
        const bool built = _list.jumpTo(id, false);
        if (built) {
          toolkit::ListView& list = _list.list();
          list.layoutNow();
          // The rows laid out around the target put its bottom on the window's foot; in a chat shorter
          // than the window, or near its oldest end, that leaves the list beyond its extents with rows
          // hidden past them: it comes back within (the target stays on screen).
          if (list.offset() < list.minOffset() || list.offset() > list.maxOffset()) list.setOffset(list.offset());
        }
        co_return built;
      },
      .inView =
          [this](int64_t id) {
            const std::vector<int64_t> visible = _list.visibleMessageIds();
            return std::find(visible.begin(), visible.end(), id) != visible.end();
          },
      .flashNow = [this](int64_t id, bool) { _list.flashNow(id); },
      .stopFlash = [this] { _list.stopFlash(); },
      .toast = [this](const std::string& text) { toast(*this, text); },
  };
}

}  // namespace plimo::chat
