/*
 * Reduces a chat's plan to a few lines of text and counts, then draws these as a card that takes
 * the place of a message's own text. planCardFacts does the reduction without touching any widget,
 * so the choice of lines and the wording can be followed apart from the drawing. Both state
 * watches lead to _changed, which picks between the card and the fallback text and calls _card
 * when a new drawing is needed. The widget in _shown and the three cached values belong together:
 * they describe the drawing now on screen and decide whether it can stay.
 */
#include "app/screens/chat/bot/plan_card.h"

#include <cmath>
#include <set>

#include <atk/atk.h>
#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/plan_status.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_state.h"
#include "app/state/pins/pins_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

namespace {

// Empty parts are skipped along with their separator, so callers can pass "" for a count that is
// zero: {"", "7 chờ"} gives "7 chờ" with no dot in front.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// The opacity multiplies the colour's own alpha instead of replacing it, so an already translucent
// colour becomes fainter still.
void fillWith(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

}  // namespace

// Active work is collected before waiting work, and the two are never mixed in the listed lines.
// The counts come from planSummary and the lines from planSections, both taken with the same now
// so that they describe one moment.
PlanCardFacts planCardFacts(const ChatPlan& plan, double now) {
  const PlanSummary summary = planSummary(plan, now);
  const PlanSections sections = planSections(plan, now);
  std::vector<PlanCardLine> active, waiting;
  // Unfiled jobs come first and so win places among the four lines. Only running ones count as
  // active, and -1 stands in for the group they lack.
  for (const UnfiledJob& job : sections.unfiled) {
    if (job.job.running()) active.push_back({PlanStatus::doing, job.title, std::string(tr("Chưa xếp")), false, -1});
  }
  for (const GroupSection& g : sections.groups) {
    for (const PlanItem& item : g.open) {
      if (item.status == PlanStatus::pending) continue;
      // An item still marked as doing whose job has ended is shown as failed; an item with no job
      // is not.
      const bool failed = item.status == PlanStatus::doing && item.job && item.job->ended();
      active.push_back({item.status, item.title, g.group.title, failed, g.group.id});
    }
  }
  for (const GroupSection& g : sections.groups) {
    for (const PlanItem& item : g.open) {
      if (item.status == PlanStatus::pending) waiting.push_back({PlanStatus::pending, item.title, g.group.title, false, g.group.id});
    }
  }
  PlanCardFacts facts;
  // Waiting items are listed only when nothing at all is active; one active item is enough to move
  // them all into the rest line.
  const std::vector<PlanCardLine>& source = active.empty() ? waiting : active;
  for (size_t k = 0; k < source.size() && k < 4; ++k) facts.lines.push_back(source[k]);
  // One of these two is always 0, as the lines come from a single list. With 6 active and 7
  // pending, 4 active lines show, and the rest line says +2 active and all 7 waiting.
  const int64_t shownActive = active.empty() ? 0 : static_cast<int64_t>(facts.lines.size());
  const int64_t shownWaiting = active.empty() ? static_cast<int64_t>(facts.lines.size()) : 0;
  // Counts the distinct groups of the waiting items that are not listed. With 7 waiting and 4 of
  // them shown, only indices 4 to 6 are looked at, so a group whose items are all listed is left
  // out.
  std::set<int64_t> groups;
  for (size_t k = static_cast<size_t>(shownWaiting); k < waiting.size(); ++k) groups.insert(waiting[k].groupId);
  const int64_t a = summary.active, p = summary.pending;
  const std::string headline = joined({a > 0 ? trf("{n} đang làm", {{"n", a}}) : "", p > 0 ? trf("{n} chờ", {{"n", p}}) : ""});
  // Glib::ustring uppercases whole UTF-8 characters; a bytewise conversion would miss the accented
  // Vietnamese letters.
  facts.label = std::string(Glib::ustring(std::string(tr("Kế hoạch"))).uppercase()) + " · " +
                (headline.empty() ? std::string(tr("không còn việc đang mở")) : headline);
  facts.rest = joined({a - shownActive > 0 ? trf("+{n} đang làm", {{"n", a - shownActive}}) : "",
                       p - shownWaiting > 0 ? trf("{n} chờ ở {k} nhóm", {{"n", p - shownWaiting},
                                                                          {"k", static_cast<int64_t>(groups.size())}})
                                            : "",
                       summary.done > 0 ? trf("{n} xong trong 24 giờ", {{"n", summary.done}}) : ""});
  return facts;
}

PlanCard::PlanCard(AppState& state, int64_t chatId, ChatMessage message, std::function<void()> onOpen,
                   Gtk::Widget& fallback, std::function<double()> now)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _message(std::move(message)),
      _onOpen(std::move(onOpen)),
      _fallback(fallback),
      _now(std::move(now)) {
  pack_start(_fallback, Gtk::PACK_SHRINK);
  // The card decides when the text shows; a parent's show_all must not bring it back under the card.
  _fallback.set_no_show_all(true);
  // Both watches share one ChangeWatch, so the single stop in the destructor ends them together.
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.pins().changesOf(_chat), [this] { _changed(); });
  // Neither child has been given its visibility yet, so the first choice is made here without
  // waiting for a change.
  _changed();
}

