/*
 * Draws the notice about an unknown sender with its add, block and report buttons. fill() dresses
 * each button and links it to one of the stored actions, while strangerShares() turns the label
 * lengths into fractions of the width. Row applies those fractions whenever it is given a new
 * size.
 */
#include "app/screens/chat/stranger_bar.h"

#include <exception>
#include <numeric>

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

// Each weight is the label's length plus 6, so a short label still gets a usable share. Lengths
// 12, 4 and 7 give weights 18, 10 and 13 out of 41, or about 0.44, 0.24 and 0.32. An empty list
// returns empty without dividing.
std::vector<double> strangerShares(const std::vector<std::string>& labels) {
  std::vector<double> weights;
  for (const std::string& label : labels) weights.push_back(static_cast<double>(kit::graphemeCount(label)) + 6);
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  for (double& w : weights) w /= sum;
  return weights;
}

// The three buttons side by side, 6 apart, each given its share of the width.
class StrangerBar::Row : public Gtk::Box {
 public:
  // Both lists must have the same length and order, as they are read by one index.
  Row(std::vector<Gtk::Button*> buttons, std::vector<double> shares)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, kGap), _buttons(std::move(buttons)), _shares(std::move(shares)) {
    for (Gtk::Button* b : _buttons) pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
  }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    // The box lays out its own node; the buttons then get their shares.
    Gtk::Box::on_size_allocate(allocation);
    // Only the gaps between buttons are taken off: 422 wide with three buttons leaves 410, shared
    // as about 180, 100 and 130.
    const double room = allocation.get_width() - kGap * static_cast<double>(_buttons.size() - 1);
    double x = allocation.get_x();
    for (size_t i = 0; i < _buttons.size(); ++i) {
      Gtk::Allocation a = allocation;
      a.set_x(static_cast<int>(x));
      const double w = room * _shares[i];
      // Keeps a button at least one pixel wide when the row has hardly any room.
      a.set_width(std::max(1, static_cast<int>(w)));
      _buttons[i]->size_allocate(a);
      x += w + kGap;
    }
  }

 private:
  static constexpr int kGap = 6;
  std::vector<Gtk::Button*> _buttons;
  std::vector<double> _shares;
};

namespace {

void fill(Gtk::Button& button, const char* key, const char* icon, const std::string& text, const char* tone,
          std::function<void()>& action) {
  toolkit::setControlKey(button, key);
  button.get_style_context()->add_class("stranger-action");
  button.get_style_context()->add_class(tone);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* glyph = Gtk::manage(new Gtk::Label(icon));
  glyph->get_style_context()->add_class("plimo-icon");
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  button.add(*row);
  button.get_accessible()->set_name(text);
  // Captures the action by reference, so it must live as long as the button; here both are members
  // of the bar. The key is kept as a bare pointer, which suits the literals passed in. An
  // exception is logged here and does not travel on into the signal code.
  button.signal_clicked().connect([&action, key] {
    try {
      if (action) action();
    } catch (const std::exception& e) {
      logLine("chat", std::string(key) + ": " + e.what());
    }
  });
}

}  // namespace

StrangerBar::StrangerBar(Actions actions) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), _actions(std::move(actions)) {
  toolkit::setControlKey(*this, "stranger-bar");
  get_style_context()->add_class("stranger-bar");
  _note.set_text(std::string(tr("Người này không có trong liên hệ của bạn. Tệp và ảnh từ người lạ không tự tải.")));
  _note.set_line_wrap(true);
  _note.set_xalign(0);
  _note.get_style_context()->add_class("stranger-note");
  const std::string add(tr("Thêm liên hệ"));
  const std::string block(tr("Chặn"));
  const std::string report(tr("Báo cáo"));
  fill(_add, "stranger-add", "person_add", add, "accent", _actions.addContact);
  fill(_block, "stranger-block", "block", block, "danger", _actions.block);
  fill(_report, "stranger-report", "flag", report, "danger", _actions.report);
  pack_start(_note, Gtk::PACK_SHRINK);
  // The labels are listed in the same order as the buttons, which is what pairs each share with
  // its button.
  pack_start(*Gtk::manage(new Row({&_add, &_block, &_report}, strangerShares({add, block, report}))), Gtk::PACK_SHRINK);
}

}  // namespace plimo::chat
