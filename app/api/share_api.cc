/*
 * Sends the share-link requests through SearchApi::shareGet and shareSend and turns the JSON
 * answers into records. Create and update go through _shareWrite, which hands listeners a
 * completion before the request is sent and settles it with the request's outcome; only then is
 * the link read and _changes emitted. Turning a link off emits _changes alone, and a "seen" emits
 * _seen alone. The reads announce nothing, and no links are kept here, so a listener that wants
 * the new state has to ask the service again.
 */
#include "app/api/share_api.h"

#include <exception>

#include "app/api/api_exception.h"
#include "app/api/search_api.h"
#include "app/kit/log.h"

namespace plimo {

namespace {

ShareLink linkIn(const Json& answer) { return ShareLink::fromJson(kit::reqObject(answer, "link")); }

}  // namespace

async::Task<std::pair<std::vector<ShareLink>, bool>> ShareApi::shareLinks(std::string tab,
                                                                          std::optional<int64_t> before) {
  Query query{{"tab", tab}};
  if (before) query.emplace_back("before", std::to_string(*before));
  Json answer = co_await SearchApi::shareGet(_api, "", std::move(query));
  std::vector<ShareLink> links;
  for (const Json& entry : kit::reqArray(answer, "links")) {
    // The try covers a single entry, so one malformed link costs only itself, while a missing
    // "links" array fails the whole page. The result can therefore be shorter than the page the
    // service sent, and an empty list does not mean the last page: the "more" flag decides that.
    try {
      links.push_back(ShareLink::fromJson(entry));
    } catch (const FormatError& e) {
      logLine("share links", std::string("skipping a link: ") + e.what());
    }
  }
  co_return std::pair{std::move(links), kit::flag(answer, "more")};
}

async::Task<std::optional<ShareLink>> ShareApi::shareLinkFor(int64_t botId, std::string fileId, bool album) {
  Query query{{"bot_id", std::to_string(botId)}, {"file_id", fileId}, {"album", album ? "1" : "0"}};
  try {
    Json answer = co_await SearchApi::shareGet(_api, "/for", std::move(query));
    co_return linkIn(answer);
  } catch (const ApiException& e) {
    // Both the status and the code must match; a 404 with another code still reaches the caller as
    // an error.
    if (e.status != 404 || e.code != "no_link") throw;
  }
  co_return std::nullopt;
}

async::Task<std::pair<int64_t, int64_t>> ShareApi::shareLinkWhere(int64_t linkId) {
  Json answer = co_await SearchApi::shareGet(_api, "/" + std::to_string(linkId) + "/where");
  co_return std::pair{shareWholeNumber(answer, "bot_id"), shareWholeNumber(answer, "message_id")};
}

async::Task<std::set<std::pair<int64_t, std::string>>> ShareApi::sharedFiles() {
  Json answer = co_await SearchApi::shareGet(_api, "/files");
  std::set<std::pair<int64_t, std::string>> files;
  // Unlike in shareLinks, one malformed entry fails the whole call. Repeated pairs collapse in the
  // set.
  for (const Json& entry : kit::reqArray(answer, "files")) {
    kit::expectObject(entry, "shared file");
    files.emplace(shareWholeNumber(entry, "bot_id"), kit::reqString(entry, "file_id"));
  }
  co_return files;
}

async::Task<std::pair<ShareLink, bool>> ShareApi::createShareLink(bool album, int64_t botId, std::string fileId,
                                                                  std::optional<std::string> password,
                                                                  std::optional<int64_t> expiresDays) {
  // Every key always goes out, null for none.
  Json body{{"bot_id", botId},
            {"file_id", fileId},
            {"album", album},
            {"password", password ? Json(*password) : Json()},
            {"expires_days", expiresDays ? Json(*expiresDays) : Json()}};
  Json answer = co_await _shareWrite("POST", "", std::move(body));
  ShareLink link = linkIn(answer);
  bool existing = kit::flag(answer, "existing");
  // Emitted also when the link existed already, and only after the link was read, so an answer
  // without a valid link throws before any announcement.
  _changes.emit();
  co_return std::pair{std::move(link), existing};
}

async::Task<ShareLink> ShareApi::updateShareLink(int64_t id, Given<std::string> password, Given<int64_t> expiresDays) {
  Json body = Json::object();
  // An argument not given leaves its key out; one given without a value sends null. With only an
  // empty-valued password given, the body is {"password": null} and the expiry is not mentioned.
  if (password.given) body["password"] = password.value ? Json(*password.value) : Json();
  if (expiresDays.given) body["expires_days"] = expiresDays.value ? Json(*expiresDays.value) : Json();
  Json answer = co_await _shareWrite("PATCH", "/" + std::to_string(id), std::move(body));
  ShareLink link = linkIn(answer);
  _changes.emit();
  co_return link;
}

async::Task<void> ShareApi::turnOffShareLink(int64_t id) {
  // Straight to the service: a turn-off is no write request the ban state learns from.
  co_await SearchApi::shareSend(_api, "DELETE", "/" + std::to_string(id));
  _changes.emit();
}

async::Task<void> ShareApi::shareLinkSeen(int64_t id) {
  async::Deferred<void> done;
  // Listeners get the completion before the request starts. Both outcomes below must settle it, or
  // a listener waiting on it would never resume.
  _seen.emit(id, done);
  try {
    co_await SearchApi::shareSend(_api, "POST", "/" + std::to_string(id) + "/seen");
  } catch (...) {
    done.reject(std::current_exception());
    throw;
  }
  done.resolve();
}

async::Task<Json> ShareApi::_shareWrite(std::string method, std::string subPath, std::optional<Json> body) {
  async::Deferred<void> done;
  if (!_writeRequests.empty()) _writeRequests.emit(done);
  try {
    Json answer = co_await SearchApi::shareSend(_api, std::move(method), std::move(subPath), std::move(body));
    // Resolved as soon as the request succeeds, before the caller reads the link, so the
    // completion speaks for the request and not for the answer's shape.
    done.resolve();
    co_return answer;
  } catch (...) {
    done.reject(std::current_exception());
    throw;
  }
}

}  // namespace plimo
