// The service double's own logic, in process: the world model, tickets and rules.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tools/dev_service/control.h"
#include "tools/dev_service/demo_seed.h"
#include "tools/dev_service/echo_bot.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/tickets.h"

namespace plimo::dev {
namespace {

// Gives each test a fresh model with epoch "e1", two accounts and a frozen clock. The observer
// appends each frame with the account it is meant for to `events`, so a test can check who was
// told what, in which order, without a socket.
class ModelTest : public ::testing::Test {
 protected:
  ModelTest() : model("e1") {
    // Frozen so that dates compare exactly: the same 1700000000 comes back as the message date
    // further down.
    model.setClock([] { return int64_t{1700000000}; });
    model.observeEvents([this](int64_t account, const Json& frame) { events.push_back({account, frame}); });
    ann = model.addAccount({"ann", "pw-ann-1", "Ann"}).id;
    bob = model.addAccount({"bob", "pw-bob-1", "Bob"}).id;
  }

  Model model;
  int64_t ann = 0;
  int64_t bob = 0;
  std::vector<std::pair<int64_t, Json>> events;
};

TEST_F(ModelTest, ChatsAreSeenByEachMemberUnderTheirOwnId) {
  Chat& person = model.personChat(ann, bob);
  EXPECT_EQ(&model.personChat(bob, ann), &person) << "one chat per pair, whichever side asks";
  // A person chat is named differently from its two ends: each side sees the other's account id,
  // so neither value is the chat's own id.
  EXPECT_EQ(model.visibleChatId(person, ann), bob);
  EXPECT_EQ(model.visibleChatId(person, bob), ann);

  Chat& group = model.addGroup("G", {ann, bob});
  // A group has one visible id for its members, the negated sum of kGroupBase and its number;
  // chatSeenAs turns that id back into the chat.
  EXPECT_EQ(model.visibleChatId(group, ann), -(kGroupBase + group.groupId));
  EXPECT_EQ(model.chatSeenAs(bob, -(kGroupBase + group.groupId)), &group);
  // Bob's own id leads nowhere, since he would see his chat with ann under her id.
  EXPECT_EQ(model.chatSeenAs(bob, bob), nullptr);
}

TEST_F(ModelTest, MessagesNumberEachMembersEventsWithoutGaps) {
  Chat& chat = model.personChat(ann, bob);
  model.addMessage(chat.id, ann, "một");
  // Uses up three of bob's numbers without sending him a frame, as the count of four below
  // confirms.
  model.skipPts(bob, 3);
  model.addMessage(chat.id, bob, "hai");

  // Two messages to two members make four frames, ann's before bob's for each message. Adding the
  // accounts and opening the chat must therefore send none.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, ann);
  EXPECT_EQ(events[0].second["pts"], 1);
  EXPECT_EQ(events[1].first, bob);
  EXPECT_EQ(events[1].second["pts"], 1);
  EXPECT_EQ(events[3].first, bob);
  // Bob had 1, the skip used 2 to 4, so this is 5. Its pts_count is still 1, so a client that last
  // saw 1 can tell that numbers are missing. Ann's own count goes on from 1 to 2.
  EXPECT_EQ(events[3].second["pts"], 5) << "the skipped numbers make a gap for bob only";
  EXPECT_EQ(events[3].second["pts_count"], 1);
  EXPECT_EQ(events[2].second["pts"], 2);

  // The message is written for its reader: bot_id is the chat as bob sees it, here ann's id, and
  // "bot" marks a message from the other side even when that side is a person.
  const Json& forBob = events[1].second["message"];
  EXPECT_EQ(forBob["bot_id"], ann);
  EXPECT_EQ(forBob["sender"], "bot") << "the other side's message, seen by bob";
  EXPECT_EQ(forBob["kind"], "person");
  EXPECT_EQ(forBob["date"], 1700000000);
  EXPECT_EQ(events[0].second["message"]["sender"], "user");
  // The mark holds the epoch given to the constructor and the last number used for this account,
  // skipped ones included.
  EXPECT_EQ(model.syncMark(bob), (Json{{"epoch", "e1"}, {"pts", 5}}));
}

TEST_F(ModelTest, OnlyMembersMaySendAndClientIdsGoBackToTheSenderOnly) {
  Chat& chat = model.personChat(ann, bob);
  // Eve exists but is not in the chat, so the first refusal is about membership; the second is
  // about a chat id that was not created.
  int64_t eve = model.addAccount({"eve", "pw-eve-1"}).id;
  EXPECT_THROW(model.addMessage(chat.id, eve, "x"), HttpError);
  EXPECT_THROW(model.addMessage(999, ann, "x"), HttpError);

  const Message& sent = model.addMessage(chat.id, ann, "x", {"cid-1", 0});
  EXPECT_EQ(model.messageJson(sent, ann)["client_id"], "cid-1");
  // The key is left out for other readers, not sent as null.
  EXPECT_FALSE(model.messageJson(sent, bob).contains("client_id"));
}

TEST_F(ModelTest, GroupMessagesNameTheirSender) {
  Chat& group = model.addGroup("G", {ann, bob});
  const Message& sent = model.addMessage(group.id, bob, "chào");
  Json seen = model.messageJson(sent, ann);
  // Both ids name the group here, not the speaker, so `from` is what tells who wrote the message.
  EXPECT_EQ(seen["bot_id"], -(kGroupBase + group.groupId));
  EXPECT_EQ(seen["chat_id"], seen["bot_id"]);
  EXPECT_EQ(seen["from"]["username"], "bob");
  EXPECT_FALSE(seen.contains("kind"));
}

TEST_F(ModelTest, PasswordsAndSessions) {
  const Account* account = model.account(ann);
  EXPECT_TRUE(model.checkPassword(*account, "pw-ann-1"));
  EXPECT_FALSE(model.checkPassword(*account, "pw-ann-2"));
  EXPECT_NE(account->passwordHash, "pw-ann-1") << "no password kept in the clear";
  // The name alone decides: a taken one is refused even with another password.
  EXPECT_THROW(model.addAccount({"ann", "x"}), HttpError);

  std::string token = model.openSession(ann);
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(model.sessionAccount(token), ann);
  // A token chosen by the caller opens a second session beside the generated one, which is why
  // closing ann's sessions counts 2.
  model.openSession(ann, "fixed");
  EXPECT_EQ(model.closeSessionsOf(ann), 2);
  EXPECT_FALSE(model.sessionAccount(token));
}

TEST_F(ModelTest, EchoBotAnswersTextsInItsOwnChatOnly) {
  std::vector<std::function<void()>> posted;
  // Work is stored instead of run, standing in for a main loop, so the test decides when the bot
  // answers. Both bots are added after this call, so the echo bot cannot depend on a list of
  // accounts taken at installation.
  installEchoBot(model, [&](std::function<void()> work) { posted.push_back(std::move(work)); });
  int64_t bot = model.addAccount({"echo", "", "Echo", true, "echo"}).id;
  // A bot with an empty behaviour shows that being a bot is not enough to get an answer.
  int64_t quiet = model.addAccount({"quiet", "", "Quiet", true, ""}).id;
  // These references are used after more chats are made, so adding a chat must not move the
  // existing ones.
  Chat& botChat = model.botChat(ann, bot);
  Chat& quietChat = model.botChat(ann, quiet);
  Chat& person = model.personChat(ann, bob);

  model.addMessage(botChat.id, ann, "xin chào");
  model.addMessage(quietChat.id, ann, "alo");
  model.addMessage(person.id, ann, "hi");
  // Of the three messages only the one in the echo bot's chat posts work; the quiet bot's chat and
  // the person chat post none.
  ASSERT_EQ(posted.size(), 1u) << "the answer is posted, not sent inside the sender's call";
  EXPECT_EQ(model.messages(botChat.id).size(), 1u);
  posted[0]();
  posted.clear();

  auto messages = model.messages(botChat.id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]->sender, bot);
  EXPECT_EQ(messages[1]->text, "xin chào");
  EXPECT_TRUE(posted.empty()) << "the bot does not answer itself";
  EXPECT_EQ(model.messageJson(*messages[1], ann)["sender"], "bot");
}

TEST(DemoSeedTest, SeedsASignedInAccountPeopleAGroupAndAnEchoBot) {
  Model model("e");
  DemoSeed seed = seedDemo(model, "known-token");
  EXPECT_EQ(model.sessionAccount("known-token"), seed.accountId);
  EXPECT_TRUE(model.checkPassword(*model.account(seed.accountId), seed.password));
  int people = 0, groups = 0, bots = 0;
  for (const Chat* chat : model.chatsOf(seed.accountId)) {
    EXPECT_FALSE(model.messages(chat->id).empty());
    people += chat->kind == ChatKind::person;
    groups += chat->kind == ChatKind::group;
    if (chat->kind == ChatKind::bot) {
      ++bots;
      // From the signed-in account's side a bot chat is seen under the bot's account id, so the
      // visible id can be looked up as an account.
      EXPECT_EQ(model.account(model.visibleChatId(*chat, seed.accountId))->behaviour, "echo");
    }
  }
  // People have a lower bound only, so the seed may gain more of them; the group and the bot must
  // stay single.
  EXPECT_GE(people, 3);
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(bots, 1);
  Model other("f");
  EXPECT_EQ(seedDemo(other, "").token.size(), 48u) << "a fresh token without one given";
}

TEST(TicketTest, SignedTicketsCarryTheirClaimsUntilTheyExpire) {
  TicketIssuer issuer("secret-a");
  // The name has a space and a non-ASCII letter, so it must be encoded to pass the character check
  // that follows.
  std::string ticket = issuer.issue({42, "ann", "Ann Lê", "http://127.0.0.1:9000", 10000});
  for (char c : ticket) {
    EXPECT_TRUE(g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.') << "fits a subprotocol token: " << c;
  }
  // The second argument is the current time. A ticket holds while it is below the expiry: 9999
  // passes and 10000 fails.
  auto claims = issuer.verify(ticket, 9999);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->accountId, 42);
  EXPECT_EQ(claims->name, "Ann Lê");
  EXPECT_EQ(claims->audience, "http://127.0.0.1:9000");

  EXPECT_FALSE(issuer.verify(ticket, 10000)) << "expired at its expiry";
  // A new issuer accepts the ticket, so verification rests on the secret and the ticket, not on a
  // record kept by the issuer that made it.
  EXPECT_TRUE(TicketIssuer("secret-a").verify(ticket, 0)) << "another origin with the same secret";
  EXPECT_FALSE(TicketIssuer("secret-b").verify(ticket, 0));
  std::string tampered = ticket;
  // Picks whichever letter is not already there, so the ticket really changes while staying within
  // the allowed characters.
  tampered[6] = tampered[6] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(issuer.verify(tampered, 0));
  // Malformed tickets must give an empty result; an exception would fail the test.
  for (const char* junk : {"", "pt1.", "pt1..", "x.y.z", "pt1.!!!.00"}) EXPECT_FALSE(issuer.verify(junk, 0)) << junk;
}

TEST(TicketTest, OriginsCompareByTheirNormalForm) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:8080/api/v1/", "http://127.0.0.1:8080"},
      {"HTTP://LOCALHOST:8080", "http://127.0.0.1:8080"},
      {"ws://127.0.0.1:8080/api/v1/ws", "http://127.0.0.1:8080"},
      {"https://chat.example", "https://chat.example:443"},
      {"ftp://x", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalOrigin(c.url), c.origin) << c.url;
}

