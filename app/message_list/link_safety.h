#pragma once

// When a link opens at once and when the reader is asked first. An address can mislead: hidden
// characters inside it, text-direction controls around it, or a label that names another address.
// Such links open only after the confirm dialog, which shows the address with its hidden characters
// spelled out and says why it asks. Bot button addresses go through the same dialog and open only
// when they are web addresses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace plimo::message_list {

// The address with every hidden character percent-encoded (each UTF-8 byte as "%" and two upper-case
// hexadecimal digits).
std::string shownAddress(std::string_view url);

// True when the address holds a character that hides or disguises what it says.
bool hasHiddenCharacter(const icu::UnicodeString& text);
// The Arabic letter mark, the left-to-right and right-to-left marks, embeddings, overrides, isolates.
bool isDirectionControl(UChar32 c);
// True when the text holds a text-direction control.
bool hasDirectionControl(const icu::UnicodeString& text);

// A labelled link opens at once only when its paragraph has no direction control, the address has no
// hidden character, and the label names the address itself (both trimmed, without one leading
// "http://" or "https://" and one trailing "/").
bool labelledLinkOpensAtOnce(const icu::UnicodeString& shownLabel, const icu::UnicodeString& address,
                             bool directing);
// A bare address opens at once unless its paragraph has a direction control or it has a hidden
// character.
bool bareLinkOpensAtOnce(const icu::UnicodeString& address, bool directing);

// The confirm dialog before a link opens. `url` is what opens on confirmation, never the shown form.
struct OpenLinkQuestion {
  std::string title;    // "Mở liên kết này?"
  std::string body;     // the shown address, then the warnings after a blank line; else the url
  std::string confirm;  // "Mở"
  std::vector<std::string> warnings;
  std::string url;
};
OpenLinkQuestion openLinkQuestion(std::string_view url, bool directing);

// A bot button's address: asked through the same dialog as a link whose label is not its address,
// and only when it is an http or https address; none (the button opens nothing) otherwise.
std::optional<OpenLinkQuestion> buttonLinkQuestion(std::string_view url);

}  // namespace plimo::message_list
