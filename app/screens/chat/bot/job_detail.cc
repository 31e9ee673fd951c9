/*
 * Turns one job's facts into text lines and a GTK card, and opens that card for a job held in a
 * plan. The estimate becomes titled and plain lines in one place, which feeds both the card and
 * the plain-text form. The card is a snapshot: its constructor reads the facts and the given clock
 * once, lays the widgets out from top to bottom, and leaves out the token rows when there are no
 * figures. The plan entry point maps a plan job to facts, adds a lookup while the job runs, and
 * parks the close function on the pressed widget until it is taken.
 */
#include "app/screens/chat/bot/job_detail.h"

#include <algorithm>
#include <cmath>

#include <glibmm/datetime.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/copy_text.h"
#include "app/localisation/localisation.h"
#include "app/message_list/token_format.h"
#include "app/message_list/unread_labels.h"
#include "app/records/plan_rules.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/pins/pins_state.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

// Pads to two digits for clock times and dates: 7 gives "07", 12 stays "12".
std::string two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Floors to milliseconds and then to whole seconds, so 1000.9996 gives 1000. Ages, durations and
// day checks here go through this, so texts built from the same `now` agree on the second.
int64_t secondsOf(double now) { return static_cast<int64_t>(std::floor(std::floor(now * 1000) / 1000)); }

// GLib gives a null DateTime for a time outside its range, so callers test the result before
// reading its fields.
Glib::DateTime localAt(int64_t seconds) { return Glib::DateTime::create_now_local(seconds); }

// Local clock time, or an empty string when the time cannot be represented.
std::string hm(int64_t seconds) {
  Glib::DateTime t = localAt(seconds);
  return t ? two(t.get_hour()) + ":" + two(t.get_minute()) : std::string();
}

