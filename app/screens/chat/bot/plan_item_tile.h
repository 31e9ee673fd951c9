#pragma once

// One row of the plan panel: a plan item, or a bot job that stands under no item. It shows the status
// mark, the title with the item's number, a line with the status chip, a time text, the note, a link
// to the item's job and the group's name, the running job's current step with a thin step bar, and
// under all that the panel's action row. The panel decides which tile is current or hovered, what the
// step reads and what a tap does; the tile only shows and reports.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "app/records/chat_plan.h"
#include "app/records/work_job.h"

namespace plimo::chat {

class RoundedBox;

// The time text of a tile (and whether it follows the clock): "thoát mã 3", "xong 14:05",
// "huỷ 03/04 09:12", "12 phút", "review · 3 phút", ...; `now` in seconds since the epoch. Exactly
// one of item and unfiled is given.
std::pair<std::string, bool> planTileTime(const PlanItem* item, const UnfiledJob* unfiled, double now, bool chip);
// "14:05" for a time within the last 24 hours (or ahead) unless `date`, else "03/04 14:05"; local time.
std::string planWhen(double now, double seconds, bool date);

class PlanItemTile : public Gtk::EventBox {
 public:
  struct Input {
    std::optional<PlanItem> item;
    std::optional<UnfiledJob> unfiled;  // exactly one of item and unfiled
    std::function<double()> now;
    std::string group;
    bool chip = false;
    bool current = false;
    std::optional<std::string> step;
    std::function<void()> onTap;  // none: the tile is no button
    // The action row for whether it shows (null: nothing).
    std::function<Gtk::Widget*(bool show)> actions;
    std::function<void(bool entering)> onHover;  // none: the tile's own hover flag decides
    bool hovered = false;
    std::function<std::optional<WorkJob>(const std::string& jobId)> liveJob;
    // Opens the job's detail beside `link`; none: the job id is plain text.
    std::function<void(const PlanJob& job, const std::string& title, Gtk::Widget& link)> onJob;
  };
  explicit PlanItemTile(Input input);

  // The tile's id in keys: the item's number, else the job's id.
  const std::string& ref() const { return _ref; }
  // Shows a live time text as of the clock now.
  void retime();
  bool live() const { return _liveTime != nullptr; }
  // The panel's hover mark moved onto or off this tile.
  void setHovered(bool hovered);
  // The pointer is over the tile, as far as its crossing events told it.
  bool pointerInside() const { return _hover; }
  // What screen readers read for the tile.
  const std::string& spoken() const { return _spoken; }

 private:
  void _build();
  void _paint();
  void _refreshActions();
  Gtk::Widget* _subline(PlanStatus status, bool failed, const std::string& time, bool live, const PlanJob* job);
  Gtk::Widget* _stepBlock(const PlanJob* job);

  Input _in;
  std::string _ref;
  std::string _spoken;
  bool _hover = false;
  bool _focus = false;
  RoundedBox* _box = nullptr;
  Gtk::Box* _actionSlot = nullptr;
  Gtk::Label* _liveTime = nullptr;
  std::optional<bool> _actionsShown;
};

}  // namespace plimo::chat
