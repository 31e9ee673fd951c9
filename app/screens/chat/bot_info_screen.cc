/*
 * Draws a bot's profile page with its quota card, and opens that page as a dialog or a full page.
 * BotInfoScreen makes its widget tree from the chat state and makes it again when the profile
 * arrives or the block flips, while the quota card is lifted out and put back. BotUsageCard
 * fetches its report in a coroutine and redraws from the stored copy after a load, a tick or a
 * palette change. Its load and the page's block action hold a weak pointer to `_alive` and check
 * it after their await.
 */
#include "app/screens/chat/bot_info_screen.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "app/api/avatar_book.h"
#include "app/appearance/plimo_palette.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/screens/avatar/avatar_viewer.h"
#include "app/screens/chat/bot/usage_texts.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/copy_chip.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/report/report_flow.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

struct Provider {
  std::string name;
  const char* icon;
  Argb colour;
};

// The match is exact, and a key outside the list ends at the general entry in the last line.
// Palette colours are read at the call, so a redraw in a new palette picks up the new ones.
Provider providerOf(const std::string& key) {
  if (key == "claude") return {"Claude", "auto_awesome", 0xFFD97757};
  if (key == "codex") return {"Codex", "terminal", 0xFF10A37F};
  if (key == "grok") return {"Grok", "bolt", palette::tone(0xFFE5E7EB, 0xFF374151)};
  if (key == "antigravity") return {"Antigravity", "rocket_launch", 0xFF60A5FA};
  if (key == "gemini") return {"Gemini", "diamond", 0xFFA78BFA};
  if (key == "plimo") return {"PLIMO", "hub", palette::teal()};
  return {std::string(tr("Nhà cung cấp khác")), "memory", palette::muted()};
}

struct Status {
  std::string label;
  const char* icon;
  Argb colour;
};

// Three keys have a look of their own; whatever else the report says is shown as normal. A new
// kind of trouble needs its own line here.
Status statusOf(const std::string& key) {
  if (key == "warning") return {std::string(tr("Gần hết")), "warning", palette::amber()};
  if (key == "exhausted") return {std::string(tr("Đã hết")), "block", palette::rose()};
  if (key == "error") return {std::string(tr("Lỗi đọc")), "error", palette::rose()};
  return {std::string(tr("Bình thường")), "check_circle", palette::teal()};
}

// Wrapping lets a long text grow downwards instead of forcing the card wider. Callers that want
// centred text set the alignment again.
Gtk::Label* muted(const std::string& text, double size = 12.5) {
  auto* label = plainLabel(text, palette::muted(), size);
  label->set_xalign(0);
  label->set_line_wrap(true);
  return label;
}

// The width is read at draw time, so a resize needs no new widget. Fraction and colour are fixed
// in the handler: a new value needs a new bar.
Gtk::Widget* usageBar(double fraction, Argb colour) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_size_request(-1, 8);
  fraction = std::clamp(fraction, 0.0, 1.0);
  area->signal_draw().connect([area, fraction, colour](const Cairo::RefPtr<Cairo::Context>& cr) {
    auto pill = [&](double w) {
      const double r = 4;
      cr->begin_new_sub_path();
      // The right centre stays at or beyond the left one. On a track 200 wide a fraction of 0.01
      // gives a width of 2, so the centre is max(-2, 4) = 4 and the pill is a circle 8 across
      // instead of an inside-out shape.
      cr->arc(std::max(w - r, r), r, r, -M_PI / 2, M_PI / 2);
      cr->arc(r, r, r, M_PI / 2, 3 * M_PI / 2);
      cr->close_path();
    };
    const Rgba line = toRgba(palette::line());
    pill(area->get_allocated_width());
    cr->set_source_rgba(line.red, line.green, line.blue, line.alpha);
    cr->fill();
    if (fraction > 0) {
      const Rgba c = toRgba(colour);
      pill(area->get_allocated_width() * fraction);
      cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
      cr->fill();
    }
    return true;
  });
  return area;
}

}  // namespace