// Sets only the source colour; the caller adds the path and fills it.
void fillWith(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

// `title` picks the style on the card, large and bold or small and muted. The plain-text form
// drops it.
struct Line {
  std::string text;
  bool title;
};

// The finish lines of an estimate.
void finish(const JobEta& eta, double now, std::vector<Line>& lines) {
  // Whole seconds, to compare with the estimate's own whole-second times.
  const int64_t nowSecs = secondsOf(now);
  // Without `c` there is no "around" time to give, so `b` alone becomes a "before" title. With
  // neither of them nothing is added.
  if (!eta.c) {
    if (eta.b) lines.push_back({trf("Dự kiến xong trước {t}", {{"t", jobEtaTime(*eta.b, now)}}), true});
    return;
  }
  // A named time needs at least five minutes to go: 300 s ahead still shows the clock time, while
  // 299 s ahead, or a time already past, shows "sắp xong".
  if (*eta.c - nowSecs >= 300) {
    lines.push_back({trf("Dự kiến xong khoảng {t}", {{"t", jobEtaTime(*eta.c, now)}}), true});
  } else {
    lines.push_back({std::string(tr("sắp xong")), true});
  }
  // The bracketed range needs both ends and goes under whichever title was chosen above.
  if (eta.a && eta.b) lines.push_back({"(" + jobEtaTime(*eta.a, now) + "–" + jobEtaTime(*eta.b, now) + ")", false});
}

// Builds the lines in display order: what the mode says, then what the estimate rests on, then the
// step, then the caveat. A stale estimate cuts this short, and no estimate gives no lines.
std::vector<Line> etaLines(const std::optional<JobEta>& eta, std::optional<int64_t> startedAt, double now) {
  std::vector<Line> lines;
  if (!eta) return lines;
  const int64_t nowSecs = secondsOf(now);
  std::optional<int64_t> elapsed;
  // A start ahead of this clock counts as zero elapsed, not as a negative time.
  if (startedAt) elapsed = std::max<int64_t>(0, nowSecs - *startedAt);
  const std::string running = elapsed ? trf("Đang chạy {d}", {{"d", jobEtaDuration(*elapsed)}}) : std::string(tr("Đang chạy"));
  // An estimate more than 300 s old is no longer shown; only the running time is. At exactly 300 s
  // it still counts.
  if (nowSecs - eta->at > 300) {
    lines.push_back({running, false});
    return lines;
  }
  // A mode matching none of these branches adds no line here, but the basis and the caveat below
  // still apply.
  const std::string& m = eta->mode;
  if (m == "range") {
    finish(*eta, now, lines);
  } else if (m == "before") {
    finish(*eta, now, lines);
    // The usual range needs both bounds; otherwise the single typical duration stands in, if there
    // is one.
    if (eta->tl && eta->th) {
      lines.push_back({trf("thường mất {a} – {b}", {{"a", jobEtaDuration(*eta->tl, true)}, {"b", jobEtaDuration(*eta->th, true)}}),
                       false});
    } else if (eta->typ) {
      lines.push_back({trf("thường mất {d}", {{"d", jobEtaDuration(*eta->typ, true)}}), false});
    }
  } else if (m == "wait") {
    // A wait with no reason falls back to the general waiting text, and one with no length reads
    // as under a minute.
    const std::string why = eta->why.empty() ? std::string(tr("Đang chờ")) : eta->why;
    lines.push_back({why + " · ~" + jobEtaDuration(eta->wait.value_or(0)), true});
    // Asks for `b` first, since `finish` would otherwise add a title from `c` alone.
    if (eta->b) finish(*eta, now, lines);
  } else if (m == "late") {
    lines.push_back({std::string(tr("Lâu hơn thường lệ")), true});
    // Comparing usual with elapsed needs a known start. Without one only the usual duration is
    // given, and without that the running line.
    if (eta->typ && elapsed) {
      lines.push_back({trf("thường {a}, đã {b}", {{"a", jobEtaDuration(*eta->typ, true)}, {"b", jobEtaDuration(*elapsed, true)}}),
                       false});
    } else if (eta->typ) {
      lines.push_back({trf("thường mất {d}", {{"d", jobEtaDuration(*eta->typ, true)}}), false});
    } else {
      lines.push_back({running, false});
    }
  } else if (m == "run") {
    lines.push_back({running, true});
    lines.push_back({std::string(tr("chưa đủ việc giống để đoán giờ")), false});
  }
  // A substring test, so `src` may hold other text beside "hint".
  const bool hint = eta->src.find("hint") != std::string::npos;
  if (eta->n > 0 || hint || eta->step) {
    std::string basis;
    if (eta->n > 0) basis = trf("theo {n} việc giống trước đây", {{"n", eta->n}});
    // The separator is added only after a first part: with `n` 5 and a hint the line reads "theo 5
    // việc giống trước đây · gợi ý chờ", with a hint alone just "gợi ý chờ".
    if (hint) basis += (basis.empty() ? "" : " · ") + std::string(tr("gợi ý chờ"));
    if (!basis.empty()) lines.push_back({basis, false});
    if (eta->step) lines.push_back({trf("Bước {k}/{n}", {{"k", eta->step->first}, {"n", eta->step->second}}), false});
  }
  // The "run" mode gives no finish time, so it needs no caveat about one.
  if (m != "run") lines.push_back({std::string(tr("Là khoảng, không phải số chắc.")), false});
  return lines;
}

// A `colour` of 0 means the muted colour, looked up on each call so that it follows the current
// palette. Fully transparent black therefore cannot be asked for.
Gtk::Label* base(const std::string& text, Argb colour = 0) {
  auto* label = plainLabel(text, colour == 0 ? palette::muted() : colour, 12.5);
  label->set_xalign(0);
  label->set_line_wrap(true);
  return label;
}

// The margins sit on the label, inside the box, so the panel's fill extends around the text as
// padding.
Gtk::Widget* note(const std::string& text) {
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::panelHigh(),
                                            message_list::Corners{10, 10, 10, 10});
  auto* label = plainLabel(text, palette::muted(), 12);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_margin_start(11);
  label->set_margin_end(11);
  label->set_margin_top(11);
  label->set_margin_bottom(11);
  box->pack_start(*label, Gtk::PACK_SHRINK);
  return box;
}

// The button itself is flat; the rounded box inside it draws the outline. The caller connects the
// click.
Gtk::Button* outlinedButton(const std::string& key, const std::string& text) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("chat-flat");
  toolkit::setControlKey(*button, key);
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, 0x00000000,
                                             message_list::Corners{12, 12, 12, 12}, palette::line());
  auto* label = plainLabel(text, palette::tealText(), 13, true);
  label->set_hexpand(true);
  label->set_xalign(0.5);
  pill->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  pill->set_size_request(-1, 40);
  button->add(*pill);
  // The button's child is a box rather than a plain label, so its accessible name is set outright.
  button->get_accessible()->set_name(text);
  return button;
}

