/*
 * Drives LinuxNotifier over a private bus against a scripted notification service and checks both
 * directions of the traffic. A test shows messages or calls and reads what the service recorded,
 * then has the service send action or close signals back and checks which callbacks ran and which
 * keys remain. Signals arrive asynchronously, so tests that expect no effect settle the loop
 * before they look. The last two tests need no bus and check the text helpers.
 */
#include "app/desktop/linux_notifier.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/desktop/bus_call.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/loop_until.h"
#include "tests/runner/private_bus.h"

namespace plimo::desktop {
namespace {

using testing::FakeNotifications;
using testing::runTask;
using testing::runUntil;

// Members are declared in order of dependence. Destruction runs backwards, so the notifier goes
// before its connection and the bus goes last.
class LinuxNotifierTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> caps) {
    service = std::make_unique<FakeNotifications>(bus.address(), std::move(caps));
    connectClient();
  }
  void connectClient() {
    notifier = runTask(LinuxNotifier::connect(client.get(), "com.brastell.plimochat", [] { return std::string("Mở chat"); },
                                              [] { return std::string("Trả lời"); }));
    ASSERT_TRUE(notifier);
  }
  // Runs the show to its end, so the caller can read the new id from notifies() as soon as this
  // returns.
  void show(const std::string& body, std::optional<std::string> key, std::function<void()> onClick = {},
            bool silent = false, std::optional<std::string> picture = std::nullopt) {
    runTask(notifier->show("Lan", body, picture, key, std::move(onClick), silent));
  }
  // Runs the loop until the owner's signals sent so far have been taken: a click on a barrier
  // notification sent after them arrives after them.
  void settle() {
    int barrier = 0;
    // The barrier has no key, so keys() stays as it was. It does add an entry at the end of
    // notifies(), so take an id from back() before settling.
    runTask(notifier->show("barrier", "b", std::nullopt, std::nullopt, [&] { ++barrier; }, false));
    service->emitAction(service->notifies().back().id, "default");
    ASSERT_TRUE(runUntil([&] { return barrier == 1; }));
  }

  testing::PrivateBus bus;
  async::GObjectPtr<GDBusConnection> client = testing::connectBus(bus.address());
  std::unique_ptr<FakeNotifications> service;
  std::unique_ptr<LinuxNotifier> notifier;
};

using Hint = FakeNotifications::Hint;
using Hints = std::vector<std::pair<std::string, Hint>>;

// The first show passes 0, meaning that it replaces nothing; the second passes the id the service
// gave the first.
TEST_F(LinuxNotifierTest, TwoMessagesUnderOneKeyReplaceTheFirst) {
  start({"actions", "body"});
  show("xin chào", "chat:7");
  show("lần nữa", "chat:7");
  const auto& sent = service->notifies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].replacesId, 0u);
  EXPECT_EQ(sent[1].replacesId, sent[0].id);
  for (const auto& n : sent) {
    EXPECT_EQ(n.appName, "PLIMO Chat");
    EXPECT_EQ(n.icon, "com.brastell.plimochat");
    EXPECT_EQ(n.summary, "Lan");
    EXPECT_EQ(n.timeout, -1);
    EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Mở chat", "reply", "Trả lời"}));
    // Hints are compared as an ordered list with their types, so a moved hint fails too. Urgency
    // is a byte: 1 is normal, and calls use 2, critical.
    EXPECT_EQ(n.hints, (Hints{{"desktop-entry", {"s", "'com.brastell.plimochat'"}},
                              {"category", {"s", "'im.received'"}},
                              {"urgency", {"y", "0x01"}},
                              {"sound-name", {"s", "'message-new-instant'"}}}));
  }
  EXPECT_EQ(notifier->keys(), std::vector<std::string>{"chat:7"});
}

// The path becomes a file URI: the space turns into %20 and ả, three bytes in UTF-8, into
// %E1%BA%A3. Silence sends suppress-sound in place of sound-name, and an empty path counts as no
// picture.
TEST_F(LinuxNotifierTest, SilenceAndPictureGoInTheHints) {
  start({"actions"});
  show("x", "chat:1", {}, true, "/tmp/a b/ảnh.png");
  show("x", "chat:2", {}, false, "");
  const auto& sent = service->notifies();
  EXPECT_EQ(sent[0].hints, (Hints{{"desktop-entry", {"s", "'com.brastell.plimochat'"}},
                                  {"category", {"s", "'im.received'"}},
                                  {"urgency", {"y", "0x01"}},
                                  {"suppress-sound", {"b", "true"}},
                                  {"image-path", {"s", "'file:///tmp/a%20b/%E1%BA%A3nh.png'"}}}));
  EXPECT_EQ(sent[1].hint("image-path"), nullptr);
  EXPECT_NE(sent[1].hint("sound-name"), nullptr);
}