BotUsageCard::BotUsageCard(AppState& state, int64_t chatId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _state(state), _chat(chatId), _ticker(*this, state.environment().clock(), ShownTicker::Period::minute, [this] { tick(); }) {
  toolkit::setControlKey(*this, "bot-usage");
  // Until there is a quota to show, a show_all on the page must pass this card by. _draw lifts the
  // mark when it has something to draw.
  set_no_show_all(true);
  async::spawn(_load(), "usage");
}

// `_alive` is released with the members right after this body, so the weak pointers held by a
// pending load or refresh expire.
BotUsageCard::~BotUsageCard() {
  *_alive = false;
}

void BotUsageCard::tick() {
  if (_report && _report->usage) _draw();
}

// Draws at the start, so that a card with a report swaps its refresh button for a spinner, and
// again at the end with the outcome. While `_loading` is set there is no refresh button to click.
async::Task<void> BotUsageCard::_load() {
  std::weak_ptr<bool> alive = _alive;
  _loading = true;
  _draw();
  // The result waits in a local until the card is known to be alive. After a failure it stays
  // empty, and the last good report remains on show.
  std::optional<UsageReport> got;
  try {
    got = co_await _state.owned(_state.groups().botUsage(_chat));
  } catch (const std::exception& failure) {
    logLine("usage", std::string("load failed: ") + failure.what());
  }
  // The card may have gone while the request ran. `alive` sits in the coroutine's frame and can
  // still be read; no member may be touched between the await and this check.
  if (alive.expired()) co_return;
  if (got) _report = std::move(got);
  _loading = false;
  _draw();
}

void BotUsageCard::_draw() {
  toolkit::dropChildren(*this);
  if (!_report || !_report->usage) {
    hide();
    return;
  }
  const BotUsage& usage = *_report->usage;
  const async::Clock& clock = _state.environment().clock();
  // One `now` serves the age and the countdowns below, so they agree with each other within a
  // draw.
  const int64_t now = wholeSeconds(_report->now(clock));
  const int64_t age = now - wholeSeconds(usage.updatedAt);
  // Strictly greater: an age of 1800 seconds is still fresh, 1801 is stale. Staleness fades the
  // body and turns the foot amber.
  const bool stale = age > kStaleSeconds;
  auto* frame = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 8, palette::panelHigh(),
                                              message_list::Corners{14, 14, 14, 14}, palette::line());
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  inner->set_margin_start(14);
  inner->set_margin_end(14);
  inner->set_margin_top(12);
  inner->set_margin_bottom(10);
  inner->pack_start(*muted(std::string(tr("Hạn mức tài khoản đang chạy")), 12), Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  toolkit::setControlKey(*body, "bot-usage-body");
  if (stale) body->set_opacity(0.55);
  // Provider, plan, account and status.
  const Provider provider = providerOf(usage.provider);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* icon = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, withAlpha(provider.colour, 0.14),
                                             message_list::Corners{8, 8, 8, 8}, withAlpha(provider.colour, 0.35));
  Gtk::Label* glyph = chatIcon(provider.icon);
  glyph->set_margin_start(6);
  glyph->set_margin_end(6);
  icon->pack_start(*glyph, Gtk::PACK_SHRINK);
  icon->set_valign(Gtk::ALIGN_CENTER);
  head->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* nameLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* providerName = plainLabel(provider.name, PlimoPalette::current().text, 14, true);
  toolkit::setControlKey(*providerName, "bot-usage-provider");
  nameLine->pack_start(*providerName, Gtk::PACK_SHRINK);
  if (!usage.plan.empty()) {
    auto* plan = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, withAlpha(palette::violet(), 0.16),
                                               message_list::Corners{8, 8, 8, 8}, withAlpha(palette::violet(), 0.4));
    auto* planText = plainLabel(usage.plan, palette::tone(0xFFC4B5FD, palette::violet()), 11.5, true);
    planText->set_margin_start(7);
    planText->set_margin_end(7);
    plan->pack_start(*planText, Gtk::PACK_SHRINK);
    nameLine->pack_start(*plan, Gtk::PACK_SHRINK);
  }
  names->pack_start(*nameLine, Gtk::PACK_SHRINK);
  if (!usage.account.empty()) names->pack_start(*muted(usage.account, 12), Gtk::PACK_SHRINK);
  head->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  const Status status = statusOf(usage.status);
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 4, withAlpha(status.colour, 0.12),
                                             message_list::Corners{10, 10, 10, 10}, withAlpha(status.colour, 0.35));
  auto* statusText = plainLabel(status.label, status.colour, 12, true);
  statusText->set_margin_start(8);
  statusText->set_margin_end(8);
  statusText->set_margin_top(2);
  statusText->set_margin_bottom(2);
  toolkit::setControlKey(*statusText, "bot-usage-status");
  pill->pack_start(*statusText, Gtk::PACK_SHRINK);
  pill->set_valign(Gtk::ALIGN_CENTER);
  head->pack_start(*pill, Gtk::PACK_SHRINK);
  body->pack_start(*head, Gtk::PACK_SHRINK);
  // An error puts a fixed sentence in a red box, with the report's note under it. The windows
  // below are drawn either way, so figures that came with an error still show.
  if (usage.status == "error") {
    auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, withAlpha(palette::rose(), 0.08),
                                              message_list::Corners{10, 10, 10, 10}, withAlpha(palette::rose(), 0.3));
    auto* text = plainLabel(std::string(tr("Bot không đọc được hạn mức của tài khoản lúc này.")), palette::rose(), 12.5);
    text->set_line_wrap(true);
    text->set_xalign(0);
    text->set_margin_start(10);
    text->set_margin_end(10);
    text->set_margin_top(8);
    box->pack_start(*text, Gtk::PACK_SHRINK);
    Gtk::Label* note = muted(usage.note.empty() ? std::string() : usageSaid(usage.note));
    note->set_margin_start(10);
    note->set_margin_bottom(8);
    if (!usage.note.empty()) box->pack_start(*note, Gtk::PACK_SHRINK);
    body->pack_start(*box, Gtk::PACK_SHRINK);
  } else if (!usage.note.empty()) {
    Gtk::Label* note = muted(usageSaid(usage.note));
    toolkit::setControlKey(*note, "bot-usage-note");
    body->pack_start(*note, Gtk::PACK_SHRINK);
  }
  for (size_t k = 0; k < usage.windows.size(); ++k) {
    const UsageWindow& window = usage.windows[k];
    const std::string id = std::to_string(k);
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    toolkit::setControlKey(*block, "bot-usage-window-" + id);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* label = plainLabel(usageSaid(window.label), PlimoPalette::current().text, 13, true);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0);
    toolkit::setControlKey(*label, "bot-usage-label-" + id);
    line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    const Argb colour = usageColor(window.usedPercent);
    auto* percent = plainLabel(std::to_string(shownPercent(window.usedPercent)) + "%", colour, 13, true);
    toolkit::setControlKey(*percent, "bot-usage-percent-" + id);
    line->pack_start(*percent, Gtk::PACK_SHRINK);
    block->pack_start(*line, Gtk::PACK_SHRINK);
    // The report counts in percent, the bar in shares of 1. A window at 120 percent comes out as a
    // full bar after the clamp in usageBar.
    block->pack_start(*usageBar(window.usedPercent / 100, colour), Gtk::PACK_SHRINK);
    std::string below;
    if (window.resetsAt) {
      // A reset 600 seconds after `now` gives a countdown from 600; zero or less gives the words
      // for a reset that is due. A tick can bring that change, but the percentage stays as
      // reported until the next load.
      const int64_t left = wholeSeconds(*window.resetsAt) - now;
      below = left > 0 ? trf("Đặt lại sau {t}", {{"t", resetsIn(left)}}) : std::string(tr("Đã tới giờ đặt lại"));
      if (!window.note.empty()) below += " · " + usageSaid(window.note);
    } else if (!window.note.empty()) {
      below = usageSaid(window.note);
    }
    if (!below.empty()) {
      Gtk::Label* under = muted(below, 12);
      toolkit::setControlKey(*under, "bot-usage-line-" + id);
      block->pack_start(*under, Gtk::PACK_SHRINK);
    }
    body->pack_start(*block, Gtk::PACK_SHRINK);
  }
  inner->pack_start(*body, Gtk::PACK_SHRINK);
  auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::line(), message_list::Corners{0, 0, 0, 0});
  rule->set_size_request(-1, 1);
  inner->pack_start(*rule, Gtk::PACK_SHRINK);
  auto* foot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  const std::string ago = updatedAgo(age);
  Gtk::Label* footText = stale ? plainLabel(trf("Số liệu cũ · cập nhật {t}", {{"t", ago}}), palette::amber(), 12, true)
                               : plainLabel(trf("Cập nhật {t}", {{"t", ago}}), palette::muted(), 12);
  toolkit::setControlKey(*footText, "bot-usage-updated");
  foot->pack_start(*chatIcon(stale ? "history" : "update"), Gtk::PACK_SHRINK);
  foot->pack_start(*footText, Gtk::PACK_EXPAND_WIDGET);
  footText->set_xalign(0);
  if (_loading) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    foot->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    auto* refresh = Gtk::make_managed<Gtk::Button>();
    refresh->set_relief(Gtk::RELIEF_NONE);
    refresh->get_style_context()->add_class("chat-flat");
    refresh->add(*chatIcon("refresh"));
    refresh->set_tooltip_text(std::string(tr("Làm mới")));
    refresh->get_accessible()->set_name(std::string(tr("Làm mới")));
    toolkit::setControlKey(*refresh, "bot-usage-refresh");
    // The load is put off to an idle turn. It begins with a draw that drops the children, this
    // button among them, and the button must not be destroyed while its own clicked signal is
    // still running. The card can go in the meantime too, hence the check.
    refresh->signal_clicked().connect([this] {
      std::weak_ptr<bool> alive = _alive;
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired()) async::spawn(_load(), "usage");
      });
    });
    foot->pack_start(*refresh, Gtk::PACK_SHRINK);
  }
  inner->pack_start(*foot, Gtk::PACK_SHRINK);
  frame->pack_start(*inner, Gtk::PACK_SHRINK);
  pack_start(*frame, Gtk::PACK_SHRINK);
  // The order matters: show_all does nothing on a widget still marked no-show-all, so the
  // constructor's mark has to come off first.
  set_no_show_all(false);
  show_all();
}

