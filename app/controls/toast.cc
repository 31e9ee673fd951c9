/*
 * Fills in the options of a top notice and passes them with the message to TopNotice::show.
 */
#include "app/controls/toast.h"

#include "app/controls/top_notice.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

constexpr std::chrono::milliseconds kUndoShownFor{5000};

}  // namespace

void toast(Gtk::Widget& context, const std::string& message, std::optional<ToastAction> action, bool warning) {
  TopNotice::Options options;
  options.warning = warning;
  // The label and its callback are set together or not at all; without an action both keep the
  // defaults of TopNotice::Options.
  if (action) {
    options.action = std::move(action->first);
    options.onAction = std::move(action->second);
  }
  TopNotice::show(context, message, std::move(options));
}

void undoToast(Gtk::Widget& context, const std::string& message, std::function<void()> undo) {
  TopNotice::Options options;
  options.action = std::string(tr("Hoàn tác"));
  options.onAction = std::move(undo);
  options.shownFor = kUndoShownFor;
  TopNotice::show(context, message, std::move(options));
}

}  // namespace plimo