// Text that already looks escaped is escaped once more, so a service that reads markup displays it
// as typed. A service without that capability must get the raw text, or the entities would be
// visible.
TEST_F(LinuxNotifierTest, BodiesAreEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    std::vector<std::string> caps;
    std::string body;
    std::string sent;
  } cases[] = {
      {{"body-markup"}, "&<>", "&amp;&lt;&gt;"},
      {{"body-markup"}, "Tom &amp; <b>Jerry</b>", "Tom &amp;amp; &lt;b&gt;Jerry&lt;/b&gt;"},
      {{"body"}, "&<>", "&<>"},
  };
  for (const Case& c : cases) {
    start(c.caps);
    show(c.body, "chat:1");
    runTask(notifier->showCall("call:1", "Lan", c.body, "Nghe", "Từ chối", std::nullopt, [](const std::string&) {}));
    EXPECT_EQ(service->notifies()[0].body, c.sent);
    EXPECT_EQ(service->notifies()[1].body, c.sent);
    // start() builds the new service before its assignment drops the old one, so without this
    // reset two would be on the bus at once.
    service.reset();
  }
}

TEST_F(LinuxNotifierTest, CallsAlwaysCarryTheirActionsMessagesOnlyWhenAdvertised) {
  start({"body"});
  show("x", "chat:1");
  runTask(notifier->showCall("call:9", "Lan", "Cuộc gọi đến", "Nghe", "Từ chối", std::nullopt,
                             [](const std::string&) {}));
  const auto& sent = service->notifies();
  EXPECT_TRUE(sent[0].actions.empty());
  EXPECT_EQ(sent[1].actions, (std::vector<std::string>{"answer", "Nghe", "decline", "Từ chối"}));
  EXPECT_EQ(sent[1].hints, (Hints{{"desktop-entry", {"s", "'com.brastell.plimochat'"}},
                                  {"category", {"s", "'call.incoming'"}},
                                  {"urgency", {"y", "0x02"}},
                                  {"suppress-sound", {"b", "true"}}}));
  EXPECT_EQ(sent[1].timeout, -1);
}

// Three of the six signals count. On the message, reply runs the callback but answer does not. On
// the call, default and decline arrive with their key but reply does not. Id 4242 belongs to no
// notification here.
TEST_F(LinuxNotifierTest, ActionsRunTheRightCallbackOnce) {
  start({"actions"});
  int clicks = 0;
  std::vector<std::string> callKeys;
  show("x", "chat:1", [&] { ++clicks; });
  uint32_t message = service->notifies().back().id;
  runTask(notifier->showCall("call:1", "Lan", "b", "Nghe", "Từ chối", std::nullopt,
                             [&](const std::string& key) { callKeys.push_back(key); }));
  uint32_t call = service->notifies().back().id;

  service->emitAction(message, "reply");
  service->emitAction(message, "answer");
  service->emitAction(call, "default");
  service->emitAction(call, "reply");
  service->emitAction(call, "decline");
  service->emitAction(4242, "default");
  settle();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(callKeys, (std::vector<std::string>{"default", "decline"}));
  // An action does not withdraw the notification.
  EXPECT_EQ(notifier->keys(), (std::vector<std::string>{"chat:1", "call:1"}));
}