// A caller that brings no avatar book gets the one kept by the people state; the picture loader is
// passed on as given.
BotInfoScreen::BotInfoScreen(AppState& state, int64_t chatId, std::function<void()> onClose, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _onClose(std::move(onClose)),
      _avatars(avatars.book ? avatars : AvatarSources{&state.people().avatarBook(), avatars.pictures}) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "bot-info");
  get_accessible()->set_name(std::string(tr("Thông tin bot")));
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.people().changes(), [this] { _changed(); });
  _build();
}

BotInfoScreen::~BotInfoScreen() {
  *_alive = false;
  _stateChanged.stop();
}

// Two facts decide on a new build: whether the profile is loaded and whether the bot is blocked. A
// loaded profile replaces the spinner, a flip of the block swaps the last button. `_wakes` also
// counts the calls that build nothing.
void BotInfoScreen::_changed() {
  ++_wakes;
  // The usage card keeps its own state: the page is built again only when what it shows changed.
  const bool loaded = _state.chatsState().bots().find(_chat) != nullptr;
  if (loaded == _builtLoaded && _builtBlocked == _state.people().isBlocked(_chat)) return;
  _build();
}

void BotInfoScreen::_build() {
  // `_usage` owns the card, not the column it sits in. Taken out first, it is not caught up in the
  // removal of the old tree and keeps its report and a load under way.
  if (_usage && _usage->get_parent() != nullptr) _usage->get_parent()->remove(*_usage);
  toolkit::dropChildren(*this);
  const BotInfo* bot = _state.chatsState().bots().find(_chat);
  _builtLoaded = bot != nullptr;
  _builtBlocked = _state.people().isBlocked(_chat);
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->set_size_request(-1, 56);
  bar->set_margin_start(8);
  if (_onClose) {
    auto* close = chatCloseButton("bot-info-close", std::string(tr("Đóng")));
    close->set_valign(Gtk::ALIGN_CENTER);
    close->signal_clicked().connect([this] { _onClose(); });
    bar->pack_start(*close, Gtk::PACK_SHRINK);
  }
  bar->pack_start(*plainLabel(std::string(tr("Thông tin bot")), PlimoPalette::current().text, 17, true), Gtk::PACK_SHRINK);
  pack_start(*bar, Gtk::PACK_SHRINK);
  // The profile has not arrived; _changed builds again once find() returns one. On a first build
  // the quota card does not exist yet, so its request waits for the profile too.
  if (bot == nullptr) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    spinner->set_vexpand(true);
    pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();
    return;
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(20);
  column->set_margin_end(20);
  column->set_margin_bottom(20);
  // The bot's picture, centred; a tap opens it in the avatar viewer.
  auto* picture = Gtk::make_managed<Gtk::Button>();
  picture->set_relief(Gtk::RELIEF_NONE);
  picture->set_halign(Gtk::ALIGN_CENTER);
  picture->set_margin_top(8);
  toolkit::setControlKey(*picture, "bot-info-avatar");
  picture->get_accessible()->set_name(trf("Ảnh đại diện của {name}", {{"name", bot->name()}}));
  picture->add(*Gtk::make_managed<Avatar>(_avatars, Avatar::Inputs{.id = bot->id, .name = bot->name(),
                                                                   .avatar = bot->avatar, .size = 96}));
  // The profile is looked up again at the tap, as the pointer from the build may be out of date.
  // `picture` owns this handler, so it exists whenever the handler runs.
  picture->signal_clicked().connect([this, picture] {
    const BotInfo* shown = _state.chatsState().bots().find(_chat);
    if (shown == nullptr) return;
    showAvatarViewer(*picture, _avatars, _avatars.book ? _avatars.book->of(shown->id, shown->avatar) : shown->avatar,
                     shown->id, shown->name());
  });
  column->pack_start(*picture, Gtk::PACK_SHRINK);
  auto* name = plainLabel(bot->name(), PlimoPalette::current().text, 19, true);
  toolkit::setControlKey(*name, "bot-info-name");
  name->set_xalign(0.5);
  name->set_line_wrap(true);
  name->set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  if (!bot->username.empty()) {
    auto* handle = Gtk::make_managed<CopyChip>(_state.environment().clock(), "@" + bot->username, "@" + bot->username,
                                               CopyChipLook{.color = palette::tealText()});
    handle->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*handle, Gtk::PACK_SHRINK);
  }
  const std::string about = bot->shownDescription();
  if (!about.empty()) {
    Gtk::Label* text = muted(about, 13.5);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    // Justify lines up the rows of a wrapped text with one another; the x-align places the block
    // and has to undo the zero set by muted().
    text->set_xalign(0.5);
    column->pack_start(*text, Gtk::PACK_SHRINK);
  }
  // Making the card starts its request. Later builds pack the same card into the new column.
  if (!_usage) _usage = std::make_unique<BotUsageCard>(_state, _chat);
  column->pack_start(*_usage, Gtk::PACK_SHRINK);
  // Packs the button as well as making it, so the order of the calls is the order on the page. The
  // caller connects the click.
  auto action = [&](const std::string& key, const char* icon, const std::string& text, Argb colour) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("chat-flat");
    toolkit::setControlKey(*button, key);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*chatIcon(icon, colour), Gtk::PACK_SHRINK);
    row->pack_start(*plainLabel(text, colour, 14, true), Gtk::PACK_SHRINK);
    button->add(*row);
    button->get_accessible()->set_name(text);
    column->pack_start(*button, Gtk::PACK_SHRINK);
    return button;
  };
  // Copies, because the click handlers run after this build has ended and must not rely on `bot`,
  // which belongs to the chat state.
  const std::string botName = bot->name();
  const std::string user = bot->username;
  action("bot-info-report", "flag", std::string(tr("Báo cáo bot")), palette::rose())->signal_clicked().connect(
      [this, botName, user] {
        async::spawn(reportFlow(*this, _state, _chat, botName, trf("Báo cáo @{u}", {{"u", user}}), ReportTarget{.chatId = _chat}),
                     "bot info");
      });
  const bool blocked = _state.people().isBlocked(_chat);
  Gtk::Button* block = blocked ? action("bot-info-block", "lock_open", std::string(tr("Bỏ chặn bot")), palette::teal())
                               : action("bot-info-block", "block", std::string(tr("Chặn bot")), palette::rose());
  block->signal_clicked().connect([this, blocked, botName] {
    std::weak_ptr<bool> alive = _alive;
    // The coroutine lambda captures nothing and gets its values as parameters. Those are copied
    // into the coroutine's frame, while captures would live in the lambda object, which is gone
    // after this statement even if the coroutine is still waiting.
    async::spawn([](BotInfoScreen* self, std::weak_ptr<bool> alive, bool wasBlocked, std::string name) -> async::Task<void> {
      AppState& state = self->_state;
      const int64_t chat = self->_chat;
      // The outcome is read from the people state after the await, through locals taken before it.
      // An attempt that leaves the bot unblocked does not close the page.
      co_await toggleBlock(*self, state, chat, true, name);
      // A bot blocked from here closes the page; unblocking leaves it open.
      if (!alive.expired() && !wasBlocked && state.people().isBlocked(chat) && self->_onClose) self->_onClose();
    }(this, alive, blocked, botName), "bot info");
  });
  scroller->add(*column);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// Opens nothing when no navigator is found near `context`. The page needs its close action before
