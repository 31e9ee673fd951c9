#include "app/screens/settings/open_avatar_editor.h"

#include <memory>
#include <utility>

#include "app/avatars_api.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/show_panel.h"

namespace plimo {
namespace {

// The id whose picture an operation changes.
int64_t targetOf(AppState& state, std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
  if (groupChatId) return *groupChatId;
  if (botId) return *botId;
  return state.user() != nullptr ? state.user()->id : 0;
}

// The answer still belongs to the session that asked.
bool current(const AppState& state, uint64_t generation) {
  return !state.disposed() && state.generation() == generation;
}

void learn(AppState& state, int64_t id, const std::string& avatar) {
  state.avatarBook().learn(id, avatar);
  state._sawAvatar(id, avatar);
}

// Free coroutines, not capturing lambdas: the editor, and the actions with it, may go while one waits.
// The request starts at once; its answer is learned when it still belongs to this session.
async::Task<void> learnAnswer(AppState& state, int64_t id, async::Task<std::string> answer) {
  const uint64_t generation = state.generation();
  std::string avatar = co_await std::move(answer);
  if (current(state, generation)) learn(state, id, avatar);
}

async::Task<void> removeAvatar(AppState& state, std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
  const int64_t id = targetOf(state, botId, groupChatId);
  const uint64_t generation = state.generation();
  co_await AvatarsApi::removeAvatar(state.api(), botId, groupChatId);
  if (current(state, generation)) learn(state, id, "");
}

}  // namespace

AvatarEditorActions avatarEditorActions(AppState& state) {
  AvatarEditorActions actions;
  actions.choosePreset = [&state](std::string presetId, std::optional<int64_t> botId,
                                  std::optional<int64_t> groupChatId) {
    return learnAnswer(state, targetOf(state, botId, groupChatId),
                       AvatarsApi::choosePresetAvatar(state.api(), std::move(presetId), botId, groupChatId));
  };
  actions.remove = [&state](std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
    return removeAvatar(state, botId, groupChatId);
  };
  actions.upload = [&state](std::string bytes, std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
    return learnAnswer(state, targetOf(state, botId, groupChatId),
                       AvatarsApi::uploadAvatar(state.api(), std::move(bytes), botId, groupChatId));
  };
  actions.refreshCatalog = [&state] { async::spawn(state.refreshAvatarCatalog(true), "avatar"); };
  actions.refreshGroup = [&state](int64_t groupChatId) { return state.refreshGroup(groupChatId); };
  actions.accountAvatar = [&state] { return state.user() != nullptr ? state.user()->avatar : std::string(); };
  return actions;
}

async::Deferred<void> openAvatarEditor(Gtk::Widget& context, AppState& state, AvatarSources sources, int64_t id,
                                       std::string name, std::string username, AvatarEditorTarget target) {
  return showPanel(context, [&state, sources, id, name = std::move(name), username = std::move(username),
                             target = std::move(target)](bool asPanel) {
    AvatarEditor::Inputs inputs;
    inputs.id = id;
    inputs.name = name;
    inputs.username = username;
    inputs.avatar = target.avatar;
    inputs.botId = target.botId;
    inputs.groupChatId = target.groupChatId;
    inputs.inPanel = asPanel;
    auto self = std::make_shared<Gtk::Widget*>(nullptr);
    auto editor = std::make_unique<AvatarEditor>(avatarEditorActions(state), state.avatarCatalog(), sources,
                                                 std::move(inputs), [self] {
                                                   if (*self != nullptr) SettingsBar::popRouteOf(**self);
                                                 });
    *self = editor.get();
    return editor;
  });
}

}  // namespace plimo
