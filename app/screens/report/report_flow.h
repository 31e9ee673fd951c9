#pragma once

// The safety flows several screens share: reporting a message, chat or account (optionally blocking it
// at the same time), blocking after a confirmation or unblocking at once, and deleting the account.

#include <gtkmm/widget.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/task.h"

namespace plimo {

class AppState;

// The reasons of a report in their order: the code the server takes and the translated label.
std::vector<std::pair<std::string, std::string>> reportReasons();

struct ReportTarget {
  int64_t accountId = 0;
  int64_t chatId = 0;
  int64_t messageId = 0;
};

// The report dialog. `blockId`: the chat or account the user may block together with the report;
// `title` is already translated by the caller. A sent report ends with a toast on `context` when it is
// still shown.
async::Task<void> reportFlow(Gtk::Widget& context, AppState& state, std::optional<int64_t> blockId,
                             std::string blockName, std::string title, ReportTarget target = {});

// Unblocks `id` at once, or blocks it after asking; `person`: a person seen in a person chat or
// profile, as opposed to a member seen in a group. A server refusal is told as a toast.
async::Task<void> toggleBlock(Gtk::Widget& context, AppState& state, int64_t id, bool isBot, std::string name,
                              bool person = false);

// The dialog that deletes the account for good; true when it was deleted (which also signs it out).
async::Task<bool> deleteAccountFlow(Gtk::Widget& context, AppState& state);

}  // namespace plimo
