// Chat folders: one versioned list per account. Every write names the version the client holds; a
// stale version is refused with 409 "folders_changed" whose body also carries the current list, and
// every accepted change raises the version and goes to the account's sockets as a "folders" frame.
#include <algorithm>
#include <map>
#include <vector>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Keeps folder lists in the model's FoldersState, keyed by account id, and serves reads and writes
// of them. A write goes through guarded: begin identifies the caller and compares versions, then
// the handler's lambda changes the list through Write::state and ends in committed. committed
// raises the version, records the frame and builds the answer, so a lambda must finish its changes
// before calling it. seedFolder fills the same state without a request.
constexpr size_t kMaxFolders = 20;
// Compared with std::string::size, so it counts bytes: 32 characters of three UTF-8 bytes each
// fill it exactly.
constexpr size_t kMaxTitleBytes = 96;

struct Folder {
  int64_t id = 0;
  std::string title;
  std::string emoji;
  std::vector<int64_t> chats;
};

// A new account starts at version 0, which is what its first write must name. nextId just grows,
// so the id of a removed folder isn't given out again.
struct AccountFolders {
  int64_t version = 0;
  int64_t nextId = 1;
  std::vector<Folder> folders;
};

struct FoldersState {
  std::map<int64_t, AccountFolders> accounts;
};

Json snapshot(const AccountFolders& state) {
  Json folders = Json::array();
  for (const Folder& folder : state.folders) {
    folders.push_back(Json{{"id", folder.id}, {"title", folder.title}, {"emoji", folder.emoji}, {"chats", folder.chats}});
  }
  return Json{{"version", state.version}, {"folders", folders}};
}

// A write named another version than the held one.
struct StaleVersion {
  // Points into the accounts map. std::map keeps its elements in place, so the pointer still holds
  // when guarded catches this and reads the current list.
  const AccountFolders* state;
};

struct Write {
  Caller caller;
  AccountFolders* state = nullptr;
  Json body;
};

// The caller's folders after the version check of a write.
Write begin(Services& s, Request& request, bool versionInQuery = false) {
  Write w;
  w.caller = s.auth.require(request);
  // operator[] creates the entry on first use, so an account without folders needs no special
  // case: it has version 0 and an empty list.
  w.state = &s.model.extra<FoldersState>().accounts[w.caller.accountId];
  int64_t version = 0;
  if (versionInQuery) {
    auto found = request.query.find("version");
    // A query value is text, so a missing one and one that is no integer both end as an empty
    // optional and get the same 400.
    std::optional<int64_t> parsed = found == request.query.end() ? std::nullopt : parseInt64(found->second);
    if (!parsed) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    version = *parsed;
  } else {
    w.body = request.jsonObject();
    version = requireInt(w.body, "version");
  }
  // Thrown before the handler's lambda runs, so a stale write changes nothing.
  if (version != w.state->version) throw StaleVersion{w.state};
  return w;
}

