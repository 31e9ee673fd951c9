#pragma once

// Where a chat's panel (the plan, the pins) stands: beside the messages when the chat is wide, else
// over the chat as a dialog, a full page or a bottom sheet. The panel is built for the form it gets
// and is handed the one way to close itself there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/widget.h>

#include "app/screens/chat/panel/chat_side_panel.h"

namespace plimo::chat {

// `sheet` and `fullScreen` are the narrow windows' forms; `side` and `dialog` the wide ones.
enum class PanelForm { side, dialog, sheet, fullScreen };

inline bool phoneForm(PanelForm form) { return form == PanelForm::sheet || form == PanelForm::fullScreen; }

// Windows at least this wide take a panel as a dialog rather than a page or a sheet.
inline constexpr int kPanelDialogFromWidth = 640;

// Which form a panel takes for a chat `hostWidth` wide in a window `windowWidth` wide.
PanelForm panelFormFor(double hostWidth, int windowWidth, bool sheetOnPhone);

// Builds the panel for `form`; `close` takes it away again (empties the side area or pops its route)
// and does nothing once the panel is gone.
using PanelBuilder = std::function<std::unique_ptr<Gtk::Widget>(PanelForm form, std::function<void()> close)>;

// Shows the panel under `name`; when the side area already shows that name, closes it instead.
// Gives the form used, or none when it closed the side area or had nowhere to show the panel.
std::optional<PanelForm> openChatPanel(Gtk::Widget& context, ChatSideController& side, const PanelBuilder& build,
                                       const std::string& name, bool sheetOnPhone = false);

}  // namespace plimo::chat
