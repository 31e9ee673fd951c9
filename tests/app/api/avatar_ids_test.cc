// Avatar ids, the letter tile's colour and initial, variants and names, and the avatar book.

#include "app/api/avatar_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/api/avatar_book.h"

namespace plimo::testing {
namespace {

// Tables of inputs and expected results pin the avatar helpers: a name's initial, an id's tile
// colour, the variant for a drawn size, and file names, addresses and usable ids. Those rows stand
// alone. The later tests drive AvatarBook, where learn and clear change what of() returns and
// report through signalChanged(), so there the order of the calls decides the expected counts.
TEST(AvatarInitialTest, FirstClusterOfTheTrimmedNameUpperCased) {
  struct Row {
    const char* name;
    const char* initial;
  } rows[] = {
      {"", "?"},
      {"   \t ", "?"},
      {"anna", "A"},
      {"  bình", "B"},
      {"é…", "É"},
      {"e\xCC\x81tienne", "E\xCC\x81"},              // e + combining acute stays one cluster
      {"👍🏽 thumbs", "👍🏽"},                          // emoji with its skin tone
      {"👨‍👩‍👧 family", "👨‍👩‍👧"},                     // joined emoji sequence
      {"🇻🇳 Việt", "🇻🇳"},                            // a flag is one cluster
      {"đức", "Đ"},
  };
  for (const Row& row : rows) EXPECT_EQ(avatarInitial(row.name), row.initial) << row.name;
}

// The sign is dropped after the remainder, so -5 shares the colour of 5. The lowest int64 has no
// positive counterpart, yet its remainder is 0 and it gets the colour of id 0.
TEST(AvatarColorTest, IndexIsTheAbsoluteRemainderModEight) {
  struct Row {
    int64_t id;
    uint32_t colour;
  } rows[] = {
      {0, 0xFF0F766E},  {5, 0xFF047857},  {-5, 0xFF047857}, {8, 0xFF0F766E}, {7, 0xFFA21CAF},
      {-1, 0xFF6D28D9}, {std::numeric_limits<int64_t>::min(), 0xFF0F766E},
      {std::numeric_limits<int64_t>::max(), 0xFFA21CAF},
  };
  for (const Row& row : rows) EXPECT_EQ(avatarColor(row.id), row.colour) << row.id;
}

TEST(AvatarVariantTest, SmallVariantServesUpTo128PhysicalPixels) {
  struct Row {
    double size, scale;
    int variant;
  } rows[] = {{40, 3, 128}, {40, 3.5, 512}, {64, 2, 128}, {64, 2.01, 512}, {128, 1, 128}, {360, 1, 512}};
  // Size times scale is held against 128 inclusive: 64 at 2 gives exactly 128 and stays small,
  // while 64 at 2.01 gives 128.64 and needs 512.
  for (const Row& row : rows) EXPECT_EQ(avatarVariant(row.size, row.scale), row.variant) << row.size << "@" << row.scale;
}

TEST(AvatarIdsTest, NamesAndAddressesOfVariants) {
  // The id picks the extension: a "p-" preset is a png, the uploaded-style id on the next line a
  // jpg.
  EXPECT_EQ(avatarFileName("p-fox", 128), "p-fox-128.png");
  EXPECT_EQ(avatarFileName("a1b2", 512), "a1b2-512.jpg");
  EXPECT_EQ(avatarUrl("http://127.0.0.1:80", "p-moose", 512), "http://127.0.0.1:80/avatars/p-moose-512.png");
  EXPECT_EQ(presetAsset("p-fox"), "assets/avatars/fox.png");
  EXPECT_TRUE(isPresetAvatar("p-fox"));
  EXPECT_FALSE(isPresetAvatar("fox"));
  EXPECT_TRUE(isBundledPreset("p-fox"));
  EXPECT_TRUE(isBundledPreset("p-vn-robot"));
  EXPECT_FALSE(isBundledPreset("p-moose"));  // only a server catalogue offers it
  EXPECT_FALSE(isBundledPreset("fox"));
}

TEST(AvatarIdsTest, OnlyPlainIdsNameAFileOrAnAddress) {
  struct Row {
    std::string id;
    bool usable;
  } rows[] = {
      {"p-fox", true},           {"a1B2_c-3", true},       {std::string(128, 'a'), true},
      {std::string(129, 'a'), false}, {"", false},         {"../x", false},
      {"a/b", false},            {"a.b", false},           {"%2e%2e", false},
      {"a b", false},            {std::string("a\0b", 3), false}, {"ảnh", false},
  };
  // The row with an embedded NUL is built with an explicit length of 3. Built from a plain literal
  // it would end at "a", which is a usable id.
  for (const Row& row : rows) EXPECT_EQ(isUsableAvatarId(row.id), row.usable) << row.id;
}

// ---- The book -----------------------------------------------------------------------------------------

TEST(AvatarBookTest, NotifiesOnlyWhenSomethingChanges) {
  AvatarBook book;
  int notes = 0;
  book.signalChanged().connect([&] { ++notes; });

  EXPECT_EQ(book.of(7, "old"), "old");
  book.learn(7, "");  // nothing stored counts as different, even for ""
  EXPECT_EQ(notes, 1);
  // A stored empty string beats the fallback, which is returned just for ids the book has no entry
  // for.
  EXPECT_EQ(book.of(7, "old"), "");
  book.learn(7, "");
  EXPECT_EQ(notes, 1);
  book.learn(7, "p-fox");
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(book.of(7, "old"), "p-fox");

  book.clear();
  EXPECT_EQ(notes, 3);
  EXPECT_EQ(book.of(7, "old"), "old");
  // Clearing an already empty book changes nothing, so the count stays at 3.
  book.clear();
  EXPECT_EQ(notes, 3);
}

TEST(AvatarBookTest, BooksAreIndependent) {
  AvatarBook first;
  AvatarBook second;
  int secondNotes = 0;
  second.signalChanged().connect([&] { ++secondNotes; });
  // Both books use id 7, so a shared store or signal would show up as a lost "p-owl" or a second
  // note.
  second.learn(7, "p-owl");
  first.learn(7, "p-fox");
  first.clear();
  EXPECT_EQ(second.of(7, "none"), "p-owl");
  EXPECT_EQ(secondNotes, 1);
}

}  // namespace
}  // namespace plimo::testing
