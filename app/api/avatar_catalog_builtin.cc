// The built-in avatar catalogue: what the editor offers before the server's catalogue is known.

#include "app/records/avatar_catalog.h"

#include <vector>

namespace plimo {
namespace {

// One preset with its Vietnamese and English names. The id lacks the "p-" prefix that avatar ids
// carry: "fox" is chosen as "p-fox" and its picture is assets/avatars/fox.png. Neither set nor
// group enters that path, so an id must be unique across the whole table, as "cat", "robot-cat",
// "hw-cat" and "tet-cat" are. isUsableAvatarId accepts ASCII letters, digits, "-" and "_" only,
// and its limit of 128 characters includes the prefix, which leaves 126 for the id here.
struct Row {
  const char* id;
  const char* vi;
  const char* en;
};

// A run of rows that share one set and one group, so the pair is written once instead of on each
// row. A set may span several sections: "general" is split into animals, robots, people, nature
// and shapes, while each festive set has a single section whose group repeats the set's name. The
// set must match an id in kSets, because presetSections walks the catalogue's sets and asks for
// the presets of each; rows under an unknown set would never be offered there.
struct Section {
  const char* set;
  const char* group;
  std::vector<Row> rows;
};

// Turns the two tables into one catalogue: the sets are copied as they stand, and the nested
// sections are flattened into a single list of presets that each carry their own set and group.
// The order of both tables is kept, so moving a row or a section here moves it in the catalogue.
AvatarCatalog build() {
  // The last value says whom a set is for, and presetSections drops a set marked "group" unless it
  // is asked for a group's avatar. That function also singles out the id "general", and any other
  // set that is not for groups falls under its festive heading. Renaming "general" here alone
  // would therefore move its pictures to the festive section. The festive sets appear there in the
  // order of this table.
  static const AvatarSet kSets[] = {
      {"general", "Mẫu", "Pictures", "all"},
      {"group", "Mẫu nhóm", "Group pictures", "group"},
      {"halloween", "Halloween", "Halloween", "all"},
      {"christmas", "Giáng sinh", "Christmas", "all"},
      {"tet", "Tết", "Lunar New Year", "all"},
      {"holiday", "Đại lễ", "National holidays", "all"},
  };
  // A row here also makes its id a bundled preset, since isBundledPreset is answered from this
  // catalogue. A new row therefore needs its picture among the application's assets under the same
  // id.
  const Section sections[] = {
      {"general", "animals",
       {{"fox", "Cáo", "Fox"},
        {"cat", "Mèo", "Cat"},
        {"dog", "Chó", "Dog"},
        {"bear", "Gấu", "Bear"},
        {"panda", "Gấu trúc", "Panda"},
        {"bunny", "Thỏ", "Bunny"},
        {"owl", "Cú mèo", "Owl"},
        {"penguin", "Chim cánh cụt", "Penguin"},
        {"koala", "Gấu túi", "Koala"},
        {"lion", "Sư tử", "Lion"},
        {"tiger", "Hổ", "Tiger"},
        {"frog", "Ếch", "Frog"},
        {"raccoon", "Gấu mèo", "Raccoon"},
        {"whale", "Cá voi", "Whale"},
        {"chick", "Gà con", "Chick"},
        {"octopus", "Bạch tuộc", "Octopus"},
        {"elephant", "Voi", "Elephant"},
        {"monkey", "Khỉ", "Monkey"},
        {"pig", "Heo", "Pig"},
        {"cow", "Bò sữa", "Cow"},
        {"hedgehog", "Nhím", "Hedgehog"},
        {"turtle", "Rùa", "Turtle"},
        {"unicorn", "Kỳ lân", "Unicorn"},
        {"sloth", "Con lười", "Sloth"}}},
      {"general", "robots",
       {{"robot-round", "Rô-bốt tròn", "Round robot"},
        {"robot-box", "Rô-bốt hộp", "Box robot"},
        {"robot-visor", "Rô-bốt kính chắn", "Visor robot"},
        {"robot-cyclops", "Rô-bốt một mắt", "Cyclops robot"},
        {"robot-tv", "Rô-bốt ti vi", "TV robot"},
        {"robot-bolt", "Rô-bốt tia chớp", "Lightning robot"},
        {"robot-cat", "Rô-bốt mèo", "Cat robot"},
        {"robot-dome", "Rô-bốt mái vòm", "Dome robot"},
        {"robot-ears", "Rô-bốt tai to", "Big-eared robot"},
        {"robot-chat", "Rô-bốt trò chuyện", "Chatty robot"},
        {"bot-antenna", "Bot ăng-ten", "Antenna bot"},
        {"bot-smile", "Bot mỉm cười", "Smiling bot"},
        {"bot-bulb", "Bot bóng đèn", "Light bulb bot"},
        {"bot-drone", "Bot máy bay", "Drone bot"},
        {"bot-secretary", "Bot thư ký", "Secretary bot"},
        {"bot-guard", "Bot bảo vệ", "Guard bot"},
        {"bot-pixel", "Bot điểm ảnh", "Pixel bot"},
        {"bot-drop", "Bot giọt nước", "Droplet bot"},
        {"bot-moon", "Bot mặt trăng", "Moon bot"},
        {"bot-gift", "Bot hộp quà", "Gift bot"},
        {"bot-star", "Bot ngôi sao", "Star bot"},
        {"bot-scientist", "Bot nhà khoa học", "Scientist bot"}}},
      {"general", "people",
       {{"boy", "Cậu bé", "Boy"},
        {"girl", "Cô bé", "Girl"},
        {"bun", "Tóc búi", "Hair bun"},
        {"beard", "Râu rậm", "Beard"},
        {"hijab", "Khăn trùm đầu", "Hijab"},
        {"curly", "Tóc xoăn", "Curly hair"},
        {"grandpa", "Ông", "Grandpa"},
        {"astronaut", "Phi hành gia", "Astronaut"},
        {"chef", "Đầu bếp", "Chef"},
        {"artist", "Họa sĩ", "Artist"},
        {"scholar", "Học giả", "Scholar"},
        {"grandma", "Bà", "Grandma"},
        {"ao-dai", "Cô gái áo dài", "Áo dài girl"},
        {"specs", "Đeo kính", "Glasses"},
        {"cap", "Mũ lưỡi trai", "Cap"},
        {"braids", "Tóc tết", "Braids"},
        {"gamer", "Game thủ", "Gamer"},
        {"doctor", "Bác sĩ", "Doctor"},
        {"engineer", "Kỹ sư", "Engineer"},
        {"cook", "Người nấu ăn", "Home cook"},
        {"musician", "Nhạc sĩ", "Musician"},
        {"athlete", "Vận động viên", "Athlete"}}},
      {"general", "nature",
       {{"planet", "Hành tinh", "Planet"},
        {"moon", "Mặt trăng", "Moon"},
        {"sun", "Mặt trời", "Sun"},
        {"mountain", "Núi", "Mountain"},
        {"wave", "Sóng biển", "Wave"},
        {"cactus", "Xương rồng", "Cactus"},
        {"mushroom", "Nấm", "Mushroom"},
        {"rocket", "Tên lửa", "Rocket"}}},
      {"general", "shapes",
       {{"bauhaus", "Bauhaus", "Bauhaus"},
        {"hex-bloom", "Hoa lục giác", "Hexagon bloom"},
        {"orbit", "Quỹ đạo", "Orbit"},
        {"prism", "Lăng kính", "Prism"},
        {"petals", "Cánh hoa", "Petals"},
        {"arches", "Mái vòm", "Arches"},
        {"checker", "Ô cờ", "Checkers"},
        {"sunburst", "Tia nắng", "Sunburst"},
        {"zigzag", "Ngoằn ngoèo", "Zigzag"},
        {"polka", "Chấm bi", "Polka dots"},
        {"tile", "Gạch hoa", "Tiles"},
        {"cube", "Khối lập phương", "Cube"},
        {"triangles", "Tam giác", "Triangles"},
        {"halfmoons", "Bán nguyệt", "Half moons"}}},
      {"group", "work",
       {{"g-team", "Đồng đội", "Team"},
        {"g-rocket", "Cất cánh", "Lift-off"},
        {"g-chart", "Biểu đồ", "Chart"},
        {"g-briefcase", "Cặp công tác", "Briefcase"},
        {"g-board", "Bảng kế hoạch", "Planning board"},
        {"g-idea", "Ý tưởng", "Idea"}}},
      {"group", "study",
       {{"g-grad", "Tốt nghiệp", "Graduation"},
        {"g-books", "Sách vở", "Books"},
        {"g-magnifier", "Kính lúp", "Magnifier"},
        {"g-flask", "Thí nghiệm", "Lab flask"},
        {"g-pencil", "Bút chì", "Pencil"},
        {"g-globe", "Quả địa cầu", "Globe"}}},
      {"group", "family",
       {{"g-home", "Mái ấm", "Home"},
        {"g-heart", "Trái tim", "Heart"},
        {"g-coffee", "Cà phê", "Coffee"},
        {"g-cake", "Bánh kem", "Cake"},
        {"g-campfire", "Lửa trại", "Campfire"},
        {"g-highfive", "Đập tay", "High five"}}},
      {"group", "hobby",
       {{"g-music", "Âm nhạc", "Music"},
        {"g-gamepad", "Tay cầm chơi game", "Gamepad"},
        {"g-football", "Bóng đá", "Football"},
        {"g-camera", "Máy ảnh", "Camera"},
        {"g-suitcase", "Du lịch", "Travel"},
        {"g-noodles", "Bát mì", "Noodle bowl"}}},
      {"group", "tech",
       {{"g-bots", "Các bot", "Bots"},
        {"g-chat", "Trò chuyện", "Chat"},
        {"g-code", "Mã nguồn", "Code"},
        {"g-spark", "Tia lửa", "Spark"},
        {"g-server", "Máy chủ", "Server"},
        {"g-cloud", "Đám mây", "Cloud"}}},
      {"halloween", "halloween",
       {{"hw-pumpkin", "Bí ngô cười", "Smiling pumpkin"},
        {"hw-ghost", "Bóng ma", "Ghost"},
        {"hw-cat", "Mèo đen", "Black cat"},
        {"hw-hat", "Mũ phù thủy", "Witch hat"},
        {"hw-bat", "Dơi", "Bat"},
        {"hw-skull", "Đầu lâu", "Skull"},
        {"hw-cauldron", "Vạc phép", "Cauldron"},
        {"hw-vampire", "Ma cà rồng", "Vampire"},
        {"hw-mummy", "Xác ướp", "Mummy"},
        {"hw-candy", "Kẹo ngọt", "Candy"}}},
      {"christmas", "christmas",
       {{"xm-santa", "Ông già Noel", "Santa"},
        {"xm-reindeer", "Tuần lộc", "Reindeer"},
        {"xm-tree", "Cây thông", "Christmas tree"},
        {"xm-snowman", "Người tuyết", "Snowman"},
        {"xm-gift", "Quà Giáng sinh", "Christmas gift"},
        {"xm-bells", "Chuông", "Bells"},
        {"xm-snowflake", "Bông tuyết", "Snowflake"},
        {"xm-ginger", "Bánh gừng", "Gingerbread"},
        {"xm-penguin", "Chim cánh cụt đội mũ", "Penguin in a hat"},
        {"xm-robot", "Rô-bốt Giáng sinh", "Christmas robot"}}},
      {"tet", "tet",
       {{"tet-envelope", "Bao lì xì", "Lucky envelope"},
        {"tet-mai", "Hoa mai", "Apricot blossom"},
        {"tet-dao", "Hoa đào", "Peach blossom"},
        {"tet-banhchung", "Bánh chưng", "Chưng cake"},
        {"tet-lantern", "Đèn lồng", "Lantern"},
        {"tet-firework", "Pháo hoa", "Firework"},
        {"tet-fruits", "Mâm ngũ quả", "Five-fruit tray"},
        {"tet-goat", "Dê con", "Little goat"},
        {"tet-cat", "Mèo Tết", "Tết cat"},
        {"tet-robot", "Rô-bốt Tết", "Tết robot"}}},
      {"holiday", "holiday",
       {{"vn-flag", "Cờ đỏ sao vàng", "National flag"},
        {"vn-star", "Ngôi sao vàng", "Gold star"},
        {"vn-lotus", "Hoa sen", "Lotus"},
        {"vn-fireworks", "Pháo hoa mừng lễ", "Holiday fireworks"},
        {"vn-dove", "Chim bồ câu", "Dove"},
        {"vn-nonla", "Nón lá", "Conical hat"},
        {"vn-aodai", "Áo dài", "Áo dài"},
        {"vn-drum", "Trống đồng", "Bronze drum"},
        {"vn-ribbon", "Ruy băng", "Ribbon"},
        {"vn-robot", "Rô-bốt mừng lễ", "Holiday robot"}}},
  };
  // No fetch time is filled in here, and AvatarCatalogBook depends on that: a catalogue without
  // one counts as stale and its tag is not sent, so the first refresh that finds no cached copy
  // asks the server for a full catalogue.
  AvatarCatalog catalog;
  for (const AvatarSet& set : kSets) catalog.sets.push_back(set);
  for (const Section& section : sections) {
    for (const Row& row : section.rows) {
      // The values are positional and group comes before set, the reverse of their order in
      // Section. Both are plain strings, so swapping them would still compile and would file the
      // preset under the wrong set. The first row becomes {"fox", "Cáo", "Fox", "animals",
      // "general"}.
      catalog.presets.push_back(AvatarPreset{row.id, row.vi, row.en, section.group, section.set});
    }
  }
  return catalog;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid and later
// calls cost nothing; the language makes that first initialisation happen once even when threads
// race. AvatarCatalogBook starts from its own copy, so a fetched catalogue never alters this one,
// and the check for bundled presets keeps answering for what ships with the application.
const AvatarCatalog& AvatarCatalog::builtIn() {
  static const AvatarCatalog kCatalog = build();
  return kCatalog;
}

}  // namespace plimo