// it exists, and the action needs the page: the `shown` cell breaks the circle. It is filled once
// the page is made and emptied when the route is popped.
void openBotInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) return;
  Gtk::Widget* top = context.get_toplevel();
  // get_toplevel gives the topmost ancestor even when that is no window, hence the second test.
  // With no window to measure the dialog is chosen; otherwise a width of 640 gives the dialog and
  // 639 the page.
  const bool wide = top == nullptr || !top->get_is_toplevel() || top->get_allocated_width() >= 640;
  auto shown = std::make_shared<Gtk::Widget*>(nullptr);
  auto close = [shown] {
    if (*shown == nullptr) return;
    // Pops only while the page's own route is current; otherwise pop() would take away whatever
    // lies over it.
    if (toolkit::Route* route = toolkit::Route::of(**shown); route != nullptr && route->isCurrent()) route->navigator()->pop();
  };
  auto page = std::make_unique<BotInfoScreen>(state, chatId, close, avatars);
  *shown = page.get();
  std::unique_ptr<toolkit::Route> route;
  if (wide) {
    auto frame = std::make_unique<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, PlimoPalette::current().panel,
                                              message_list::Corners{16, 16, 16, 16});
    frame->setColours(&PlimoPalette::panel);
    // A window 801 high gives 680.85, cut to 680. Without a window the height is 600.
    const int height = top != nullptr && top->get_is_toplevel() ? static_cast<int>(top->get_allocated_height() * 0.85) : 600;
    frame->set_size_request(460, height);
    page->set_vexpand(true);
    // The frame takes the page over as a managed child, so the unique_ptr has to let go. `*shown`
    // was set before this and still points at the page.
    frame->pack_start(*Gtk::manage(page.release()), Gtk::PACK_EXPAND_WIDGET);
    frame->show_all();
    route = std::make_unique<toolkit::PopupRoute>(std::move(frame));
  } else {
    route = std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/true);
  }
  toolkit::Route& pushed = navigator->push(std::move(route));
  pushed.onPopped([shown](const std::any&) { *shown = nullptr; });
}

}  // namespace plimo::chat
