/*
 * Builds suggestion rows from the composer text, moves the highlight among them and works out what
 * a chosen row does. A text starting with a slash goes to the commands and any other to the
 * mentions, never to both. Each row carries its command or its token, which completeHint and
 * runHint later use to tell the two kinds apart.
 */
#include "app/composer/composer_suggestions.h"

#include <algorithm>

#include "app/kit/text.h"

namespace plimo::composer {

namespace {

bool isBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<Hint> commandHints(std::string_view text, const SuggestionSource& source) {
  const std::string typed = kit::toLower(text);
  std::vector<Hint> hints;
  for (const CommandFacts& command : source.commands) {
    const std::string label = "/" + command.command;
    if (!startsWith(label, typed)) continue;
    hints.push_back(Hint{.label = label, .detail = command.description, .command = command.command});
  }
  return hints;
}

std::vector<Hint> mentionHints(std::string_view text, const SuggestionSource& source) {
  if (!source.isGroup) return {};
  // The last piece after a split at every single break: a text ending in a break has an empty one.
  std::size_t start = text.size();
  while (start > 0 && !isBreak(text[start - 1])) --start;
  const std::string_view token = text.substr(start);
  // A lone "@" passes with an empty query and so lists every member; "a@b" and "@a@b" give
  // nothing.
  if (token.empty() || token.front() != '@' || token.find('@', 1) != std::string_view::npos) return {};
  const std::string query = kit::toLower(token.substr(1));
  std::vector<Hint> hints;
  for (const MemberFacts& member : source.members) {
    if (!startsWith(kit::toLower(member.username), query) && !startsWith(kit::toLower(member.name), query)) continue;
    hints.push_back(Hint{.label = "@" + member.username,
                         .detail = member.isBot ? member.name + " · bot" : member.name,
                         .token = std::string(token),
                         .username = member.username});
  }
  return hints;
}

}  // namespace

std::vector<Hint> suggestionsFor(std::string_view text, const SuggestionSource& source) {
  if (startsWith(text, "/")) {
    // A slash token never yields mentions, even when no command matches.
    if (text.find(' ') != std::string_view::npos || text.find('\n') != std::string_view::npos) return {};
    return commandHints(text, source);
  }
  return mentionHints(text, source);
}

// The zero test comes first because count - 1 would wrap round to a huge number.
std::size_t clampedPick(std::size_t pick, std::size_t count) { return count == 0 ? 0 : std::min(pick, count - 1); }

std::size_t movePick(std::size_t pick, int step, std::size_t count) {
  if (count == 0) return pick;
  const auto n = static_cast<long long>(count);
  // Signed arithmetic lets a step up from the first row go below zero: with 3 rows, 0 - 1 leaves
  // -1, and adding 3 gives row 2. A stale index 7 is first clamped to 2, so a step down leads to
  // row 0.
  const long long moved = (static_cast<long long>(clampedPick(pick, count)) + step) % n;
  return static_cast<std::size_t>(moved < 0 ? moved + n : moved);
}

ComposerValue completeHint(std::string_view text, const Hint& hint) {
  if (hint.command) return ComposerValue::caretAtEnd("/" + *hint.command + " ");
  std::string kept(text);
  // "hi @la" with token "@la" is cut to "hi " and becomes "hi @lan " for the username "lan". If
  // the text no longer ends with the token, nothing is cut and the mention is appended.
  if (!hint.token.empty() && kept.ends_with(hint.token)) kept.resize(kept.size() - hint.token.size());
  return ComposerValue::caretAtEnd(kept + "@" + hint.username + " ");
}

// Exactly one of the two fields is set, so the caller can tell sending from completing.
HintRun runHint(std::string_view text, const Hint& hint) {
  if (hint.command) return HintRun{.send = "/" + *hint.command};
  return HintRun{.complete = completeHint(text, hint)};
}

}  // namespace plimo::composer
