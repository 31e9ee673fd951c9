#include "tools/dev_service/demo_seed.h"

#include "tools/dev_service/model.h"

namespace plimo::dev {

DemoSeed seedDemo(Model& model, const std::string& token) {
  DemoSeed seed;
  seed.username = "demo";
  seed.password = "demo1234";
  AccountSpec demo;
  demo.username = seed.username;
  demo.password = seed.password;
  demo.name = "Người dùng thử";
  demo.features = Json{{"people_chat", true}, {"calls", true}, {"group_files", true}, {"group_calls", true}};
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
  }

  std::vector<int64_t> members{me.id};
  members.insert(members.end(), friends.begin(), friends.end());
  Chat& group = model.addGroup("Nhóm bạn bè", members);
  model.addMessage(group.id, friends[0], "Chào cả nhóm!");
  model.addMessage(group.id, friends[1], "Tối nay họp nhóm lúc 8 giờ nhé.");

  AccountSpec botSpec;
  botSpec.username = "echo_bot";
  botSpec.name = "Bot Nhắc Lại";
  botSpec.bot = true;
  botSpec.behaviour = "echo";
  Account& bot = model.addAccount(botSpec);
  Chat& botChat = model.botChat(me.id, bot.id);
  model.addMessage(botChat.id, bot.id, "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế.");
  return seed;
}

}  // namespace plimo::dev
