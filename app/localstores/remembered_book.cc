/*
 * Keeps lists of sign-in accounts, grouped by server origin, as one JSON object under a single
 * store key. Each change is a function on the account list of one origin; it is queued on the
 * store, where it rereads the object, edits that list and writes the whole object back. Because
 * all origins share the key, changes must run one after another, or a later write would undo an
 * earlier one. Loading waits for the same queue and only reads.
 */
#include "app/localstores/remembered_book.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/kit/url.h"

namespace plimo {

// ---- RememberedAccount ----------------------------------------------------------------------------

std::optional<RememberedAccount> RememberedAccount::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* id = kit::member(value, "userId");
  const Json* name = kit::member(value, "username");
  std::optional<int64_t> userId = id ? kit::asInt(*id) : std::nullopt;
  std::optional<std::string> username = name ? kit::asString(*name) : std::nullopt;
  // The id and the name are required, because the id is what entries are matched by and title
  // falls back to the name.
  if (!userId || *userId <= 0 || !username || username->empty()) return std::nullopt;
  RememberedAccount account;
  account.userId = *userId;
  account.username = std::move(*username);
  account.displayName = kit::stringOr(value, "displayName");
  account.avatarKey = kit::stringOr(value, "avatarKey");
  account.quickKeyId = kit::stringOr(value, "quickKeyId");
  account.lastUsedAt = kit::numberOr(value, "lastUsedAt", 0);
  return account;
}

Json RememberedAccount::toJson() const {
  Json out = Json::object();
  out["userId"] = userId;
  out["username"] = username;
  out["displayName"] = displayName;
  out["avatarKey"] = avatarKey;
  out["quickKeyId"] = quickKeyId;
  out["lastUsedAt"] = lastUsedAt;
  return out;
}

// An absent argument keeps the old value, while an empty string replaces it; that is how a quick
// key can be blanked.
RememberedAccount RememberedAccount::copyWith(std::optional<std::string> newUsername,
                                              std::optional<std::string> newDisplayName,
                                              std::optional<std::string> newAvatarKey,
                                              std::optional<std::string> newQuickKeyId) const {
  RememberedAccount copy = *this;
  if (newUsername) copy.username = std::move(*newUsername);
  if (newDisplayName) copy.displayName = std::move(*newDisplayName);
  if (newAvatarKey) copy.avatarKey = std::move(*newAvatarKey);
  if (newQuickKeyId) copy.quickKeyId = std::move(*newQuickKeyId);
  return copy;
}

std::string RememberedAccount::title() const { return kit::isBlank(displayName) ? username : displayName; }

// Since toJson writes all six fields, two accounts that differ only in lastUsedAt are not equal.
bool operator==(const RememberedAccount& a, const RememberedAccount& b) {
  return kit::dumpJson(a.toJson()) == kit::dumpJson(b.toJson());
}

// Hashes the same text that operator== compares, so equal accounts have equal hashes. A field
// added to toJson enters both.
size_t RememberedAccount::hash() const { return std::hash<std::string>()(kit::dumpJson(toJson())); }

// ---- RememberedBook -------------------------------------------------------------------------------