// The callbacks capture this, so they are stopped before the members they use are destroyed.
PlanCard::~PlanCard() { _stateChanged.stop(); }

// Runs once from the constructor and then on each watched change. A wake is counted even when
// nothing is redrawn, which is why wakes can run ahead of draws.
void PlanCard::_changed() {
  ++_wakes;
  auto found = _state.pins().plans().find(_chat);
  const ChatPlan* plan = found != _state.pins().plans().end() && found->second ? &*found->second : nullptr;
  if (plan == nullptr || !_message.card || plan->planId != _message.card->planId) {
    // The cache is cleared with the card, so when the named plan returns a new card is built.
    _cachedPlan = nullptr;
    if (_shown != nullptr) toolkit::dropChild(*_shown);
    _shown = nullptr;
    // show_all skips a widget marked no-show-all: lift the mark for the moment.
    _fallback.set_no_show_all(false);
    _fallback.show_all();
    _fallback.set_no_show_all(true);
    return;
  }
  const double now = _now();
  // Seconds become whole minutes through milliseconds: 125.5 gives 125500, and the integer
  // division by 60000 gives 2.
  const int64_t minute = static_cast<int64_t>(std::floor(now * 1000)) / 60000;
  const std::string language(currentLanguage());
  if (_shown != nullptr && _cachedPlan == plan && _cachedMinute == minute && _cachedLanguage == language) return;
  if (_shown != nullptr) toolkit::dropChild(*_shown);
  _cachedPlan = plan;
  _cachedMinute = minute;
  _cachedLanguage = language;
  _shown = _card(*plan, now);
  pack_start(*_shown, Gtk::PACK_SHRINK);
  _shown->show_all();
  _fallback.hide();
  ++_draws;
}

