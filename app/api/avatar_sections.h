#pragma once

// The avatar editor's preset sections: which presets a person, bot or group is offered, in order.

#include <string>
#include <vector>

#include "app/records/avatar_catalog.h"

namespace plimo {

struct PresetSection {
  std::string key;  // "season", "group", "general" or "festive"
  std::vector<AvatarPreset> presets;
  std::string title;  // the Vietnamese key; the view looks it up through tr
};

// Sets meant for groups are offered only to a group; the season comes first when a usable set has
// its id; sections without presets are left out.
std::vector<PresetSection> presetSections(const AvatarCatalog& catalog, bool group);

}  // namespace plimo