TEST(RuleTest, GlobPatterns) {
  // A pattern must cover the whole path, and `*` also runs across slashes. "/a*b*c" refuses
  // "/aXcYb" because no c follows the b.
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/api/v1/me", "/api/v1/me", true},   {"/api/v1/me", "/api/v1/me/about", false},
      {"/api/v1/*", "/api/v1/chats/5", true}, {"*/messages", "/api/v1/chats/5/messages", true},
      {"/api/*/5", "/api/v1/chats/6", false}, {"*", "/", true},
      {"/a*b*c", "/aXbYc", true},             {"/a*b*c", "/aXcYb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(RuleTest, RulesApplyTheirNumberOfTimesInOrder) {
  RuleBook book;
  // Without "times" a rule applies once.
  Rule once = Rule::fromJson(Json{{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 503}});
  // Zero times means no limit, so this rule stays until it is removed; having no method, it also
  // matches POST below.
  Rule always = Rule::fromJson(Json{{"path", "/api/v1/*"}, {"times", 0}, {"delay_ms", 5}});
  book.add(once);
  int64_t stickyId = book.add(always);

  // Both rules match this request, and the one added first is taken.
  auto first = book.take("GET", "/api/v1/me");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503u);
  EXPECT_EQ(book.take("GET", "/api/v1/me")->id, stickyId) << "the one-shot rule is used up";
  EXPECT_EQ(book.take("POST", "/api/v1/me")->id, stickyId);
  EXPECT_FALSE(book.take("GET", "/other"));
  EXPECT_TRUE(book.remove(stickyId));
  EXPECT_FALSE(book.take("GET", "/api/v1/me"));
}

