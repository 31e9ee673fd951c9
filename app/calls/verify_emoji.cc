/*
 * Turns the two certificate fingerprints of a call into four symbols that people can compare.
 * fingerprintOf walks an SDP line by line and normalises the first usable SHA-256 fingerprint;
 * verifyEmoji orders two such strings, hashes them together and looks up the leading digest bytes
 * in the table. Nothing here keeps state, so equal input gives equal symbols on both ends.
 */
#include "app/calls/verify_emoji.h"

#include <cctype>

#include "app/kit/sha256.h"

namespace plimo::calls {

namespace {

// Both ends of every call compare what this table gives: its entries and their order never change.
constexpr std::array<std::string_view, 256> kEmoji = {
    "🐀", "🐁", "🐂", "🐃", "🐄", "🐅", "🐆", "🐇",
    "🐈", "🐉", "🐊", "🐋", "🐌", "🐍", "🐎", "🐏",
    "🐐", "🐑", "🐒", "🐓", "🐔", "🐕", "🐖", "🐗",
    "🐘", "🐙", "🐚", "🐛", "🐜", "🐝", "🐞", "🐟",
    "🐠", "🐡", "🐢", "🐣", "🐤", "🐥", "🐦", "🐧",
    "🐨", "🐩", "🐪", "🐫", "🐬", "🐭", "🐮", "🐯",
    "🐰", "🐱", "🐲", "🐳", "🐴", "🐵", "🐶", "🐷",
    "🐸", "🐹", "🐺", "🐻", "🐼", "🐽", "🐾", "🌰",
    "🌱", "🌲", "🌳", "🌴", "🌵", "🌶", "🌷", "🌸",
    "🌹", "🌺", "🌻", "🌼", "🌽", "🌾", "🌿", "🍀",
    "🍁", "🍂", "🍃", "🍄", "🍅", "🍆", "🍇", "🍈",
    "🍉", "🍊", "🍋", "🍌", "🍍", "🍎", "🍏", "🍐",
    "🍑", "🍒", "🍓", "🍔", "🍕", "🍖", "🍗", "🍘",
    "🍙", "🍚", "🍛", "🍜", "🍝", "🍞", "🍟", "🍠",
    "🍡", "🍢", "🍣", "🍤", "🍥", "🍦", "🍧", "🍨",
    "🍩", "🍪", "🍫", "🍬", "🍭", "🍮", "🍯", "🍰",
    "🍱", "🍲", "🍳", "🍴", "🍵", "🍶", "🍷", "🍸",
    "🍹", "🍺", "🍻", "🍼", "🍽", "🍾", "🍿", "🎀",
    "🎁", "🎂", "🎃", "🎄", "🎅", "🎆", "🎇", "🎈",
    "🎉", "🎊", "🎋", "🎌", "🎍", "🎎", "🎏", "🎐",
    "🎑", "🎒", "🎓", "🎠", "🎡", "🎢", "🎣", "🎤",
    "🎥", "🎦", "🎧", "🎨", "🎩", "🎪", "🎫", "🎬",
    "🎭", "🎮", "🎯", "🎰", "🎱", "🎲", "🎳", "🎴",
    "🎵", "🎶", "🎷", "🎸", "🎹", "🎺", "🎻", "🎼",
    "🎽", "🎾", "🎿", "🏀", "🏁", "🏂", "🏃", "🏄",
    "🏅", "🏆", "🏇", "🏈", "🏉", "🏊", "🚀", "🚁",
    "🚂", "🚃", "🚄", "🚅", "🚆", "🚇", "🚈", "🚉",
    "🚊", "🚋", "🚌", "🚍", "🚎", "🚏", "🚐", "🚑",
    "🚒", "🚓", "🚔", "🚕", "🚖", "🚗", "🚘", "🚙",
    "🚚", "🚛", "🚜", "🚝", "🚞", "🚟", "🚠", "🚡",
    "🚢", "🚣", "🚤", "🚥", "🚦", "🚧", "🚨", "🚩",
    "🚪", "🚫", "🚬", "🚭", "🚮", "🚯", "🚰", "🚱",
};

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Only `text` is lowered, so `prefix` must already be lower case or it can never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Upper-casing matters because the text itself is hashed: "ab:0f" and "AB:0F" would otherwise give
// different emoji. For example, "a=fingerprint:SHA-256 ab:0f" gives "AB:0F", and one character
// other than a hex digit or colon rejects the line.
std::optional<std::string> fingerprintOfLine(std::string_view line) {
  constexpr std::string_view kPrefix = "a=fingerprint:sha-256 ";
  if (!startsWithNoCase(line, kPrefix)) return std::nullopt;
  // Lines are split at '\n' alone, so a CRLF ending leaves a '\r' here that would fail the hex
  // check below.
  std::string_view hex = trimEnd(line.substr(kPrefix.size()));
  if (hex.empty()) return std::nullopt;
  std::string upper;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return std::nullopt;
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return upper;
}

}  // namespace

// Needs no bounds check: a uint8_t reaches at most 255, the last of the 256 entries. Index 0 gives
// 🐀 and 63 gives 🌰.
std::string_view verifySymbol(uint8_t index) { return kEmoji[index]; }

std::optional<std::string> fingerprintOf(std::string_view sdp) {
  size_t start = 0;
  // Equality is allowed so that a text ending in '\n' yields one last empty line, where find
  // returns npos and the loop ends.
  while (start <= sdp.size()) {
    size_t end = sdp.find('\n', start);
    std::string_view line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A malformed fingerprint line gives none and the search moves on to the next line.
    if (auto found = fingerprintOfLine(line)) return found;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::array<std::string, 4> verifyEmoji(std::string_view first, std::string_view second) {
  // The smaller string goes first, so ("B", "A") and ("A", "B") both hash "AB", whichever side
  // made the offer.
  std::string joined = second < first ? std::string(second) + std::string(first) : std::string(first) + std::string(second);
  kit::Sha256Digest digest = kit::sha256(joined);
  // Each symbol depends on one digest byte alone, so the same emoji may appear twice.
  return {std::string(verifySymbol(digest[0])), std::string(verifySymbol(digest[1])),
          std::string(verifySymbol(digest[2])), std::string(verifySymbol(digest[3]))};
}

}  // namespace plimo::calls
