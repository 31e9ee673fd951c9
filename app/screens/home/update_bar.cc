/*
 * Draws the stages of an update on one button and runs the update when it is pressed. The inputs
 * come in as one value; setInputs stores them and _restyle derives the whole look from them and
 * from _starting, the bar's own flag, so a change of either needs a _restyle after it. A press
 * goes through _pressed to _update, which holds _starting while it waits for _onUpdate and tells a
 * failure in a toast. updateBarLabel and updateBarInputs touch no widget.
 */
#include "app/screens/home/update_bar.h"

#include <atkmm/object.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/async/sleep.h"
#include "app/controls/pointer_cursor.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_frame_styles.h"
#include "app/state/update/self_update.h"
#include "app/state/update/update_state.h"
#include "toolkit/control_key.h"

namespace plimo {
// The first match wins, so the order ranks the states: a running download, then a busy update,
// then what a press would do. With downloaded and starting set and installing unset the text is
// "Đang chuẩn bị cài…"; once installing is set too, it is the one about reopening.
std::string updateBarLabel(const UpdateBarInputs& in, bool starting) {
  if (in.progress) {
    // Halves away from zero: 0.125 is 13 %.
    const auto percent = static_cast<int64_t>(std::round(*in.progress * 100));
    return trf("Đang tải bản {v}… {p}%", {{"v", in.version}, {"p", percent}});
  }
  const bool busy = starting || in.installing || in.applying;
  // Tested ahead of installing: with no downloaded file a busy bar shows this text, whichever flag
  // made it busy.
  if (busy && !in.downloaded) return std::string(tr("Đang mở trang tải…"));
  if (busy && in.installing) return std::string(tr("Đang cài · PLIMO Chat sẽ tự mở lại"));
  if (busy) return std::string(tr("Đang chuẩn bị cài…"));
  if (!in.downloaded) return std::string(tr("Tải bản PLIMO Chat mới"));
  if (in.failedBefore) return std::string(tr("Cập nhật chưa xong · Thử lại"));
  return trf("Cập nhật lên {v} · khởi động lại", {{"v", in.version}});
}

UpdateBarInputs updateBarInputs(const AppState& state) {
  return UpdateBarInputs{
      .progress = state.updates().updateProgress(),
      .downloaded = !state.updates().updateFile().empty(),
      .installing = state.updates().updateInstalling(),
      .applying = state.updates().updateApplying(),
      .version = state.updates().latestVersion(),
      .failedBefore = state.updates().updateFailedBefore(),
      .error = state.updates().updateError(),
  };
}

UpdateBar::UpdateBar(MenuGuard& guard, async::Clock& clock, std::function<async::Task<void>()> onUpdate,
                     UpdateBarInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _guard(guard),
      _clock(clock),
      _onUpdate(std::move(onUpdate)),
      _in(std::move(inputs)) {
  installHomeFrameStyles();
  toolkit::setControlKey(_button, "update-app");
  _button.get_style_context()->add_class("update-bar");
  _button.set_relief(Gtk::RELIEF_NONE);
  _icon.set_text("system_update");
  _icon.get_style_context()->add_class("plimo-icon");
  _icon.get_style_context()->add_class("update-bar-icon");
  _label.get_style_context()->add_class("update-bar-label");
  _label.set_ellipsize(Pango::ELLIPSIZE_END);
  _spinner.set_size_request(18, 18);
  _row.pack_start(_spinner, Gtk::PACK_SHRINK);
  _row.pack_start(_icon, Gtk::PACK_SHRINK);
  _row.pack_start(_label, Gtk::PACK_SHRINK);
  _row.set_halign(Gtk::ALIGN_CENTER);
  _row.set_valign(Gtk::ALIGN_CENTER);
  _line.get_style_context()->add_class("update-bar-line");
  _line.set_valign(Gtk::ALIGN_END);
  toolkit::setControlKey(_problem, "update-error");
  _problem.get_style_context()->add_class("update-bar-problem");
  _problem.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  _problem.set_margin_top(4);
  _problem.set_margin_bottom(4);
  _face.pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  _face.pack_end(_line, Gtk::PACK_SHRINK);
  _button.add(_face);
  pack_start(_button, Gtk::PACK_SHRINK);
  // Beside the button, not in it: a button's accessible shows none of the labels inside.
  pack_start(_problem, Gtk::PACK_SHRINK);
  _button.signal_clicked().connect(sigc::mem_fun(*this, &UpdateBar::_pressed));
  show_all();
  // show_all has just made these visible too. From here on a show_all of a parent passes them by,
  // so their visibility stays what _restyle last set.
  for (Gtk::Widget* own : std::initializer_list<Gtk::Widget*>{&_spinner, &_icon, &_line, &_problem}) {
    own->set_no_show_all(true);
  }
  _restyle();
}

void UpdateBar::setInputs(UpdateBarInputs inputs) {
  // Equal inputs cost no restyle, so a caller may hand them over at every state change.
  if (inputs == _in) return;
  _in = std::move(inputs);
  _restyle();
}

void UpdateBar::_restyle() {
  const bool downloading = _in.progress.has_value();
  const bool isBusy = busy();
  auto style = _button.get_style_context();
  if (downloading) {
    style->add_class("downloading");
  } else {
    style->remove_class("downloading");
  }
  _spinner.set_visible(isBusy);
  if (isBusy) {
    _spinner.start();
  } else {
    _spinner.stop();
  }
  _icon.set_visible(!isBusy);
  _line.set_visible(downloading);
  // A fraction of 1.02 is held to 1.0, the top of the range a ProgressBar takes.
  if (downloading) _line.set_fraction(std::clamp(*_in.progress, 0.0, 1.0));
  _label.set_text(updateBarLabel(_in, _starting));
  // Read out as its text: the icon's ligature would name the button otherwise.
  if (auto accessible = _button.get_accessible()) accessible->set_name(_label.get_text());
  _problem.set_text(_in.error);
  _problem.set_tooltip_text(_in.error);
  _problem.set_visible(!isBusy && !_in.error.empty());
  setReacts(_button, !isBusy);
}

void UpdateBar::_pressed() {
  // A press that only closed a menu of the home screen starts nothing.
  if (busy() || !_guard.settled()) return;
  _steps.add(_update());
}

async::Task<void> UpdateBar::_update() {
  // Set before the first wait, so that busy() turns away a second press even before the state
  // reports an update.
  _starting = true;
  _restyle();
  // Let the bar show its spinner before the update takes the loop.
  co_await async::sleepFor(_clock, async::Millis(0));
  std::string failure;
  try {
    co_await _onUpdate();
  } catch (...) {
    // Kept as text so that the lines below run after success and failure alike; an empty message
    // raises no toast.
    failure = updateErrorMessage(std::current_exception());
  }
  // The group ends this step with the bar: from here on the bar is still there.
  if (!failure.empty()) toast(*this, trf("Không cập nhật được: {error}", {{"error", failure}}), std::nullopt, true);
  // busy() can stay true after this when the inputs still report an install or a download; the
  // restyle then keeps the spinner.
  _starting = false;
  _restyle();
}

}  // namespace plimo
