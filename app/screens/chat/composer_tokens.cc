/*
 * Turns a tap on a command, link or mention in a row into a send, an opened link or another chat.
 * `decorate` ties a row's bubble to its token support and to `tapped`, which starts the work as a
 * coroutine and does not wait for it. A mention not settled from the loaded bots goes from
 * `_openMention` to `_lookUp`, which asks the server for a bot first and a group second. These
 * coroutines can outlive the object, so they test a weak copy of `_alive` after a wait before
 * using its members.
 */
#include "app/screens/chat/composer_tokens.h"

#include "app/api/api_exception.h"
#include "app/composer/message_tokens.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/link_opening.h"
#include "app/screens/groups/group_preview_dialog.h"
#include "app/screens/people/scanned_link.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"

namespace plimo::chat {

ComposerTokens::ComposerTokens(AppState& state, int64_t chatId, ComposerView& composer, Gtk::Widget& context,
                               OpenChat openChat, AvatarSources avatars)
    : _state(state),
      _chat(chatId),
      _composer(composer),
      _context(context),
      _openChat(std::move(openChat)),
      _avatars(avatars) {}

ComposerTokens::~ComposerTokens() { _alive.reset(); }

// `input.messages` must not be empty. A row decorated again keeps its support object, since a
// bubble may still point at it, and gets a new `commandFor`.
void ComposerTokens::decorate(BubbleInput& input) {
  const ChatMessage first = input.messages.front();
  std::unique_ptr<message_list::TokenSupport>& support = _support[first.id];
  if (!support) support = std::make_unique<message_list::TokenSupport>();
  support->commandFor = [this, first](const std::string& command, const std::optional<std::string>& bot) {
    // Built at each query, so a block or a bot added since the row was decorated counts.
    const composer::CommandContext context{.chatId = _chat, .blocked = _state.people().isBlocked(_chat),
                                           .known = &_state.chatsState().bots().all()};
    const std::optional<std::string_view> target = bot ? std::optional<std::string_view>(*bot) : std::nullopt;
    return composer::commandFor(context, first, command, target);
  };
  input.tokens = support.get();
  input.onTap = [this](const message_list::LiveSpan& span) { tapped(span); };
}

void ComposerTokens::tapped(const message_list::LiveSpan& span) {
  switch (span.kind) {
    case message_list::LiveSpan::Kind::Command:
      async::spawn(_composer.send(span.target), "chat");
      return;
    case message_list::LiveSpan::Kind::Link: {
      // A link of this service opens in the app (a group's preview, a person's chat), any other in
      // the browser. The question before an asking link may outlast the screen: then nothing opens.
      std::weak_ptr<char> alive = _alive;
      async::spawn(openMessageLink(_context, span, [this, alive](const std::string& url) {
                     if (!alive.expired()) async::spawn(openAddress(_context, _state, url, _avatars), "chat");
                   }),
                   "chat");
      return;
    }
    case message_list::LiveSpan::Kind::Mention:
      async::spawn(_openMention(span.target), "chat");
      return;
  }
}

async::Task<void> ComposerTokens::_openMention(std::string name) {
  const composer::MentionAction action = composer::mentionAction(_chat, _state.chatsState().bots().all(), name, _lookingUp);
  if (action.step == composer::MentionStep::Open) {
    _openChat(action.chatId);
    co_return;
  }
  if (action.step != composer::MentionStep::LookUp) co_return;
  std::weak_ptr<char> alive = _alive;
  // The flag goes into `mentionAction` at the next tap; it is cleared after the catch, so a failed
  // look-up clears it too.
  _lookingUp = true;
  std::optional<int64_t> found;
  try {
    async::Task<std::optional<int64_t>> looking = _lookUp(name);
    found = co_await std::move(looking);
  } catch (const std::exception& e) {
    logError("chat", e);
  }
  if (alive.expired()) co_return;
  _lookingUp = false;
  if (found) _openChat(*found);
}

async::Task<std::optional<int64_t>> ComposerTokens::_lookUp(std::string name) {
  std::weak_ptr<char> alive = _alive;
  // A local reference, because the group request below can start after the object has gone and
  // must not read `_state` through it.
  AppState& state = _state;
  try {
    async::Task<BotInfo> asking = state.owned(state.groups().findBot(name));
    const BotInfo bot = co_await std::move(asking);
    co_return bot.id;
  } catch (const ApiException& e) {
    // Only a 404 goes on to the group search: a 500, say, shows its error and ends with none.
    if (e.status != 404) {
      if (!alive.expired()) toast(_context, e.error);
      co_return std::nullopt;
    }
  }
  // No bot of that name: a group's public name, which is kept in lower case.
  GroupPreview preview;
  // A co_await may not stand inside a catch handler, so the second request starts after the first
  // block has closed.
  try {
    async::Task<GroupPreview> finding = state.owned(state.groups().findGroup("", kit::toLower(name)));
    preview = co_await std::move(finding);
  } catch (const ApiException& e) {
    if (!alive.expired()) toast(_context, e.status == 404 ? trf("Không tìm thấy @{name}", {{"name", name}}) : e.error);
    co_return std::nullopt;
  }
  // `_context` and `_avatars` are members, so this test has to come before the preview.
  if (alive.expired()) co_return std::nullopt;
  async::Task<std::optional<BotInfo>> previewing = previewGroup(_context, state, _avatars, std::move(preview));
  const std::optional<BotInfo> group = co_await std::move(previewing);
  if (!group || alive.expired()) co_return std::nullopt;
  co_return group->id;
}

}  // namespace plimo::chat
