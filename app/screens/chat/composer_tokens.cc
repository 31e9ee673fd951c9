#include "app/screens/chat/composer_tokens.h"

#include "app/api_exception.h"
#include "app/composer/message_tokens.h"
#include "app/controls/toast.h"
#include "app/desktop/open_link.h"
#include "app/kit/log.h"
#include "app/localisation.h"
#include "app/screens/chat/link_opening.h"

namespace plimo::chat {

ComposerTokens::ComposerTokens(AppState& state, int64_t chatId, ComposerView& composer, Gtk::Widget& context,
                               OpenChat openChat)
    : _state(state), _chat(chatId), _composer(composer), _context(context), _openChat(std::move(openChat)) {}

ComposerTokens::~ComposerTokens() { _alive.reset(); }

void ComposerTokens::decorate(BubbleInput& input) {
  const ChatMessage first = input.messages.front();
  std::unique_ptr<message_list::TokenSupport>& support = _support[first.id];
  if (!support) support = std::make_unique<message_list::TokenSupport>();
  support->commandFor = [this, first](const std::string& command, const std::optional<std::string>& bot) {
    const composer::CommandContext context{.chatId = _chat, .blocked = _state.isBlocked(_chat),
                                           .known = &_state.bots().all()};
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
    case message_list::LiveSpan::Kind::Link:
      async::spawn(openMessageLink(_context, span, [](const std::string& url) { async::spawn(desktop::openLink(url), "chat"); }),
                   "chat");
      return;
    case message_list::LiveSpan::Kind::Mention:
      async::spawn(_openMention(span.target), "chat");
      return;
  }
}

async::Task<void> ComposerTokens::_openMention(std::string name) {
  const composer::MentionAction action = composer::mentionAction(_chat, _state.bots().all(), name, _lookingUp);
  if (action.step == composer::MentionStep::Open) {
    _openChat(action.chatId);
    co_return;
  }
  if (action.step != composer::MentionStep::LookUp) co_return;
  std::weak_ptr<char> alive = _alive;
  _lookingUp = true;
  std::optional<int64_t> found;
  std::optional<std::string> failure;
  try {
    const BotInfo bot = co_await _state.findBot(name);
    found = bot.id;
  } catch (const ApiException& e) {
    failure = e.status == 404 ? trf("Không tìm thấy @{name}", {{"name", name}}) : e.error;
  } catch (const std::exception& e) {
    logError("chat", e);
  }
  if (alive.expired()) co_return;
  _lookingUp = false;
  if (found) _openChat(*found);
  if (failure) toast(_context, *failure);
}

}  // namespace plimo::chat
