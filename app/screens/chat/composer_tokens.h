#pragma once

// What the command, mention and link tokens in a chat's messages do: a command token is live only
// when a bot of the chat knows it and a tap sends it through the composer; a mention opens the chat
// it names (a known one, else the bot the server finds, else the public group it finds, through the
// group's preview); a link opens after the link rules. The screen hands each row's bubble to
// `decorate`.

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/controls/avatar_view.h"
#include "app/message_list/rich_text.h"
#include "app/screens/chat/composer/composer_view.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/state/app_state.h"

namespace plimo::chat {

class ComposerTokens {
 public:
  // Opens another chat from this screen (its placement decides how).
  using OpenChat = std::function<void(int64_t chatId)>;

  // `context` is the screen: notices and dialogs stand over it. All outlive the tokens, and the
  // avatar sources outlive a group preview the tokens show.
  ComposerTokens(AppState& state, int64_t chatId, ComposerView& composer, Gtk::Widget& context, OpenChat openChat,
                 AvatarSources avatars = {});
  ~ComposerTokens();

  // Gives the row's bubble its token support (bound to the row's first message) and tap action.
  void decorate(BubbleInput& input);
  void tapped(const message_list::LiveSpan& span);
  bool lookingUp() const { return _lookingUp; }

 private:
  async::Task<void> _openMention(std::string name);
  // The server look-up of a mentioned name: a bot, else a public group. The chat to open, or none.
  async::Task<std::optional<int64_t>> _lookUp(std::string name);

  AppState& _state;
  const int64_t _chat;
  ComposerView& _composer;
  Gtk::Widget& _context;
  OpenChat _openChat;
  AvatarSources _avatars;
  bool _lookingUp = false;
  // One per row's first message: a bubble keeps a pointer to its row's support.
  std::map<int64_t, std::unique_ptr<message_list::TokenSupport>> _support;
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

}  // namespace plimo::chat
