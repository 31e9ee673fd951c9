#pragma once

// The mark-up of message text, parsed into blocks and styled runs that a view draws as plain text
// with attributes (never as toolkit markup): fenced code blocks, heading lines, inline code, bold,
// labelled and bare links, and, when the chat gives mention and command support, mentions and bot
// commands. Everything else (list and quote markers, tables, HTML) shows exactly as typed.
//
// Limits keep a hostile text cheap: at most 30 code blocks, and at most 1000 marks and heading lines
// per text (later marks show their characters as typed). A text whose marks cannot be matched within
// the regex bounds shows plainly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plimo::message_list {

inline constexpr int kMaxCodeBlocks = 30;
inline constexpr int kMaxMarks = 1000;

// A live piece of text: a tap acts on it at once, a right click opens its own two-item menu.
struct LiveSpan {
  enum class Kind { Link, Mention, Command };
  Kind kind = Kind::Link;
  // Link: the address that opens (never the shown form). Mention: the user name without "@".
  // Command: the text that is sent.
  std::string target;
  // What the menu's copy item copies: the address, "@" + name, or the command as typed.
  std::string copyText;
  // The text that identifies the span among rebuilds (its match, or the trimmed bare address).
  std::string keyText;
  // Links only: false when the confirm dialog must be answered first.
  bool opensAtOnce = true;
  // The paragraph holds a text-direction control (the question before opening says so).
  bool directing = false;
};

// A stretch of text in one style. `live` indexes Paragraph::live; runs of one link share it.
struct TextRun {
  std::string text;  // UTF-8, shown as is
  bool bold = false;
  int heading = 0;   // 1 to 6 on a heading line
  bool code = false; // inline code
  int live = -1;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct Paragraph {
  std::vector<TextRun> runs;
  std::vector<LiveSpan> live;
  bool directing = false;  // holds a text-direction control: every link asks, links are isolated

  // The shown text, all runs joined.
  std::string text() const;
};

struct CodeBlock {
  std::string language;  // the fence's info text, trimmed; may be empty
  std::string code;      // without trailing white space
};

using Block = std::variant<Paragraph, CodeBlock>;

// What the chat offers for "/" words: the text to send for a command word and the optional bot user
// name typed after it, or none when no bot of the chat knows the command.
using CommandLookup = std::function<std::optional<std::string>(const std::string& command,
                                                               const std::optional<std::string>& bot)>;

// Mention and command support; without it "@" and "/" words are plain text.
struct TokenSupport {
  CommandLookup commandFor;
};

// The blocks of a text, in order. Empty paragraphs (only line feeds) are left out.
std::vector<Block> parseRichText(std::string_view text, const TokenSupport* tokens = nullptr);

}  // namespace plimo::message_list