TEST(RuleTest, MalformedRulesAreRefused) {
  // Values are not converted: "503" as text is refused, and so is 1e3, which JSON reads as a
  // floating-point number although its value is whole.
  for (const char* text : {R"({})", R"({"path": 5})", R"({"path": "/x", "status": 99})",
                           R"({"path": "/x", "status": "503"})", R"({"path": "/x", "times": -1})",
                           R"({"path": "/x", "hold": "yes"})", R"({"path": "/x", "headers": {"A": 1}})",
                           R"({"path": "/x", "stream": {"chunks": [1]}})", R"({"path": "/x", "delay_ms": 1e3})",
                           R"([1])"}) {
    // Each text is valid JSON, so the HttpError comes from fromJson; a parse error would be
    // another exception type and fail the test.
    EXPECT_THROW(Rule::fromJson(Json::parse(text)), HttpError) << text;
  }
  // Headers may be given as a list of pairs, and retry_after becomes a Retry-After header after
  // them.
  Rule rule = Rule::fromJson(Json::parse(R"({"path": "/x", "retry_after": "5", "headers": [["X-A", "1"]]})"));
  EXPECT_EQ(rule.headers, (HeaderList{{"X-A", "1"}, {"Retry-After", "5"}}));
}

}  // namespace
}  // namespace plimo::dev
