#pragma once

// The one way secondary screens open. On a window at least 640 wide the screen lies over the pages as
// a rounded modal dialog behind a dismissing barrier, its size capped (560 by 760, or 960 by 720 for
// a screen that asks for the large size); below that it becomes a full-screen page with the drag-back
// gesture. The caller only supplies the builder, which is always told that it is shown as a panel
// (so it shows its own close button); it never chooses the form.

#include <gtkmm/bin.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/async/deferred.h"
#include "app/controls/paced_travel.h"
#include "toolkit/route.h"
#include "toolkit/weak_widget.h"

namespace plimo {

// Builds the screen; the flag is always set by showPanel.
using PanelBuilder = std::function<std::unique_ptr<Gtk::Widget>(bool asPanel)>;

// The window width from which the dialog form is used.
inline constexpr int kPanelDialogWidth = 640;

struct PanelLimit {
  int width = 560;
  int height = 760;
};
inline constexpr PanelLimit kPanelLimit{560, 760};
inline constexpr PanelLimit kLargePanelLimit{960, 720};

// A screen that wants the large dialog (the account storage screen) says so by deriving from this.
class LargePanel {
 public:
  virtual ~LargePanel() = default;
};

// The dialog's frame: it takes as much of the window as its limit allows, keeping 24 from the left and
// right edges and 32 from the top and bottom, with rounded corners and a one-pixel outline.
class PanelFrame : public Gtk::Bin {
 public:
  PanelFrame(std::unique_ptr<Gtk::Widget> content, PanelLimit limit);

  ~PanelFrame() override;

  // The limit the dialog has or is growing (or shrinking) to; shownLimit is the one it has now.
  PanelLimit limit() const { return _limit; }
  PanelLimit shownLimit() const;
  Gtk::Widget& content() { return *_content; }

  // Shows `page` in place of the content, the dialog grown to the large limit, until the route's Back
  // (Escape, a close button that pops, ...) takes it away again and brings the content back at its own
  // limit; only a further Back closes the dialog. A page opened from a shown page lies over it, and
  // its Back shows that page again (the storage screen's device cache, back to the storage). The
  // dialog grows and shrinks over 200 ms on the application's beat (at once with reduced motion).
  void openInPlace(std::unique_ptr<Gtk::Widget> page);
  Gtk::Widget* inPlace() { return _pages.empty() ? nullptr : _pages.back().page.get(); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // The room the window leaves for the dialog: its size less the insets; none before it is laid out.
  int _room(bool horizontal) const;

  // Takes away the page of `entry` and those above it, showing what lies below.
  void _closeFrom(const std::shared_ptr<toolkit::LocalHistoryEntry>& entry);
  void _focusInto(Gtk::Widget& page, GtkWidget* preferred);
  // Makes `limit` the one the dialog travels to.
  void _growTo(PanelLimit limit);

  std::unique_ptr<Gtk::Widget> _content;
  PanelLimit _limit;
  PanelLimit _ownLimit;
  // How far the shown limit has come from where the last travel began (0) to _limit (1).
  PanelLimit _fromLimit;
  std::unique_ptr<PacedTravel> _growth;
  struct InPlacePage {
    std::unique_ptr<Gtk::Widget> page;
    std::shared_ptr<toolkit::LocalHistoryEntry> entry;
  };
  // The pages shown in place of the content, the last one on top.
  std::vector<InPlacePage> _pages;
  toolkit::Route* _route = nullptr;
  // Where the focus was in the content when a page took its place; cleared by GTK if it goes.
  toolkit::WeakWidget _returnFocus;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The dialog frame `context` lies in, or none (a page, or no panel at all).
PanelFrame* panelFrameOf(Gtk::Widget& context);

// Shows the built screen on the navigator near `context` and settles when it is gone (settled at once
// when there is no navigator).
async::Deferred<void> showPanel(Gtk::Widget& context, const PanelBuilder& builder);

}  // namespace plimo
