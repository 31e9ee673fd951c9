// ChatsApi: the chat list with its sync position, history pages and the saved-messages summary.

#include "app/api/chats_api.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/chats_with_mark.h"
#include "app/records/difference.h"
#include "app/records/history_window.h"
#include "app/records/read_state.h"
#include "app/records/saved_info.h"
#include "app/records/sync_mark.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {
namespace {

// Shared by both chat list calls. Each entry is checked to be an object before it is parsed.
std::vector<ChatSummary> chatRows(const Json& answer) {
  return kit::reqList<ChatSummary>(answer, "chats", [](const Json& entry) {
    kit::expectObject(entry, "chat");
    return ChatSummary::fromJson(entry);
  });
}

// Reads the position leniently: {"epoch":"a","pts":7} gives a mark, while a missing half or a
// "sync" that is no object gives none. The chat list can therefore be used even when no position
// came with it.
std::optional<SyncMark> syncMarkOf(const Json& answer) {
  const Json& sync = kit::memberOrNull(answer, "sync");
  // Members are read before the shape of `sync` is tested, so this relies on `memberOrNull`
  // accepting a value that is not an object.
  std::optional<std::string> epoch = kit::asString(kit::memberOrNull(sync, "epoch"));
  std::optional<int64_t> pts = kit::asInt(kit::memberOrNull(sync, "pts"));
  if (!sync.is_object() || !epoch || !pts) return std::nullopt;
  return SyncMark{*epoch, *pts};
}

std::vector<ChatMessage> pageMessages(const Json& answer) {
  return kit::reqList<ChatMessage>(answer, "messages", [](const Json& entry) {
    kit::expectObject(entry, "message");
    return ChatMessage::fromJson(entry);
  });
}

// The profile of a history answer; the first rule that applies wins.
BotInfo historyBot(const Api& api, int64_t chatId, const Json& answer) {
  // A full person profile is the best source and is taken before the kind of chat is even
  // considered.
  const Json& person = kit::memberOrNull(answer, "person");
  if (person.is_object()) return BotInfo::fromPerson(person);
  if (api.isPerson(chatId) && kit::memberOrNull(answer, "bot").is_null()) {
    // Without a profile, the person's own messages still tell who it is.
    Json partial = Json::object();
    // The id and the partial mark are set before the scan, so a page without any message from this
    // person still gives a profile.
    partial["id"] = chatId;
    partial["partial"] = true;
    const Json& messages = kit::memberOrNull(answer, "messages");
    if (messages.is_array()) {
      for (const Json& entry : messages) {
        const Json& from = kit::memberOrNull(entry, "from");
        // Messages from others are skipped. A sender without a readable id is skipped too, because
        // an empty optional never equals `chatId`.
        if (!entry.is_object() || !from.is_object() || kit::asInt(kit::memberOrNull(from, "id")) != chatId) continue;
        // Only keys that are present are copied, so an absent name stays absent instead of
        // becoming null.
        for (const char* key : {"username", "name", "avatar"}) {
          if (const Json* value = kit::member(from, key)) partial[key] = *value;
        }
        // The first matching message decides alone; later ones are not merged in, even if they
        // hold a key it lacked.
        break;
      }
    }
    return BotInfo::fromPerson(partial);
  }
  const Json& saved = kit::memberOrNull(answer, "saved");
  const Json& group = kit::memberOrNull(answer, "group");
  // The remaining order is saved, then group, then bot. When both "saved" and "group" are set, the
  // saved chat wins; when neither is, "bot" is parsed whatever it holds.
  if (saved.is_null() && group.is_null()) return BotInfo::fromJson(kit::memberOrNull(answer, "bot"));
  if (saved.is_null()) return BotInfo::fromGroup(group);
  // The id is required here, while "home" may be missing.
  return BotInfo::saved(kit::reqInt(saved, "id"), kit::stringOr(saved, "home"));
}

}  // namespace

async::Task<std::vector<ChatSummary>> ChatsApi::chats(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = Query{{"caps", Api::caps()}};
  Json answer = co_await api._get("/api/v1/chats", std::move(options));
  co_return chatRows(answer);
}

// Sends the same request as `chats` but also keeps the sync position, which `difference` needs
// later.
async::Task<ChatsWithMark> ChatsApi::chatsWithMark(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = Query{{"caps", Api::caps()}};
  Json answer = co_await api._get("/api/v1/chats", std::move(options));
  ChatsWithMark result;
  result.mark = syncMarkOf(answer);
  result.chats = chatRows(answer);
  co_return result;
}

async::Task<HistoryPage> ChatsApi::history(Api& api, int64_t chatId, int64_t before) {
  std::string path = api.chatPath(chatId) + "/messages";
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  // `before` is sent even when it is 0, which asks for the newest page. The page size is fixed at
  // 50 here, unlike in `historyAround`.
  options.query = Query{{"before", std::to_string(before)}, {"limit", "50"}};
  Json answer = co_await api._get(std::move(path), std::move(options));
  HistoryPage page;
  // Profile, messages and read state all come from one answer, so they describe the same moment.
  // If one of them cannot be parsed, the whole page fails.
  page.profile = historyBot(api, chatId, answer);
  page.messages = pageMessages(answer);
  page.read = ReadState::fromJson(answer);
  co_return page;
}

async::Task<HistoryWindow> ChatsApi::historyAround(Api& api, int64_t chatId, int64_t messageId, int64_t limit) {
  std::string path = api.chatPath(chatId) + "/messages";
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = Query{{"around", std::to_string(messageId)}, {"limit", std::to_string(limit)}};
  Json answer = co_await api._get(std::move(path), std::move(options));
  HistoryWindow window;
  window.profile = historyBot(api, chatId, answer);
  window.messages = pageMessages(answer);
  window.read = ReadState::fromJson(answer);
  // A window can end on either side, so the answer says separately whether more messages exist in
  // each direction.
  window.hasOlder = kit::flag(answer, "has_older");
  window.hasNewer = kit::flag(answer, "has_newer");
  co_return window;
}

async::Task<SavedInfo> ChatsApi::savedInfo(Api& api) {
  Json answer = co_await api._get("/api/v1/saved");
  // Without a "chat" member, null is passed on and `SavedInfo` decides what it means.
  co_return SavedInfo::fromJson(kit::memberOrNull(answer, "chat"));
}

async::Task<Difference> ChatsApi::difference(Api& api, SyncMark mark) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  // Epoch and pts travel together as one position: a mark of "a" and 7 is sent as epoch=a, pts=7.
  options.query = Query{{"epoch", mark.epoch}, {"pts", std::to_string(mark.pts)}, {"caps", Api::caps()}};
  Json answer = co_await api._get("/api/v1/chats/difference", std::move(options));
  co_return Difference::fromJson(answer);
}

}  // namespace plimo
