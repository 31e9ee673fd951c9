/*
 * Wires the avatar editor to the app state and opens it in a panel. avatarEditorActions turns the
 * editor's requests into calls on the people and groups state, and openAvatarEditor builds the
 * editor from those actions and the target's ids when showPanel asks for its content. The editor's
 * close callback pops the route that holds it.
 */
#include "app/screens/settings/open_avatar_editor.h"

#include <memory>
#include <utility>

#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"

namespace plimo {

AvatarEditorActions avatarEditorActions(AppState& state) {
  AvatarEditorActions actions;
  actions.choosePreset = [&state](std::string presetId, std::optional<int64_t> botId,
                                  std::optional<int64_t> groupChatId) {
    return state.owned(state.people().choosePresetAvatar(std::move(presetId), botId, groupChatId));
  };
  actions.remove = [&state](std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
    return state.owned(state.people().removeAvatar(botId, groupChatId));
  };
  actions.upload = [&state](std::string bytes, std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
    return state.owned(state.people().uploadAvatar(std::move(bytes), botId, groupChatId));
  };
  // The catalogue refresh is spawned here and returns nothing to the editor, unlike refreshGroup
  // and the avatar changes, whose work is returned for the editor to run.
  actions.refreshCatalog = [&state] { async::spawn(state.owned(state.people().refreshAvatarCatalog(true)), "avatar"); };
  actions.refreshGroup = [&state](int64_t groupChatId) { return state.owned(state.groups().refreshGroup(groupChatId)); };
  actions.accountAvatar = [&state] { return state.user() != nullptr ? state.user()->avatar : std::string(); };
  return actions;
}

async::Deferred<void> openAvatarEditor(Gtk::Widget& context, AppState& state, AvatarSources sources, int64_t id,
                                       std::string name, std::string username, AvatarEditorTarget target) {
  return showPanel(context, [&state, sources, id, name = std::move(name), username = std::move(username),
                             target = std::move(target)](bool asPanel) {
    // The builder lambda is not mutable, so its captures are const and the inputs take copies of
    // them.
    AvatarEditor::Inputs inputs;
    inputs.id = id;
    inputs.name = name;
    inputs.username = username;
    inputs.avatar = target.avatar;
    inputs.botId = target.botId;
    inputs.groupChatId = target.groupChatId;
    inputs.inPanel = asPanel;
    // The close callback has to exist before the editor it closes. Both share this cell, which is
    // filled once the editor is made; until then a call to the callback does nothing.
    auto self = std::make_shared<Gtk::Widget*>(nullptr);
    auto editor = std::make_unique<AvatarEditor>(avatarEditorActions(state), state.people().avatarCatalog(), sources,
                                                 std::move(inputs), [self] {
                                                   if (*self != nullptr) SettingsBar::popRouteOf(**self);
                                                 });
    *self = editor.get();
    return editor;
  });
}

}  // namespace plimo
