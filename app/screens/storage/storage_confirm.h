#pragma once

// The one sheet in which every storage deletion is confirmed: how many items of which kind and how
// many bytes go, who is affected, and for a large permanent deletion an explicit acknowledgement.
// A centred card on a wide window, a bottom sheet that can be dragged away on a narrow one; it lies
// in the window's overlay host above the current page and claims that page's next Back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "app/async/deferred.h"

namespace plimo::storage {

struct StorageConfirmOptions {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> action;
  std::optional<std::string> category;  // none: "file"
  // Shown in the chats chip; a managed widget the sheet takes.
  Gtk::Widget* chatAvatar = nullptr;
  bool irreversible = true;
};

// A permanent deletion of 100 items or of 1 GiB needs the acknowledgement box ticked.
bool storageConfirmNeedsAck(int64_t n, int64_t bytes, bool irreversible);

// True when the user confirmed, false for every other end (Cancel, the scrim, Escape, Back, the page
// popped, the sheet dragged away). Without an overlay host the answer is false at once.
async::Deferred<bool> showStorageConfirm(Gtk::Widget& context, int64_t bytes, std::vector<std::string> chats,
                                         int64_t n, StorageConfirmOptions options = {});

// The sheet on screen, for tests: null when none is shown.
class StorageConfirmView;
StorageConfirmView* shownStorageConfirm();

class StorageConfirmView {
 public:
  virtual ~StorageConfirmView() = default;
  virtual Gtk::Widget& card() = 0;
  virtual double sheetOffset() const = 0;
  virtual bool wide() const = 0;
  // A vertical drag on the narrow sheet, then its release with a downward speed.
  virtual void dragBy(double dy) = 0;
  virtual void dragEnd(double velocity) = 0;
};

}  // namespace plimo::storage