std::vector<int64_t> chatList(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_array()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  std::vector<int64_t> ids;
  for (const Json& id : *found) {
    if (!id.is_number_integer()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    int64_t value = id.get<int64_t>();
    // Repeats are dropped and the first place is kept: [4, 2, 4] becomes [4, 2].
    if (std::find(ids.begin(), ids.end(), value) == ids.end()) ids.push_back(value);
  }
  return ids;
}

std::string titleOf(const Json& body) {
  std::string title = requireText(body, "title");
  if (title.empty() || title.size() > kMaxTitleBytes) {
    throw HttpError(400, "Tên thư mục cần từ 1 đến 32 ký tự.", "bad_title");
  }
  return title;
}

Folder& folderOf(AccountFolders& state, const Request& request) {
  int64_t id = request.intParam("folder");
  for (Folder& folder : state.folders) {
    if (folder.id == id) return folder;
  }
  throw HttpError(404, "Không tìm thấy thư mục.", "folder_not_found");
}

Reply committed(Services& s, const Write& w, Json extra = Json::object()) {
  // Raised before the snapshot, so the answer and the frame both carry the version the client must
  // name in its next write.
  ++w.state->version;
  Json answer = snapshot(*w.state);
  // Copied before the extra members are added, so "created_id" reaches the device that asked but
  // not the frame sent to the account's sockets.
  Json frame = answer;
  frame["type"] = "folders";
  s.model.recordEvent(w.caller.accountId, frame);
  for (auto& [key, value] : extra.items()) answer[key] = value;
  return Reply::ok(answer);
}

// Runs a write, turning a stale version into the 409 answer with the current list.
template <class Fn>
Reply guarded(Services& s, Request& request, bool versionInQuery, Fn fn) {
  try {
    // An HttpError from begin or the lambda passes through; just the version conflict is turned
    // into an answer here.
    return fn(begin(s, request, versionInQuery));
  } catch (const StaleVersion& stale) {
    // The answer carries the current list so the client can retry on top of it.
    Json answer = snapshot(*stale.state);
    answer["error"] = "Thư mục đã thay đổi trên thiết bị khác.";
    answer["code"] = "folders_changed";
    return Reply::json(409, answer);
  }
}

Reply list(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  return Reply::ok(snapshot(s.model.extra<FoldersState>().accounts[caller.accountId]));
}

Reply create(Services& s, Request& request) {
  return guarded(s, request, false, [&](Write w) {
    if (w.state->folders.size() >= kMaxFolders) throw HttpError(400, "Đã đủ số thư mục cho phép.", "too_many_folders");
    Folder folder;
    folder.id = w.state->nextId++;
    folder.title = titleOf(w.body);
    folder.emoji = optionalText(w.body, "emoji").value_or("");
    folder.chats = chatList(w.body, "chats");
    int64_t id = folder.id;
    w.state->folders.push_back(std::move(folder));
    return committed(s, w, Json{{"created_id", id}});
  });
}

Reply update(Services& s, Request& request) {
  return guarded(s, request, false, [&](Write w) {
    Folder& folder = folderOf(*w.state, request);
    folder.title = titleOf(w.body);
    folder.emoji = optionalText(w.body, "emoji").value_or("");
    folder.chats = chatList(w.body, "chats");
    return committed(s, w);
  });
}

Reply remove(Services& s, Request& request) {
  return guarded(s, request, true, [&](Write w) {
    Folder& folder = folderOf(*w.state, request);
    // Copied out first because erase_if moves elements within the vector, and the reference could
    // then name another folder.
    int64_t id = folder.id;
    std::erase_if(w.state->folders, [id](const Folder& f) { return f.id == id; });
    return committed(s, w);
  });
}

Reply order(Services& s, Request& request) {
  return guarded(s, request, false, [&](Write w) {
    std::vector<int64_t> ids = chatList(w.body, "ids");
    std::vector<Folder> ordered;
    for (int64_t id : ids) {
      auto found = std::find_if(w.state->folders.begin(), w.state->folders.end(),
                                [id](const Folder& f) { return f.id == id; });
      if (found != w.state->folders.end()) ordered.push_back(*found);
    }
    // Folders the request didn't mention keep their relative order at the end, so an incomplete
    // list can't lose one. With folders 1, 2, 3 and ids [3, 9, 1] the result is 3, 1, 2: the
    // unknown 9 is skipped.
    for (const Folder& folder : w.state->folders) {
      if (std::find(ids.begin(), ids.end(), folder.id) == ids.end()) ordered.push_back(folder);
    }
    w.state->folders = std::move(ordered);
    return committed(s, w);
  });
}

Reply setChat(Services& s, Request& request) {
  return guarded(s, request, false, [&](Write w) {
    Folder& folder = folderOf(*w.state, request);
    int64_t chat = request.intParam("chat");
    auto member = w.body.find("member");
    if (member == w.body.end() || !member->is_boolean()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    // Erasing first keeps a chat from being listed twice. Adding one that is already there moves
    // it to the end: 5 into [5, 7] gives [7, 5].
    std::erase(folder.chats, chat);
    if (member->get<bool>()) folder.chats.push_back(chat);
    return committed(s, w);
  });
}

}  // namespace

void seedFolder(Model& model, int64_t account, std::string title, std::string emoji, std::vector<int64_t> chats) {
  AccountFolders& state = model.extra<FoldersState>().accounts[account];
  state.folders.push_back(Folder{state.nextId++, std::move(title), std::move(emoji), std::move(chats)});
  // Each seeded folder raises the version by one but records no frame, so after two seeds on a new
  // account a client's first write must name version 2.
  ++state.version;
}

void addFolderRoutes(Router& router, Services& services) {
  Services* s = &services;
  router.add("GET", "/api/v1/folders", [s](Request& r) { return list(*s, r); });
  router.add("POST", "/api/v1/folders", [s](Request& r) { return create(*s, r); });
  // Before "/api/v1/folders/{folder}": the first matching route answers.
  router.add("PUT", "/api/v1/folders/order", [s](Request& r) { return order(*s, r); });
  router.add("PUT", "/api/v1/folders/{folder}", [s](Request& r) { return update(*s, r); });
  router.add("DELETE", "/api/v1/folders/{folder}", [s](Request& r) { return remove(*s, r); });
  router.add("PUT", "/api/v1/folders/{folder}/chats/{chat}", [s](Request& r) { return setChat(*s, r); });
}

}  // namespace plimo::dev
