#include "tools/dev_service/demo_seed.h"

#include <glib.h>

#include <tuple>
#include <vector>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/routes.h"

namespace plimo::dev {

DemoSeed seedDemo(Model& model, const std::string& token, bool pins) {
  DemoSeed seed;
  seed.username = "demo";
  seed.password = "demo1234";
  AccountSpec demo;
  demo.username = seed.username;
  demo.password = seed.password;
  demo.name = "Người dùng thử";
  demo.features = Json{{"people_chat", true}, {"calls", true}, {"group_files", true}, {"group_calls", true},
                       {"voice_chat", true}, {"tts", true}, {"share_links", true}};
  Account& me = model.addAccount(demo);
  seed.accountId = me.id;
  seed.token = model.openSession(me.id, token);

  struct Person {
    const char* username;
    const char* name;
    const char* hello;
  };
  const Person people[] = {
      {"lan", "Nguyễn Thị Lan", "Chào bạn, cuối tuần này đi cà phê không?"},
      {"minh", "Trần Văn Minh", "Mình gửi tài liệu họp sáng mai nhé."},
      {"huong", "Lê Thu Hương", "Cảm ơn bạn nhiều!"},
  };
  std::vector<int64_t> friends;
  std::vector<int64_t> friendChats;  // as the demo user sees them
  for (const Person& person : people) {
    AccountSpec spec;
    spec.username = person.username;
    spec.password = seed.password;
    spec.name = person.name;
    spec.features = Json{{"people_chat", true}};
    Account& account = model.addAccount(spec);
    friends.push_back(account.id);
    Chat& chat = model.personChat(me.id, account.id);
    model.addMessage(chat.id, account.id, person.hello);
    friendChats.push_back(model.visibleChatId(chat, me.id));
  }
  // Nothing is read yet, so each chat shows its unread messages; Minh has written twice more.
  Chat& minhChat = model.personChat(me.id, friends[1]);
  model.addMessage(minhChat.id, friends[1], "File ở trong thư mục chung.");
  model.addMessage(minhChat.id, friends[1], "Bạn xem trước giúp mình nhé.");

  std::vector<int64_t> members{me.id};
  members.insert(members.end(), friends.begin(), friends.end());
  Chat& group = model.addGroup("Nhóm bạn bè", members);
  model.addMessage(group.id, friends[0], "Chào cả nhóm!");
  model.addMessage(group.id, friends[1], "Tối nay họp nhóm lúc 8 giờ nhé.");
  // The demo user owns the group, whose invite link the info screen shows and copies.
  model.extra<SocialState>().groups[group.id].invite = "b4nbe0demo";

  AccountSpec botSpec;
  botSpec.username = "echo_bot";
  botSpec.name = "Bot Nhắc Lại";
  botSpec.bot = true;
  botSpec.behaviour = "echo";
  Account& bot = model.addAccount(botSpec);
  Chat& botChat = model.botChat(me.id, bot.id);
  model.addMessage(botChat.id, bot.id, "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế.");
  // The bot's plan, and pins only when asked for: scenarios find the greeting by its text and count
  // and copy the chat's rows, which the pin bar and the pinned messages would change.
  std::vector<std::tuple<int64_t, int64_t, bool>> pinned;
  if (pins) {
    const int64_t rule = model.addMessage(botChat.id, bot.id, "Quy tắc: mình chỉ nhắc lại, không sửa nội dung.").id;
    const int64_t tip = model.addMessage(botChat.id, bot.id, "Mẹo: gõ /plan để xem kế hoạch của mình.").id;
    pinned = {{rule, bot.id, true}, {tip, me.id, false}};
  }
  const double now = static_cast<double>(g_get_real_time()) / 1e6;
  Json plan{{"v", 1},
            {"plan_id", "demoplan"},
            {"revision", 1},
            {"created_at", now - 7200},
            {"updated_at", now - 120},
            {"groups", Json::array({Json{{"id", 1}, {"title", "Nhắc lại"}}, Json{{"id", 2}, {"title", "Kế hoạch"}}})},
            {"items", Json::array({Json{{"id", 1}, {"group", 1}, {"title", "Nhắc lại tin văn bản"}, {"status", "done"},
                                        {"started_at", now - 7000}, {"ended_at", now - 3600}},
                                   Json{{"id", 2}, {"group", 1}, {"title", "Nhắc lại ảnh và tệp"}, {"status", "doing"},
                                        {"started_at", now - 900}},
                                   Json{{"id", 3}, {"group", 2}, {"title", "Gợi ý lệnh /plan"}, {"status", "pending"},
                                        {"note", "sau khi xong việc #2"}}})}};
  seedPins(model, botChat.id, pinned, std::move(plan));

  // Lan's chat is pinned, Hương's is muted (its unread count shows in the muted colour), and the
  // folder "Công việc" holds Minh's chat and the group.
  auto& prefs = model.extra<SocialState>().chatPrefs[me.id];
  prefs[friendChats[0]] = Json{{"pinned_at", static_cast<double>(g_get_real_time()) / 1e6}};
  prefs[friendChats[2]] = Json{{"mute", "always"}};
  seedFolder(model, me.id, "Công việc", "", {friendChats[1], model.visibleChatId(group, me.id)});
  return seed;
}

}  // namespace plimo::dev