// The 86 px minimum for the name lines up the values of successive rows. The name stays at the top
// when the value is several lines tall, as the input row's is.
Gtk::Widget* row(const std::string& label, Gtk::Widget& value) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  line->set_margin_top(12);
  auto* name = base(label);
  name->set_size_request(86, -1);
  name->set_valign(Gtk::ALIGN_START);
  line->pack_start(*name, Gtk::PACK_SHRINK);
  line->pack_start(value, Gtk::PACK_EXPAND_WIDGET);
  return line;
}

}  // namespace

// Rounds down to whole minutes and treats negative input as zero: 59 s gives "dưới 1 phút", 3600 s
// gives "1 giờ", and 3900 s is 65 minutes, so "1 giờ 5 phút".
std::string jobEtaDuration(int64_t seconds, bool brief) {
  const int64_t minutes = std::max<int64_t>(seconds, 0) / 60;
  const int64_t h = minutes / 60, m = minutes % 60;
  if (minutes == 0) return std::string(brief ? tr("< 1 ph") : tr("dưới 1 phút"));
  if (minutes < 60) return trf(brief ? "{m} ph" : "{m} phút", {{"m", m}});
  if (m == 0) return trf("{h} giờ", {{"h", h}});
  return trf(brief ? "{h} giờ {m} ph" : "{h} giờ {m} phút", {{"h", h}, {"m", m}});
}

// Gives an empty string when either time cannot be represented.
std::string jobEtaTime(int64_t seconds, double now) {
  Glib::DateTime at = localAt(seconds);
  Glib::DateTime today = localAt(secondsOf(now));
  if (!at || !today) return {};
  const std::string t = two(at.get_hour()) + ":" + two(at.get_minute());
  // Compares calendar dates, not a 24-hour distance: at 23:50, a time twenty minutes ahead is
  // already "mai 00:10".
  auto sameDay = [](const Glib::DateTime& a, const Glib::DateTime& b) {
    return a.get_year() == b.get_year() && a.get_month() == b.get_month() && a.get_day_of_month() == b.get_day_of_month();
  };
  if (sameDay(at, today)) return t;
  // Adding a calendar day carries over month and year ends. A past day matches neither test and
  // gets the full date.
  if (sameDay(at, today.add_days(1))) return trf("mai {t}", {{"t", t}});
  return trf("{date} {t}", {{"date", two(at.get_day_of_month()) + "/" + two(at.get_month()) + "/" + std::to_string(at.get_year())},
                            {"t", t}});
}

std::vector<std::string> jobEtaLines(const std::optional<JobEta>& eta, std::optional<int64_t> startedAt, double now) {
  std::vector<std::string> out;
  for (const Line& line : etaLines(eta, startedAt, now)) out.push_back(line.text);
  return out;
}

// A recognised `kind` wins. Otherwise the family decides, so an empty kind with family "gpt" gives
// "codex", and anything else counts as a command.
std::string jobKind(const JobFacts& job) {
  if (job.kind == "claude" || job.kind == "codex" || job.kind == "command") return job.kind;
  if (job.fam == "claude") return "claude";
  if (job.fam == "gpt") return "codex";
  return "command";
}

