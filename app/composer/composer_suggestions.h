#pragma once

// Command and mention suggestions of the composer: which rows the text gives, how the highlighted
// row moves, and what completing or running a row does to the composer. The rows carry what they
// stand for rather than callbacks, so the widget decides how to run them and the rules stay
// testable without a display.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/composer/composer_value.h"

namespace plimo::composer {

struct CommandFacts {
  std::string command;
  std::string description;
};

struct MemberFacts {
  std::string username;
  std::string name;
  bool isBot = false;
};

// What the open chat offers: its bot commands (empty for the saved-messages chat or an unknown
// profile) and, in a group, its members in the group's order.
struct SuggestionSource {
  std::vector<CommandFacts> commands;
  bool isGroup = false;
  std::vector<MemberFacts> members;
};

struct Hint {
  std::string label;   // "/" + command, or "@" + username
  std::string detail;  // the command's description, or the member's name (" · bot" for bots)
  // Set for command rows: the command, run at once. Mention rows only complete.
  std::optional<std::string> command;
  // Set for mention rows: the token being completed and the member's username.
  std::string token;
  std::string username;

  bool runs() const { return command.has_value(); }
  bool operator==(const Hint&) const = default;
};

std::vector<Hint> suggestionsFor(std::string_view text, const SuggestionSource& source);

// The highlight after an arrow: the current index clamped to the rows, plus the step, wrapping both
// ways. With no rows the index is left as it is.
std::size_t movePick(std::size_t pick, int step, std::size_t count);

// The index actually highlighted: `pick` clamped to the rows (0 with none).
std::size_t clampedPick(std::size_t pick, std::size_t count);

// The composer after a row is completed: a command becomes "/command " with the caret at the end;
// a mention replaces the trailing token with "@username ".
ComposerValue completeHint(std::string_view text, const Hint& hint);

// What running the highlighted row does: a command row sends "/command" (the caller clears the
// composer unless a send is running); a mention row completes.
struct HintRun {
  std::optional<std::string> send;        // the text to send
  std::optional<ComposerValue> complete;  // the composer's new content
};
HintRun runHint(std::string_view text, const Hint& hint);

}  // namespace plimo::composer
