#pragma once

// The reply card's leading view: nothing for a message without a file, else an icon by the file's
// kind, and for a photo or a video whose content is not held back from a stranger its thumbnail,
// fetched from the server that homes the chat (the picture icon stands while it loads and when it
// fails).

#include <cstdint>
#include <string>

#include "app/records/reply_ref.h"
#include "app/screens/chat/composer/composer_card.h"
#include "app/state/app_state.h"

namespace plimo::chat {

struct ReplyLeading {
  std::string icon;  // a glyph of the icon font; "" for none
  ComposerCardPicture picture;
};

// `state` outlives the picture's loader.
ReplyLeading replyLeading(AppState& state, int64_t chat, const ReplyRef& ref);

}  // namespace plimo::chat