namespace {

// The whole key as an object of origins; anything unreadable is an empty object.
async::Task<Json> readAll(LocalStore* store) {
  // An exception from the read is not caught here: it leaves applyChange before its write, and
  // load turns it into an empty list.
  std::optional<std::string> text = co_await store->read(std::string(RememberedBook::kKey));
  if (!text || text->empty()) co_return Json::object();
  std::optional<Json> parsed = kit::parseJson(*text);
  if (!parsed || !parsed->is_object()) co_return Json::object();
  co_return std::move(*parsed);
}

void sortNewestFirst(std::vector<RememberedAccount>& accounts) {
  // The sort is stable, so accounts with the same lastUsedAt stay in the order they had.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.lastUsedAt > b.lastUsedAt; });
}

std::vector<RememberedAccount> parseOrigin(const Json* value) {
  std::vector<RememberedAccount> accounts;
  if (value == nullptr || !value->is_array()) return accounts;
  std::set<int64_t> seen;
  for (const Json& entry : *value) {
    std::optional<RememberedAccount> account = RememberedAccount::fromJson(entry);
    // For a repeated userId the first valid entry in stored order wins, whichever has the later
    // lastUsedAt, because this runs before the sort.
    if (!account || !seen.insert(account->userId).second) continue;
    accounts.push_back(std::move(*account));
  }
  sortNewestFirst(accounts);
  return accounts;
}

// Runs as one queued step. The parameters are by value, so the coroutine frame owns them across
// both awaits.
async::Task<void> applyChange(LocalStore* store, std::string origin,
                              std::function<void(std::vector<RememberedAccount>&)> transform) {
  Json all = co_await readAll(store);
  // Only this origin's list is decoded; the lists of other origins go back as they were read.
  std::vector<RememberedAccount> accounts = parseOrigin(kit::member(all, origin));
  transform(accounts);
  sortNewestFirst(accounts);
  // Must follow the sort, so that what is cut off is the account with the smallest lastUsedAt.
  if (accounts.size() > RememberedBook::kMaxPerOrigin) accounts.resize(RememberedBook::kMaxPerOrigin);
  if (accounts.empty()) {
    // An origin without accounts loses its member instead of keeping an empty array.
    all.erase(origin);
  } else {
    Json list = Json::array();
    for (const RememberedAccount& account : accounts) list.push_back(account.toJson());
    all[origin] = std::move(list);
  }
  // Built before the co_await: g++ 12 destroys a conditional's temporary in a co_await expression twice.
  std::string text;
  // When no origin is left the text stays empty, which readAll takes as an empty object.
  if (!all.empty()) text = kit::dumpJson(all);
  co_await store->write(std::string(RememberedBook::kKey), std::move(text));
}

}  // namespace

RememberedBook::RememberedBook(LocalStore& store, std::string origin) : _store(&store), _origin(std::move(origin)) {}

std::string RememberedBook::originOf(std::string_view baseUrl) {
  std::optional<kit::Origin> origin = kit::parseOrigin(baseUrl);
  return origin ? origin->toString() : std::string(baseUrl);
}

async::Task<std::vector<RememberedAccount>> RememberedBook::load() {
  LocalStore* store = _store;
  std::string origin = _origin;
  try {
    // The queue belongs to the store and not to this book, so changes queued there by another book
    // on the same store are waited for too.
    co_await store->changes().idle();
    Json all = co_await readAll(store);
    co_return parseOrigin(kit::member(all, origin));
  } catch (const std::exception& e) {
    logError("remembered accounts", e);
  }
  co_return std::vector<RememberedAccount>{};
}

async::Task<void> RememberedBook::_change(Transform transform) {
  LocalStore* store = _store;
  std::string origin = _origin;
  // The step holds copies and the store pointer, not this object, so it does not depend on the
  // book still existing when its turn comes.
  std::function<async::Task<void>()> step = [store, origin, transform] { return applyChange(store, origin, transform); };
  // A failed change ends quietly; the next one runs all the same.
  co_await store->changes().pushSettled(std::move(step), "remembered accounts");
}

async::Task<void> RememberedBook::keep(RememberedAccount account) {
  return _change([account](std::vector<RememberedAccount>& list) {
    // The old entry goes first so that the user appears once. Placing the new one at the front
    // settles ties only, since applyChange then sorts by lastUsedAt.
    std::erase_if(list, [&](const RememberedAccount& a) { return a.userId == account.userId; });
    list.insert(list.begin(), account);
  });
}

async::Task<void> RememberedBook::forget(int64_t userId) {
  // For an unknown user nothing is erased, yet the object is still written back.
  return _change([userId](std::vector<RememberedAccount>& list) {
    std::erase_if(list, [&](const RememberedAccount& a) { return a.userId == userId; });
  });
}

async::Task<void> RememberedBook::setQuickKey(int64_t userId, std::string quickKeyId) {
  return _change([userId, quickKeyId](std::vector<RememberedAccount>& list) {
    for (RememberedAccount& a : list) {
      // Changes only an entry that exists; a user who is not in the list is not added. lastUsedAt
      // stays, so the order does too.
      if (a.userId == userId) a = a.copyWith(std::nullopt, std::nullopt, std::nullopt, quickKeyId);
    }
  });
}

}  // namespace plimo
