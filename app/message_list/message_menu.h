#pragma once

// The entries of a message row's context menu, in their fixed order, each shown only when it applies
// to the row; and when an open menu must close by itself because its messages went away.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_gone.h"
#include "app/records/chat_message.h"
#include "app/records/delete_outcome.h"

namespace plimo::message_list {

// What the row offers, worked out by the row from its messages, its callbacks and the chat.
struct MenuFacts {
  bool canSelect = false;      // a select callback is given
  bool canReply = false;
  bool own = false;            // the row's first message is the user's
  bool anyPending = false;     // a message of the row is a staged local copy
  bool groupChat = false;
  bool personChat = false;
  bool savedChat = false;
  bool seenByOffered = false;  // the chat qualifies for the seen-by sheet
  int liveFiles = 0;           // files of messages that are not pending and not gone
  bool liveFileWithId = false;
  bool inAlbum = false;
  bool shareLinksOn = false;
  bool shareBanned = false;    // the account may not make share links
  bool canSpeak = false;
  bool canSaveToSaved = false;  // a save callback is given
  bool hasCopyText = false;
  bool oneVoice = false;        // the row is one voice message
  bool transcriptReady = false;  // ... with a finished, non-blank transcript
  bool canPin = false;
  bool pinned = false;
  bool canRemember = false;  // a remember callback is given
  bool remembered = false;
  bool canEdit = false;      // an edit callback is given
  int messages = 1;
  bool canDelete = false;
};

struct MenuEntry {
  std::string value;  // what the menu answers when chosen
  std::string label;
  std::string key;    // the entry's widget key
  bool danger = false;
  bool enabled = true;
  std::optional<bool> checked;  // a check entry

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

std::vector<MenuEntry> menuEntries(const MenuFacts& facts);

// What "Sao chép" copies of a row: the non-empty texts of its messages joined with a line break (a
// segmented row copies its whole message).
std::string rowCopyText(const std::vector<ChatMessage>& row);

// An open menu over `rowIds` of `chat` closes, and nothing it offered runs, when its chat goes or
// one of its messages is deleted (by id, or at or below a deletion's up-to id).
bool menuClosesOn(int64_t chat, const std::vector<int64_t>& rowIds, const DeletedMessages& deleted);
bool menuClosesOn(int64_t chat, const ChatGone& gone);

}  // namespace plimo::message_list