// Returns a managed widget that is not yet in any container; _changed packs it and calls show_all
// on it, which matters for the parts hidden here.
Gtk::Widget* PlanCard::_card(const ChatPlan& plan, double now) {
  const PlanCardFacts facts = planCardFacts(plan, now);
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  toolkit::setControlKey(*card, "plan-card");
  card->set_size_request(std::min(396, 320), -1);
  auto* label = plainLabel(facts.label, palette::tealText(), 11.5, true);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*label, "plan-card-label");
  card->pack_start(*label, Gtk::PACK_SHRINK);
  const std::vector<PlanSegment> segments = planBarSegments(plan);
  // With no segments the bar is left out, which also keeps the draw handler clear of a zero total
  // and of size() - 1 wrapping round.
  if (!segments.empty()) {
    auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
    toolkit::setControlKey(*bar, "plan-card-bar");
    bar->set_size_request(-1, 6);
    bar->set_margin_top(10);
    int64_t total = 0;
    // A segment with a count of 0 is weighted as 1 so that it stays visible. The draw handler must
    // use the same minimum, or the widths would not add up to the bar.
    for (const PlanSegment& s : segments) total += std::max<int64_t>(1, s.second);
    const double gap = segments.size() > 20 ? 1 : 3;
    // The segments are captured by value because drawing happens long after this method has
    // returned.
    bar->signal_draw().connect([bar, segments, total, gap](const Cairo::RefPtr<Cairo::Context>& cr) {
      // The gaps are taken off before the width is shared out. Counts 0 and 3 in a 303 pixel bar
      // leave 300 after one gap of 3, split 1 to 3 into 75 and 225.
      const double width = bar->get_allocated_width() - gap * double(segments.size() - 1);
      double x = 0;
      for (const PlanSegment& s : segments) {
        const double w = width * double(std::max<int64_t>(1, s.second)) / double(total);
        // Half the width caps the radius, so the corner arcs of a very narrow segment do not
        // cross.
        const double r = std::min({3.0, w / 2, 3.0});
        cr->begin_new_sub_path();
        cr->arc(x + w - r, r, r, -M_PI / 2, 0);
        cr->arc(x + w - r, 6 - r, r, 0, M_PI / 2);
        cr->arc(x + r, 6 - r, r, M_PI / 2, M_PI);
        cr->arc(x + r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        fillWith(cr, statusColor(s.first), s.first == PlanStatus::pending ? 0.35 : 1.0);
        cr->fill();
        x += w + gap;
      }
      return true;
    });
    card->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  for (const PlanCardLine& line : facts.lines) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_margin_top(9);
    auto* icon = Gtk::make_managed<PlanStatusIcon>(line.status, line.failed);
    icon->set_size_request(22, 22);
    icon->set_valign(Gtk::ALIGN_START);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* title = plainLabel(line.title, PlimoPalette::current().text, 13.5);
    title->set_line_wrap(true);
    // The two-line limit works only with both wrapping and ellipsizing switched on.
    title->set_lines(2);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_xalign(0);
    row->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    auto* chip = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, 0x00000000,
                                               message_list::Corners{11, 11, 11, 11}, palette::line());
    auto* group = plainLabel(line.group, palette::muted(), 11);
    group->set_ellipsize(Pango::ELLIPSIZE_END);
    group->set_max_width_chars(16);
    group->set_margin_start(8);
    group->set_margin_end(8);
    group->set_margin_top(2);
    group->set_margin_bottom(2);
    chip->pack_start(*group, Gtk::PACK_SHRINK);
    chip->set_valign(Gtk::ALIGN_START);
    row->pack_start(*chip, Gtk::PACK_SHRINK);
    card->pack_start(*row, Gtk::PACK_SHRINK);
  }
  auto* more = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  toolkit::setControlKey(*more, "plan-card-more");
  more->set_margin_top(10);
  if (!facts.rest.empty()) {
    auto* rest = plainLabel(facts.rest, palette::muted(), 13);
    rest->set_line_wrap(true);
    rest->set_xalign(0);
    more->pack_start(*rest, Gtk::PACK_EXPAND_WIDGET);
  }
  auto* link = Gtk::make_managed<Gtk::Button>();
  link->set_relief(Gtk::RELIEF_NONE);
  link->get_style_context()->add_class("chat-flat");
  link->add(*plainLabel(std::string(tr("Mở bảng kế hoạch")), palette::tone(0xFF5EEAD4, palette::tealText()), 13, true));
  link->get_accessible()->set_name(std::string(tr("Mở bảng kế hoạch")));
  toolkit::setControlKey(*link, "plan-card-open");
  link->signal_clicked().connect([this] {
    if (_onOpen) _onOpen();
  });
  // The link stands on the card itself, not inside the rest line: message rows are deep already,
  // and a shallow link stays in reach of assistive tools that walk a bounded depth.
  card->pack_start(*more, Gtk::PACK_SHRINK);
  link->set_halign(Gtk::ALIGN_END);
  // Without rest text the row is empty, so it is hidden and the link takes over its top margin.
  // The no-show-all mark is needed because _changed later calls show_all on the whole card, which
  // would bring the empty row back.
  if (facts.rest.empty()) {
    link->set_margin_top(10);
    more->hide();
    more->set_no_show_all(true);
  }
  card->pack_start(*link, Gtk::PACK_SHRINK);
  return card;
}

}  // namespace plimo::chat