std::string jobCountsText(const JobFacts& job) {
  // Without token figures there is nothing to copy, and the result is empty.
  if (!job.tok) return {};
  const JobTokens& t = *job.tok;
  std::vector<std::string> lines;
  lines.push_back(job.id + " · " + job.title + " · " + job.model);
  lines.push_back(std::string(tr("Tổng")) + ": " + message_list::tokenText(t.i + t.o) + " " + std::string(tr("token")) + " (" +
                  std::to_string(t.i + t.o) + ")");
  lines.push_back(std::string(tr("↑ Vào")) + ": " + std::to_string(t.i) + "; " + std::string(tr("↓ Ra")) + ": " +
                  std::to_string(t.o));
  // Input includes the cached parts, so the new part is what remains: 1000 in, 700 read and 200
  // written leave 100. It is held at zero if the parts exceed the input. A part that was not
  // reported counts as zero here and is not listed after it.
  std::string last = std::string(tr("mới")) + ": " + std::to_string(std::max<int64_t>(0, t.i - t.cr.value_or(0) - t.cw.value_or(0))) + "; ";
  if (t.cw) last += std::string(tr("ghi cache")) + ": " + std::to_string(*t.cw) + "; ";
  if (t.cr) last += std::string(tr("đọc cache")) + ": " + std::to_string(*t.cr) + "; ";
  if (t.r) last += std::string(tr("suy nghĩ")) + ": " + std::to_string(*t.r);
  lines.push_back(last);
  std::string out;
  // Newlines go between lines only, with none after the last.
  for (size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
  return out;
}

// Reads everything during construction and keeps no reference to `job`; the handlers capture
// copies. Showing newer facts takes a new card.
JobDetail::JobDetail(const JobFacts& job, double now, std::function<void()> onOpenPlan, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  toolkit::setControlKey(*this, "job-detail");
  set_margin_start(18);
  set_margin_end(18);
  set_margin_top(18);
  set_margin_bottom(20);
  const int64_t nowSecs = secondsOf(now);
  const bool ended = job.endedAt.has_value();
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* title = plainLabel(job.title, PlimoPalette::current().text, 16, true);
  title->set_line_wrap(true);
  title->set_xalign(0);
  top->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  auto* close = chatCloseButton("job-detail-close", std::string(tr("Đóng")));
  close->set_valign(Gtk::ALIGN_START);
  // Calling an empty std::function throws, so a card without a close action must be checked for
  // here.
  close->signal_clicked().connect([onClose] {
    if (onClose) onClose();
  });
  top->pack_start(*close, Gtk::PACK_SHRINK);
  pack_start(*top, Gtk::PACK_SHRINK);

  // Kind, id and time.
  std::string duration;
  if (job.startedAt) {
    // A finished job is measured to its end, a running one to `now`. The clamp covers a start
    // later than either.
    const int64_t seconds = std::max<int64_t>(0, (ended ? *job.endedAt : nowSecs) - *job.startedAt);
    duration = ended ? message_list::workedFor(seconds) : message_list::minuteDuration(seconds);
  }
  std::string time;
  if (!ended) {
    if (!duration.empty()) time = trf("chạy {t}", {{"t", duration}});
  } else {
    // The "sau" part appears only when the start is known; an ended job without one shows just its
    // finish time.
    time = trf("xong {t}{duration}", {{"t", hm(*job.endedAt)},
                                      {"duration", duration.empty() ? "" : trf(" sau {t}", {{"t", duration}})}});
  }
  const std::string kind = jobKind(job);
  const std::string kindLabel = kind == "claude" ? "Claude" : kind == "codex" ? "Codex" : std::string(tr("việc lệnh"));
  auto* kindLine = base(kindLabel + " " + job.id + (time.empty() ? "" : " · " + time));
  toolkit::setControlKey(*kindLine, "job-detail-kind");
  kindLine->set_margin_top(4);
  pack_start(*kindLine, Gtk::PACK_SHRINK);

  // Freshness.
  if (ended || job.finalSnapshot) {
    // A final snapshot counts as settled even without an end time, so no age is shown for its
    // figures.
    pack_start(*base(std::string(tr("số chốt lúc xong"))), Gtk::PACK_SHRINK);
  } else if (job.tok && job.tok->at) {
    // Figures stamped ahead of this clock count as just updated. Ages round down: 59 s is "vừa cập
    // nhật", 119 s is one minute.
    const int64_t age = std::max<int64_t>(0, nowSecs - *job.tok->at);
    Gtk::Label* fresh = age >= 60 ? base(trf("cập nhật {n} phút trước", {{"n", age / 60}}))
                                  : base(std::string(tr("vừa cập nhật")), palette::tealText());
    toolkit::setControlKey(*fresh, "job-detail-fresh");
    pack_start(*fresh, Gtk::PACK_SHRINK);
  }

  // The estimate block.
  if (!ended && !job.finalSnapshot && job.eta) {
    // The same `now` as the rest of the card, so the running time here agrees with the line above.
    const std::vector<Line> lines = etaLines(job.eta, job.startedAt, now);
    const bool late = job.eta->mode == "late";
    auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 2, palette::panelHigh(),
                                              message_list::Corners{12, 12, 12, 12}, late ? palette::amber() : palette::line());
    // The key carries the mode, as in "job-eta-late"; the wrapper below has the fixed key
    // "job-eta".
    toolkit::setControlKey(*box, "job-eta-" + job.eta->mode);
    for (const Line& line : lines) {
      Gtk::Label* label = line.title ? plainLabel(line.text, late ? palette::amber() : PlimoPalette::current().text, 17, true)
                                     : plainLabel(line.text, palette::muted(), 12);
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->set_margin_start(13);
      label->set_margin_end(13);
      box->pack_start(*label, Gtk::PACK_SHRINK);
    }
    // The vertical padding goes on the first and last labels, which may be the same one. Taking
    // the front or back of an empty list is undefined, hence the check.
    if (!box->get_children().empty()) {
      box->get_children().front()->set_margin_top(13);
      box->get_children().back()->set_margin_bottom(13);
    }
    // A wrapper, so that the 14 px gap falls outside the outlined box.
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    toolkit::setControlKey(*block, "job-eta");
    block->set_margin_top(14);
    block->pack_start(*box, Gtk::PACK_SHRINK);
    pack_start(*block, Gtk::PACK_SHRINK);
  }

  // Made before the token check because both branches pack it at the foot of the card. Homogeneous
  // makes the plan and copy buttons equally wide, and a lone button fills the row.
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  buttons->set_homogeneous(true);
  buttons->set_margin_top(16);
  if (onOpenPlan) {
    Gtk::Button* plan = outlinedButton("job-detail-plan", std::string(tr("Mở trong kế hoạch")));
    plan->signal_clicked().connect(onOpenPlan);
    buttons->pack_start(*plan, Gtk::PACK_EXPAND_WIDGET);
  }
  if (!job.tok) {
    auto* none = base(std::string(tr("việc lệnh · không có số token")));
    none->set_margin_top(14);
    // Setting a label's attributes replaces its whole list, so the italic goes onto a copy of what
    // it has. A label without attributes gives null, and a new list is then made.
    PangoAttrList* attrs = pango_attr_list_copy(gtk_label_get_attributes(none->gobj()));
    if (attrs == nullptr) attrs = pango_attr_list_new();
    addAttribute(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC));
    gtk_label_set_attributes(none->gobj(), attrs);
    // The label holds its own reference, so this one is released.
    pango_attr_list_unref(attrs);
    pack_start(*none, Gtk::PACK_SHRINK);
    Gtk::Widget* box = note(std::string(tr("Lệnh thường không có số token để đọc. Lệnh nào biết số có thể báo bằng plimo-job usage.")));
    box->set_margin_top(16);
    pack_start(*box, Gtk::PACK_SHRINK);
    if (onOpenPlan) pack_start(*buttons, Gtk::PACK_SHRINK);
    // Everything below reads the token figures, so a job without them must stop here.
    return;
  }
  const JobTokens& t = *job.tok;
  // Model.
  auto* model = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  if (!job.model.empty()) {
    auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 6, palette::panelHigh(),
                                               message_list::Corners{12, 12, 12, 12}, palette::line());
    auto* dotArea = Gtk::make_managed<Gtk::DrawingArea>();
    dotArea->set_size_request(6, 6);
    dotArea->set_valign(Gtk::ALIGN_CENTER);
    dotArea->set_margin_start(8);
    // Taken from the palette now and captured by value, so the dot keeps this colour for the life
    // of the card.
    const Argb colour = message_list::famColor(job.fam, PlimoPalette::current());
    dotArea->signal_draw().connect([colour](const Cairo::RefPtr<Cairo::Context>& cr) {
      fillWith(cr, colour);
      // Centre (3, 3) with radius 3 fills the 6 x 6 area exactly.
      cr->arc(3, 3, 3, 0, 2 * M_PI);
      cr->fill();
      return true;
    });
    pill->pack_start(*dotArea, Gtk::PACK_SHRINK);
    auto* name = plainLabel(job.model, PlimoPalette::current().text, 12, true);
    name->set_margin_end(8);
    pill->pack_start(*name, Gtk::PACK_SHRINK);
    model->pack_start(*pill, Gtk::PACK_SHRINK);
  }
  // The parts after the pill. Each added part brings its own "· ", even when it is the first,
  // which then separates it from the pill.
  std::string after = t.mid;
  if (!t.eff.empty()) after += (after.empty() ? "" : " ") + std::string("· ") + t.eff;
  if (t.sub > 0) after += (after.empty() ? "" : " ") + trf("· {n} agent phụ cùng model", {{"n", t.sub}});
  if (!after.empty()) model->pack_start(*base(after), Gtk::PACK_SHRINK);
  pack_start(*row(std::string(tr("Model")), *model), Gtk::PACK_SHRINK);
  // Total.
  auto* total = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* big = plainLabel(message_list::tokenText(t.i + t.o), PlimoPalette::current().text, 23, true);
  toolkit::setControlKey(*big, "job-detail-total");
  total->pack_start(*big, Gtk::PACK_SHRINK);
  total->pack_start(*base(std::string(tr("token")) + (t.n > 0 ? " " + trf("· {n} lượt gọi", {{"n", t.n}}) : "")),
                    Gtk::PACK_SHRINK);
  pack_start(*row(std::string(tr("Tổng")), *total), Gtk::PACK_SHRINK);
  // Input with the cache split.
  auto* input = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  input->pack_start(*plainLabel(message_list::tokenText(t.i), PlimoPalette::current().text, 13, true), Gtk::PACK_SHRINK);
  input->get_children().front()->set_halign(Gtk::ALIGN_START);
  // Clamps the parts so that they add up to the input and the bar cannot overrun. With 1000 in,
  // 700 read and 500 written, write is cut to 300 and fresh is 0.
  const int64_t read = std::min(t.cr.value_or(0), t.i);
  const int64_t write = std::min(t.cw.value_or(0), t.i - read);
  const int64_t fresh = t.i - read - write;
  // One stretch of the bar and its legend entry. `name` is the untranslated end of the control
  // key; `label` is the translated text.
  struct Segment {
    const char* name;
    int64_t count;
    Argb colour;
    std::string label;
  };
  std::vector<Segment> segments{{"new", fresh, palette::amber(), std::string(tr("mới"))}};
  // Tests whether a figure was reported, not its size: a reported zero gets a legend entry, a
  // missing one does not.
  if (t.cw) segments.push_back({"write", write, palette::violet(), std::string(tr("ghi cache"))});
  if (t.cr) segments.push_back({"read", read, palette::teal(), std::string(tr("đọc cache"))});
  auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
  bar->set_size_request(-1, 7);
  // At least 1, so that an input of zero draws an empty bar instead of dividing by zero.
  const int64_t whole = std::max<int64_t>(t.i, 1);
  // The handler belongs to `bar`, so the raw pointer to it stays valid whenever this runs. The
  // segments are copied because the local vector ends with the constructor.
  bar->signal_draw().connect([bar, segments, whole](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = bar->get_allocated_width();
    double x = 0;
    for (const Segment& s : segments) {
      // The width is read at each draw, so the shares follow a resize: 700 of 1000 on a 200 px bar
      // is 140 px.
      const double sw = w * double(s.count) / double(whole);
      fillWith(cr, s.colour);
      cr->rectangle(x, 0, sw, 7);
      cr->fill();
      x += sw;
    }
    return true;
  });
  input->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* legend = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  for (const Segment& s : segments) {
    auto* entry = plainLabel("■ " + s.label + " " + message_list::tokenText(s.count), palette::muted(), 11.5);
    PangoAttrList* attrs = pango_attr_list_copy(gtk_label_get_attributes(entry->gobj()));
    // Pango counts attribute ranges in bytes, and "■" takes three in UTF-8, so 0 to 3 colours the
    // square alone and leaves the text muted.
    addColour(attrs, s.colour, 0, 3);
    gtk_label_set_attributes(entry->gobj(), attrs);
    pango_attr_list_unref(attrs);
    toolkit::setControlKey(*entry, std::string("job-token-") + s.name);
    legend->pack_start(*entry, Gtk::PACK_SHRINK);
  }
  input->pack_start(*legend, Gtk::PACK_SHRINK);
  pack_start(*row(std::string(tr("↑ Vào")), *input), Gtk::PACK_SHRINK);
  // Output.
  auto* output = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  output->pack_start(*plainLabel(message_list::tokenText(t.o), PlimoPalette::current().text, 13, true), Gtk::PACK_SHRINK);
  // Reasoning is already part of the output figure, so it is shown as a share of it, and left out
  // when zero or unreported.
  if (t.r && *t.r > 0) output->pack_start(*base(trf("· trong đó suy nghĩ {n}", {{"n", message_list::tokenText(*t.r)}})), Gtk::PACK_SHRINK);
  pack_start(*row(std::string(tr("↓ Ra")), *output), Gtk::PACK_SHRINK);
  Gtk::Widget* source = note(kind == "claude"
                                 ? std::string(tr("Đọc từ phiên Claude của việc (cả agent phụ). Đọc cache là phần đã gửi lượt trước; token vào gồm cache."))
                                 : std::string(tr("Số do công cụ chạy việc báo. Token vào gồm cache; token ra gồm suy nghĩ.")));
  source->set_margin_top(18);
  pack_start(*source, Gtk::PACK_SHRINK);
  Gtk::Button* copy = outlinedButton("job-detail-copy", std::string(tr("Chép số")));
  // Made once here, so the button copies the figures this card was built from even if the job has
  // moved on since.
  const std::string counts = jobCountsText(job);
  copy->signal_clicked().connect([counts] { copyText(counts); });
  buttons->pack_start(*copy, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*buttons, Gtk::PACK_SHRINK);
}

