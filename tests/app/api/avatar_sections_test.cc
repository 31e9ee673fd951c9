// The avatar editor's preset sections for a person, a bot and a group.

#include "app/api/avatar_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::testing {
namespace {

struct Summary {
  std::string key;
  size_t count;
  std::string title;
  friend bool operator==(const Summary&, const Summary&) = default;
};

std::vector<Summary> summary(const std::vector<PresetSection>& sections) {
  std::vector<Summary> out;
  for (const PresetSection& s : sections) out.push_back({s.key, s.presets.size(), s.title});
  return out;
}

TEST(PresetSectionsTest, BuiltInCatalogueForAPersonAndForAGroup) {
  const AvatarCatalog& c = AvatarCatalog::builtIn();
  EXPECT_EQ(summary(presetSections(c, false)),
            (std::vector<Summary>{{"general", 90, "Ảnh mẫu"}, {"festive", 40, "Lễ hội"}}));
  EXPECT_EQ(summary(presetSections(c, true)),
            (std::vector<Summary>{{"group", 30, "Mẫu nhóm"}, {"general", 90, "Mẫu khác"}, {"festive", 40, "Lễ hội"}}));
}

TEST(PresetSectionsTest, SeasonComesFirstOnlyWhenItsSetIsUsable) {
  AvatarCatalog c = AvatarCatalog::builtIn();
  c.season = "tet";
  std::vector<PresetSection> person = presetSections(c, false);
  EXPECT_EQ(summary(person), (std::vector<Summary>{{"season", 10, "Mùa này"}, {"general", 90, "Ảnh mẫu"}, {"festive", 30, "Lễ hội"}}));
  EXPECT_EQ(person[0].presets[0].id, "tet-envelope");

  // A season meant for groups: no season section in a personal editor, and no group presets either.
  c.season = "group";
  EXPECT_EQ(summary(presetSections(c, false)),
            (std::vector<Summary>{{"general", 90, "Ảnh mẫu"}, {"festive", 40, "Lễ hội"}}));
  EXPECT_EQ(summary(presetSections(c, true)),
            (std::vector<Summary>{{"season", 30, "Mùa này"}, {"general", 90, "Mẫu khác"}, {"festive", 40, "Lễ hội"}}));
}

}  // namespace
}  // namespace plimo::testing
