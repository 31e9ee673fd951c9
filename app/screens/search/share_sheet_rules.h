#pragma once

// The rules of the share-link sheet that need no display: which album a picked file belongs to among
// the chat's loaded messages, the error text of a failed lookup or write, the expiry choice a link's
// expiry time stands for, the sheet's title, the alert banner's text, the password's validity and the
// address shortened in its middle to fit its box.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_file.h"
#include "app/records/chat_message.h"
#include "app/records/share_link.h"

namespace plimo {

struct AlbumResolution {
  std::optional<ChatMessage> message;  // none when ambiguous or not in an album
  int64_t count = 0;
  std::optional<int64_t> bytes;
};

// `loaded`: the chat's loaded messages; `given*`: what the opener knew.
AlbumResolution resolveAlbum(const std::vector<ChatMessage>& loaded, const ChatFile& file,
                             const std::optional<ChatMessage>& picked, int64_t givenCount,
                             std::optional<int64_t> givenBytes);

// The text of a failed lookup or write: the rate text for a 429, the table's text for a known code,
// else the generic text (also for anything that is not a server error, such as a malformed answer).
std::string shareErrorText(std::exception_ptr failure);
// The text of a share error code; none for a code the table does not know.
std::optional<std::string> shareCodeText(const std::string& code);

// 1, 7 or 30 days as the hours left until `expiresAt` fall; none without expiry.
std::optional<int64_t> expiryChoice(const std::optional<ShareTime>& expiresAt, ShareTime now);

// The alert banner's text; none without an alert.
std::optional<std::string> alertText(const ShareLink& link);

// "HH:MM" in local time, preceded by "DD/MM " with `date`.
std::string shareTimeText(ShareTime time, bool date);

// The number of files an album link names: its count, else the one its "Album · N tệp" title carries.
std::optional<int64_t> albumCountOf(const ShareLink& link);

// The password may be sent: 4 to 64 characters as the service counts them.
bool validSharePassword(const std::string& typed);

// The address as its box shows it at `width` px: whole when it fits, else its head, "…" and its tail.
std::string middleShortened(const std::string& url, int width);

}  // namespace plimo
