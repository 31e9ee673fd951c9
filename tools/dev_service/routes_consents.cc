// Consents and bot usage: before a user's messages go to a bot, the user agrees once per bot (for a
// group, once for each of its bots); a bot chat's usage report describes the bot's provider quota.
#include <set>
#include <utility>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Agreements are stored per pair of account and bot, not per chat. One given through the
// single-bot route therefore also counts in every group that has the bot, and the other way round.
struct ConsentState {
  std::set<std::pair<int64_t, int64_t>> given;  // (account, bot)
};

// An account that is not a bot never needs consent, so callers can pass any group member.
bool needed(Services& s, int64_t account, const Account& bot) {
  return bot.bot && !s.model.extra<ConsentState>().given.contains({account, bot.id});
}

// A person's id gets the same 404 as an unknown one, so the handlers below can rely on having a
// bot.
const Account& botOf(Services& s, const Request& request) {
  const Account* bot = s.model.account(request.intParam("bot"));
  if (bot == nullptr || !bot->bot) throw HttpError(404, "Không tìm thấy bot.", "bot_not_found");
  return *bot;
}

// Worked out from the current members on each call, so a bot that joins the group later shows up
// as pending without any further bookkeeping.
Json pendingBots(Services& s, const CallerChat& chat) {
  Json bots = Json::array();
  for (int64_t member : chat.chat->members) {
    const Account* account = s.model.account(member);
    if (account != nullptr && needed(s, chat.caller.accountId, *account)) bots.push_back(memberJson(*account));
  }
  return bots;
}

Reply botConsent(Services& s, Request& request) {
  // The caller is checked before the bot is looked up, so a request that fails authentication
  // never reaches the 404.
  Caller caller = s.auth.require(request);
  return Reply::ok(Json{{"needed", needed(s, caller.accountId, botOf(s, request))}});
}

Reply giveBotConsent(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  // Inserting into a set makes a repeated PUT harmless: the pair is kept once and the answer is
  // the same.
  s.model.extra<ConsentState>().given.insert({caller.accountId, botOf(s, request).id});
  return Reply::ok(Json{{"ok", true}});
}

Reply groupConsents(Services& s, CallerChat& chat, Request&) {
  if (!chat.isGroup()) throw HttpError(400, "Chỉ nhóm mới có danh sách này.", "not_group");
  return Reply::ok(Json{{"bots", pendingBots(s, chat)}});
}

// Records the listed bots and answers with those still pending, so an empty `bots` tells the
// client that nothing is left to agree to.
Reply giveGroupConsents(Services& s, CallerChat& chat, Request& request) {
  if (!chat.isGroup()) throw HttpError(400, "Chỉ nhóm mới có danh sách này.", "not_group");
  Json body = request.jsonObject();
  auto ids = body.find("bot_ids");
  // A missing list is an error, while an empty array passes and just returns the pending bots.
  if (ids == body.end() || !ids->is_array()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  for (const Json& id : *ids) {
    if (!id.is_number_integer()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    int64_t bot = id.get<int64_t>();
    // Only the group's own bots can be agreed to here.
    if (!s.model.isMember(*chat.chat, bot)) continue;
    const Account* account = s.model.account(bot);
    // Members who are people are passed over silently, like ids from outside the group, so the set
    // holds only bots.
    if (account != nullptr && account->bot) s.model.extra<ConsentState>().given.insert({chat.caller.accountId, bot});
  }
  return Reply::ok(Json{{"bots", pendingBots(s, chat)}});
}

// Returns fixed sample figures, with times in seconds counted from the moment of the request, so
// the windows always reset in the future: three hours and four days ahead. A chat that is not with
// a bot gets only `now`, and the client has to cope with `usage` being absent.
Reply usage(Services& s, CallerChat& chat, Request&) {
  int64_t now = nowMs() / 1000;
  Json answer{{"now", now}};
  if (chat.isBot()) {
    answer["usage"] = Json{{"provider", "plimo"},
                           {"updated_at", now - 120},
                           {"plan", "Miễn phí"},
                           {"account", "bot@plimo.local"},
                           {"status", "ok"},
                           {"note", ""},
                           {"windows", Json::array({Json{{"label", "5 giờ"}, {"used_percent", 12.5}, {"resets_at", now + 3 * 3600}},
                                                    Json{{"label", "Tuần"}, {"used_percent", 40}, {"resets_at", now + 4 * 86400},
                                                         {"note", "Đặt lại vào thứ Hai"}}})}};
  }
  return Reply::ok(answer);
}

}  // namespace

void addConsentRoutes(Router& router, Services& services) {
  Services* s = &services;
  router.add("GET", "/api/v1/consents/{bot}", [s](Request& r) { return botConsent(*s, r); });
  router.add("PUT", "/api/v1/consents/{bot}", [s](Request& r) { return giveBotConsent(*s, r); });
  // The routes added through addChatRoute receive an already resolved CallerChat, which is why
  // their handlers do not authenticate again, unlike the two above.
  addChatRoute(router, services, "GET", "/consents", [s](CallerChat& c, Request& r) { return groupConsents(*s, c, r); });
  addChatRoute(router, services, "PUT", "/consents", [s](CallerChat& c, Request& r) { return giveGroupConsents(*s, c, r); });
  addChatRoute(router, services, "GET", "/usage", [s](CallerChat& c, Request& r) { return usage(*s, c, r); });
}

}  // namespace plimo::dev