namespace {

constexpr const char* kDetailClose = "plimo-job-detail-close";

// The link owns a heap copy of the function. GLib runs the deleter when the link is finalised or
// the key is set again, so a newer detail's function replaces the older one.
void keepJobDetailClose(Gtk::Widget& link, std::function<void()> close) {
  g_object_set_data_full(G_OBJECT(link.gobj()), kDetailClose, new std::function<void()>(std::move(close)),
                         [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::function<void()> takeJobDetailClose(Gtk::Widget& link) {
  auto* kept = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(link.gobj()), kDetailClose));
  if (!kept) return {};
  // Moved out before the key is cleared, because clearing it deletes the stored function. A second
  // call then finds nothing and gives an empty one.
  std::function<void()> close = std::move(*kept);
  g_object_set_data(G_OBJECT(link.gobj()), kDetailClose, nullptr);
  return close;
}

std::function<void()> showPlanJobDetail(Gtk::Widget& link, AppState& state, int64_t chatId, const PlanJob& job,
                                        const std::string& title) {
  JobFacts facts{.id = job.id, .title = title, .kind = job.kind, .model = job.model, .fam = job.family,
                 .tok = job.tokens, .finalSnapshot = !job.running()};
  // Only a running job carries an estimate into the card.
  if (job.running()) facts.eta = job.estimate;
  // Rounds to the nearest whole second. A time that `planTime` does not give stays unset, and the
  // card then leaves out what depends on it.
  if (const PlanSeconds s = planTime(job.startedAt)) facts.startedAt = static_cast<int64_t>(std::llround(*s));
  if (const PlanSeconds e = planTime(job.endedAt)) facts.endedAt = static_cast<int64_t>(std::llround(*e));
  std::function<std::optional<WorkJob>()> live;
  // A finished job leaves `live` empty, so the card stays on the facts given here.
  if (job.running()) {
    AppState* s = &state;
    // Captures the id by value, as `job` is only borrowed for this call, but the state by pointer,
    // so the state must outlive the detail. Each call searches the chat's current jobs and returns
    // a copy, or nothing once the job has left the list.
    live = [s, chatId, id = job.id]() -> std::optional<WorkJob> {
      for (const WorkJob& w : s->pins().workJobs(chatId)) {
        if (w.id == id) return w;
      }
      return std::nullopt;
    };
  }
  // No plan action is passed, so this card has no button into the plan.
  std::function<void()> close = showJobDetail(link, state, std::move(facts), std::move(live));
  // Stores a copy, so the caller and the link can each close the detail.
  keepJobDetailClose(link, close);
  return close;
}

}  // namespace plimo::chat
