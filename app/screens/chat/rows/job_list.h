#pragma once

// The running jobs of a working bot under its card: one row per job with its title, elapsed time and
// status; six jobs or more switch to compact one-line rows under a heading with the count. Each row
// is one button that opens the job's details.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "app/records/instant.h"
#include "app/records/work_job.h"

namespace plimo::chat {

class JobList : public Gtk::Box {
 public:
  // `now`: the time of this build. `hasStatus`: a status line stands above the list. `ended`: the
  // bot's turn has ended (times in whole minutes).
  JobList(const std::vector<WorkJob>& jobs, Instant now, bool hasStatus, bool ended,
          std::function<void(const WorkJob&)> onJob);

  bool compact() const { return _compact; }
  // Shows the elapsed times as of `now`; the rows (and their hover state) stay.
  void retime(Instant now);

 private:
  Gtk::Widget* _row(size_t index, const WorkJob& job, Instant now, bool ended, size_t count);
  std::optional<std::string> _elapsed(const WorkJob& job, Instant now) const;
  static std::string _label(const WorkJob& job, const std::optional<std::string>& elapsed);

  bool _compact = false;
  bool _ended = false;
  std::vector<Gtk::Label*> _times;  // per row, null for a job without a start time
  std::vector<Gtk::Widget*> _buttons;
  std::function<void(const WorkJob&)> _onJob;
  std::vector<WorkJob> _jobs;
};

}  // namespace plimo::chat
