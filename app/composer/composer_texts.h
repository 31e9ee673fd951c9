#pragma once

// The composer's texts that follow from its state: the field's hint, and what a failed send says
// (with whether the reply target goes).

#include <string>
#include <string_view>

namespace plimo::composer {

inline constexpr int kWideHintWidth = 600;  // logical px from which the long hints show

enum class ChatKind { Bot, Group, Person, Saved };

struct HintFacts {
  bool editing = false;
  bool optionPicked = false;
  bool filesPending = false;
  // Bot for a chat whose profile is not known yet.
  ChatKind chat = ChatKind::Bot;
  int windowWidth = 0;
  bool enterSends = true;
};

std::string composerHint(const HintFacts& facts);

struct SendErrorText {
  std::string text;
  bool clearReply = false;  // the reply target is gone: the next send goes without it
};

// The text for a failed send with the server's error `code` and text. "reply_not_found" drops the
// reply target when the failed send carried the current one.
SendErrorText sendErrorText(std::string_view code, std::string_view errorText, bool isGroup,
                            bool targetIsCurrentReply);

}  // namespace plimo::composer