// The second connection copies the service's path, interface and signal names and uses a live id,
// so only the sender tells its signals apart. Each goes out once without a destination and once
// addressed to the client.
TEST_F(LinuxNotifierTest, SignalsFromAnyoneButTheServiceOwnerAreIgnored) {
  start({"actions"});
  int clicks = 0;
  show("x", "chat:1", [&] { ++clicks; });
  uint32_t id = service->notifies().back().id;
  async::GObjectPtr<GDBusConnection> intruder = testing::connectBus(bus.address());
  std::string clientName = g_dbus_connection_get_unique_name(client.get());
  for (const std::string& destination : {std::string(), clientName}) {
    testing::emitSignal(intruder.get(), destination, "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "reply"));
    testing::emitSignal(intruder.get(), destination, "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 2u));
  }
  settle();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(notifier->keys(), std::vector<std::string>{"chat:1"});
  // The same action from the owner still works, so the entry was live while the other signals were
  // ignored.
  service->emitAction(id, "reply");
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
}

// The close signal already removed chat:1, so forgetting it sends no close call; chat:2 is still
// up and gets one.
TEST_F(LinuxNotifierTest, AClosedNotificationIsNotClosedAgain) {
  start({"actions"});
  show("x", "chat:1");
  show("y", "chat:2");
  uint32_t first = service->notifies()[0].id;
  service->emitClosed(first);
  settle();
  EXPECT_EQ(notifier->keys(), std::vector<std::string>{"chat:2"});
  runTask(notifier->forget("chat:1"));
  EXPECT_TRUE(service->closes().empty());
  runTask(notifier->forget("chat:2"));
  EXPECT_EQ(service->closes(), std::vector<uint32_t>{service->notifies()[1].id});
}

// The service answers a replacement with a new id. The key has to move to that id, and the
// callback of the old one must go.
TEST_F(LinuxNotifierTest, AReplacementUnderAFreshIdDropsTheOldClick) {
  start({"actions"});
  service->freshIdsOnReplace(true);
  int oldClicks = 0, newClicks = 0;
  show("x", "chat:1", [&] { ++oldClicks; });
  show("y", "chat:1", [&] { ++newClicks; });
  const auto& sent = service->notifies();
  ASSERT_NE(sent[0].id, sent[1].id);
  EXPECT_EQ(sent[1].replacesId, sent[0].id);
  service->emitAction(sent[0].id, "default");
  service->emitAction(sent[1].id, "default");
  settle();
  EXPECT_EQ(oldClicks, 0);
  EXPECT_EQ(newClicks, 1);
}

// chat:2 is shown first and replaced last: it keeps its first place but is closed by its newest
// id, hence sent[3] before sent[2]. The notification without a key is left alone.
TEST_F(LinuxNotifierTest, ForgetAllClosesKeyedNotificationsInTheirFirstOrder) {
  start({"actions"});
  show("a", "chat:2");
  show("b", std::nullopt);
  show("c", "call:1");
  show("d", "chat:2");
  runTask(notifier->forgetAll());
  const auto& sent = service->notifies();
  EXPECT_EQ(service->closes(), (std::vector<uint32_t>{sent[3].id, sent[2].id}));
  EXPECT_TRUE(notifier->keys().empty());
}

// The forget is run to its end first. The id to close is known only from the reply to the show, so
// the forget has to wait for it.
TEST_F(LinuxNotifierTest, AForgetRightAfterAShowWaitsForIt) {
  start({"actions"});
  async::Task<void> shown = notifier->show("Lan", "x", std::nullopt, std::string("chat:1"), {}, false);
  async::Task<void> forgotten = notifier->forget("chat:1");
  runTask(std::move(forgotten));
  runTask(std::move(shown));
  ASSERT_EQ(service->notifies().size(), 1u);
  EXPECT_EQ(service->closes(), std::vector<uint32_t>{service->notifies()[0].id});
}

// Connecting works without a service, but showing throws and must leave no key behind. The first
// show after a service appears asks for its capabilities, and the next one reuses the answer, so
// the count is 1.
TEST_F(LinuxNotifierTest, WithoutAServiceNotificationsFailAndCapabilitiesAreAskedAgain) {
  connectClient();
  EXPECT_THROW(show("x", "chat:1"), BusError);
  EXPECT_TRUE(notifier->keys().empty());
  service = std::make_unique<FakeNotifications>(bus.address(), std::vector<std::string>{"actions", "body-markup"});
  show("<x>", "chat:1");
  EXPECT_EQ(service->notifies()[0].body, "&lt;x&gt;");
  EXPECT_EQ(service->notifies()[0].actions.size(), 4u);
  show("y", "chat:2");
  EXPECT_EQ(service->capabilityQueries(), 1);
}

// The entry and its callback outlive the service that showed it. The test waits for the new
// owner's name to be known, since signals from other senders are ignored.
TEST_F(LinuxNotifierTest, ASignalFromANewOwnerIsTaken) {
  start({"actions"});
  int clicks = 0;
  show("x", "chat:1", [&] { ++clicks; });
  uint32_t id = service->notifies().back().id;
  service.reset();
  service = std::make_unique<FakeNotifications>(bus.address(), std::vector<std::string>{"actions"});
  // The new owner's id space starts again at 1, like a restarted service.
  ASSERT_TRUE(runUntil([&] { return notifier->bus().owner() == service->uniqueName(); }));
  service->emitAction(id, "default");
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
}

// Two non-blank lines are kept, each trimmed and at most 90 characters long. One ellipsis marks a
// cut or dropped lines, even when both happen; a trailing line break alone adds none.
TEST(PreviewLinesTest, KeepsTwoTrimmedLines) {
  std::string long120(120, 'x');
  std::string cut89 = std::string(89, 'x') + "…";
  // The cut at 89 characters falls just behind the four spaces (85 + 4). They are trimmed before
  // the ellipsis is added.
  std::string spaced = std::string(85, 'y') + "    " + std::string(30, 'z');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\n\nb\nc\nd", "a\nb…"},
      {"first\n" + long120, "first\n" + cut89},
      {"first\n" + long120 + "\nthird", "first\n" + cut89},
      {" \t\n  \n", ""},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"  only  ", "only"},
      {spaced, std::string(85, 'y') + "…"},
      {std::string(90, 'q'), std::string(90, 'q')},
      {"ắ" + std::string(95, 'e'), "ắ" + std::string(88, 'e') + "…"},
  };
  // Lengths count characters, not bytes: ắ, 88 times e and the ellipsis make 90.
  for (const Case& c : cases) EXPECT_EQ(previewLines(c.in), c.out) << c.in;
}

// An ampersand in the input is escaped even where it begins an entity, but the ones that escaping
// adds are not escaped again.
TEST(PreviewLinesTest, EscapeMarkupEscapesEveryEntityCharacter) {
  EXPECT_EQ(escapeMarkup("a&b<c>d&amp;"), "a&amp;b&lt;c&gt;d&amp;amp;");
}

}  // namespace
}  // namespace plimo::desktop
