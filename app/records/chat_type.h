#pragma once

// The text sizes that every chat view shares.

namespace plimo {

struct ChatType {
  double bodySize = 15;         // message text
  double bodyLineHeight = 1.42;  // line height factor of message text
  double metaSize = 11;         // a bubble's meta line; the forward header uses this plus 1
  double senderNameSize = 13;   // sender name in group bubbles
  double codeSize = 13.5;       // code blocks
  double composerSize = 16;     // the composer's text field
  double listTitleSize = 16;    // chat-list and search-hit titles; the chat-list subtitle is 2 less
  double listPreviewSize = 14;  // search-hit snippets
  double listDateSize = 12;     // chat-list and search-hit dates
  double listAvatarSize = 44;   // avatar diameter in chat-list and search-hit rows
  double noteSize = 12;         // the note at the edge of the message history

  static constexpr ChatType of() { return ChatType{}; }
};

}  // namespace plimo
