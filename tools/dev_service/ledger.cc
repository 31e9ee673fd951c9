/*
 * Keeps one vector of entries per chat, stored in the model's per-type storage, and treats a send
 * as a repeat when sender and client id both match. A file takes the same path as a text and has
 * its name and album filled in afterwards, so both share one order and one duplicate rule. The
 * JSON joins the entries with the chat's members as the model has them at that moment.
 */
#include "tools/dev_service/ledger.h"

#include <algorithm>

#include "tools/dev_service/model.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {

Ledger& ledgerOf(Services& services) { return services.model.extra<Ledger>(); }

void Ledger::record(int64_t chat, int64_t sender, const std::string& clientId, const std::string& text,
                    int64_t message) {
  std::vector<LedgerEntry>& entries = _chats[chat];
  auto known = std::find_if(entries.begin(), entries.end(), [&](const LedgerEntry& e) {
    return e.sender == sender && e.clientId == clientId;
  });
  if (known != entries.end()) {
    ++known->repeats;
    return;
  }
  entries.push_back(LedgerEntry{clientId, text, sender, message, "", "", 0});
}

void Ledger::recordFile(int64_t chat, int64_t sender, const std::string& clientId, const Json& message) {
  const size_t before = _chats[chat].size();
  record(chat, sender, clientId, message.value("text", ""), message.value("id", int64_t(0)));
  std::vector<LedgerEntry>& entries = _chats[chat];
  // An unchanged size means only a repeat count went up. The last entry may then belong to a
  // different send, so its file and album must stay as they are.
  if (entries.size() == before) return;
  const Json& file = message.contains("file") ? message["file"] : Json();
  entries.back().file = file.is_object() ? file.value("name", "") : "";
  entries.back().album = message.value("album", "");
}

Json Ledger::toJson(Services& services) const {
  Json chats = Json::array();
  for (const auto& [chat, entries] : _chats) {
    Json members = Json::array();
    // A chat the model does not know is still listed, with an empty member list.
    if (const Chat* found = services.model.chat(chat)) {
      for (int64_t member : found->members) members.push_back(member);
    }
    Json list = Json::array();
    for (const LedgerEntry& e : entries) {
      list.push_back(Json{{"client_id", e.clientId}, {"text", e.text}, {"from", e.sender},
                          {"message", e.message}, {"repeats", e.repeats}});
      if (!e.file.empty()) {
        list.back()["file"] = e.file;
        list.back()["album"] = e.album;
      }
    }
    chats.push_back(Json{{"chat", chat}, {"members", members}, {"entries", list}});
  }
  return Json{{"chats", chats}};
}

}  // namespace plimo::dev
