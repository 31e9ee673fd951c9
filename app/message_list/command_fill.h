#pragma once

// What the composer holds after a bot command was picked (from the bot's introduction card or a
// command list): the command, then what the user had typed, without a command the text already
// started with. Positions count UTF-16 code units, as the composer's do.

#include <cstddef>
#include <string>
#include <string_view>

namespace plimo::message_list {

struct CommandFill {
  std::string text;
  size_t caret = 0;  // UTF-16 code units from the start: the end of `text`
  friend bool operator==(const CommandFill&, const CommandFill&) = default;
};

// `command` is the picked command's text ("/help "). A leading "/name" or "/name@bot" (name letters,
// digits and "_", at most 64 of each) that ends the text or is followed by a blank is dropped; any
// other text is kept whole after the command, without its leading blanks.
CommandFill fillCommand(std::string_view text, std::string_view command);

}  // namespace plimo::message_list
