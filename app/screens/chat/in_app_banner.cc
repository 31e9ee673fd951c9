/*
 * Shows notes on a single card that drops in over the overlay host. ChatBanner::show appends to
 * the card in the slot or builds, places and starts a new one, and each note refills the labels
 * from the newest one and winds the hide timer again. The timer, an upward swipe and a tap all end
 * in _leave, which reverses the motion; when the motion reports dismissed, the card has itself
 * taken out of the slot. Drags change one vertical offset, which goes into the card's placement at
 * each layout.
 */
#include "app/screens/chat/in_app_banner.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

#include "app/appearance/text_size.h"
#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/controls/toast_card.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_in.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/overlay_host.h"
#include "toolkit/route_motion.h"
#include "toolkit/screen_style.h"
#include "toolkit/sole_entry.h"

namespace plimo::chat {
namespace {

const std::string kStyle =
    ".chat-banner-card { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 16px;"
    " padding: 10px 12px 6px 12px; box-shadow: 0 3px 8px alpha(black, 0.3); margin: 4px; }"
    ".chat-banner-title { color: @plimo_text; font-size: " + cssFontSize(14.5) + "; font-weight: 700; }"
    ".chat-banner-count { background-color: @plimo_teal_fill; color: @plimo_on_teal_fill; border-radius: 8px;"
    " padding: 0 6px; font-size: " + cssFontSize(11.5) + "; font-weight: 700; }"
    ".chat-banner-now { color: @plimo_muted; font-size: " + cssFontSize(11.5) + "; }"
    ".chat-banner-body { color: @plimo_text; font-size: " + cssFontSize(13.5) + "; }"
    ".chat-banner-others { color: @plimo_muted; font-size: " + cssFontSize(12) + "; }"
    ".chat-banner-handle { background-color: @plimo_line; border-radius: 2px; }";

constexpr int kMargin = 8;
constexpr int kMaxWidth = 480;
constexpr double kRise = 90;
// Bounds of the drag offset. Up is negative, so the card follows the pointer 120 upwards but gives
// way just 12 downwards.
constexpr double kDragUp = -120;
constexpr double kDragDown = 12;
// A release hides the card past either of these two: an offset below -24, or a speed below -300.
constexpr double kLeaveDrag = -24;
constexpr double kLeaveSpeed = -300;
// Compared with the length of the whole path, not with the distance between its ends.
constexpr double kTapSlop = 8;

class BannerView;

// The banner on screen, the one of the whole application.
toolkit::SoleEntry<BannerView>& slot();

// Declared ahead because BannerView calls it, and defined below the class, where the type is
// complete.
void removeIfCurrent(BannerView* view);

Gtk::Label* label(const std::string& styleClass, const std::string& key) {
  auto* text = Gtk::make_managed<Gtk::Label>();
  text->get_style_context()->add_class(styleClass);
  text->set_xalign(0);
  if (!key.empty()) toolkit::setControlKey(*text, key);
  return text;
}

class BannerView : public ClickableCard, public ChatBannerView {
 public:
  BannerView(async::Clock& clock, InAppNote first, std::function<void(int64_t)> open, AvatarSources avatars)
      : _motion(clock, ChatBanner::kMotion), _hide(clock), _open(std::move(open)), _avatars(avatars) {
    toolkit::addScreenStyle(kStyle);
    toolkit::setControlKey(*this, "chat-banner");
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    _notes.push_back(std::move(first));
    _card.get_style_context()->add_class("chat-banner-card");
    add(_card);
    _title = label("chat-banner-title", "chat-banner-title");
    _title->set_ellipsize(Pango::ELLIPSIZE_END);
    _title->set_hexpand(true);
    _count = label("chat-banner-count", "chat-banner-count");
    _count->set_valign(Gtk::ALIGN_CENTER);
    // The constructor ends in show_all(), which would otherwise reveal the count that _fill() has
    // just hidden for a single note. The others line needs the same.
    _count->set_no_show_all(true);
    auto* now = label("chat-banner-now", "");
    now->set_text(std::string(tr("bây giờ")));
    _titleRow.pack_start(*_title, Gtk::PACK_EXPAND_WIDGET);
    _titleRow.pack_start(*_count, Gtk::PACK_SHRINK);
    _titleRow.pack_end(*now, Gtk::PACK_SHRINK);
    _body = label("chat-banner-body", "chat-banner-body");
    _body->set_line_wrap(true);
    _body->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    _body->set_lines(2);
    _body->set_ellipsize(Pango::ELLIPSIZE_END);
    _others = label("chat-banner-others", "chat-banner-others");
    _others->set_ellipsize(Pango::ELLIPSIZE_END);
    _others->set_no_show_all(true);
    _column.pack_start(_titleRow, Gtk::PACK_SHRINK);
    _column.pack_start(*_body, Gtk::PACK_SHRINK);
    _column.pack_start(*_others, Gtk::PACK_SHRINK);
    // Starts with empty inputs; _fill() sets the real ones before the card is shown.
    _avatar = std::make_unique<Avatar>(_avatars, Avatar::Inputs{});
    _avatar->set_size_request(40, 40);
    _avatar->set_valign(Gtk::ALIGN_START);
    _row.pack_start(*_avatar, Gtk::PACK_SHRINK);
    _row.pack_start(_column, Gtk::PACK_EXPAND_WIDGET);
    _handle.get_style_context()->add_class("chat-banner-handle");
    _handle.set_size_request(34, 4);
    _handle.set_halign(Gtk::ALIGN_CENTER);
    _card.pack_start(_row, Gtk::PACK_SHRINK);
    _card.pack_start(_handle, Gtk::PACK_SHRINK);
    _drag = std::make_unique<toolkit::DragHelper>(
        *this, toolkit::DragPointers::Any,
        toolkit::DragHelper::Handlers{.start = [this](double, double) { return _dragStart(); },
                                      .update = [this](double dx, double dy) { _dragBy(dx, dy); },
                                      .end = [this](toolkit::VelocityTracker::Velocity v) { _dragEnd(v.y); },
                                      .cancel = [this] { _dragEnd(0); }});
    _motion.signalStatus().connect(sigc::mem_fun(*this, &BannerView::_moved));
    _fill();
    show_all();
  }

  const std::vector<InAppNote>& notes() const override { return _notes; }
  bool leaving() const override { return _leaving; }
  Gtk::Widget& widget() override { return *this; }

  void start() {
    _motion.forward();
    _wind();
  }
  void addNote(InAppNote note) {
    _notes.push_back(std::move(note));
    _fill();
    _wind();
  }
  // Off screen for good: nothing of it runs any more.
  void stop() {
    _hide.stop();
    _motion.stop();
    // Zero means that no tick callback is registered, so the id is cleared after removal and a
    // second stop() does not remove it twice.
    if (_tick != 0) remove_tick_callback(_tick);
    _tick = 0;
  }

  // Centred at the top, at most 480 wide, 8 from the edges, sliding down from 90 above.
  Gdk::Rectangle place(int width, int) {
    return toolkit::dropInPlace(*this, _motion, {kMaxWidth, kMargin, kMargin, kRise, false}, width, _dragOffset);
  }

 private:
  const InAppNote& _latest() const { return _notes.back(); }

  // Rewrites the whole card from the newest note. A note from another chat therefore also changes
  // which notes count as the same chat and which as others.
  void _fill() {
    const InAppNote& note = _latest();
    const BannerCounts counts = bannerCounts(_notes);
    // Server and user texts: plain text, never markup.
    _title->set_text(note.title);
    _body->set_text(note.body);
    _count->set_text(std::to_string(counts.sameChat));
    _count->set_visible(counts.sameChat > 1);
    _others->set_text(trf("+{n} tin từ {m} cuộc trò chuyện khác", {{"n", counts.others}, {"m", counts.otherChats}}));
    _others->set_visible(counts.others > 0);
    // Without a sender id the picture is looked up by chat id, and without a sender name the
    // note's title stands in.
    _avatar->setInputs(Avatar::Inputs{.id = note.senderId.value_or(note.chatId),
                                      .name = note.senderName.empty() ? note.title : note.senderName,
                                      .avatar = note.avatar,
                                      .size = 40,
                                      .group = note.isGroup,
                                      .live = false});
    get_accessible()->set_name(note.title + ": " + note.body);
    get_accessible()->set_description(std::string(tr("Chạm để mở, vuốt lên để ẩn")));
  }

  // (Re)starts the hide timer: a banner stays while notes keep coming less than 4.28 s apart.
  void _wind() {
    _hide.start(ChatBanner::kHideAfter, [this] {
      // Running out in the middle of a drag does nothing. _dragEnd() then either leaves or winds
      // the timer again, so a held card still gets its turn to go.
      if (!_dragging) _leave();
    });
  }

  void _leave() {
    // Repeated calls end here, so a timer and a swipe cannot both reverse the motion.
    if (_leaving || get_parent() == nullptr) return;
    // Set before the motion reverses, because _moved() removes the card on dismissed just when
    // this flag is up. From here on show() also builds a new card instead of adding to this one.
    _leaving = true;
    _hide.stop();
    _motion.reverse();
  }

  void _moved(toolkit::MotionStatus status) {
    toolkit::followDropIn(*this, _motion, status, _tick);
    // The view hands over its own pointer so that the slot can tell it from a successor. This
    // stays the last step, since the view may be gone afterwards.
    if (status == toolkit::MotionStatus::dismissed && _leaving) removeIfCurrent(this);
  }

  void _relayout() {
    if (auto* host = toolkit::OverlayHost::of(*this)) host->relayout();
  }

  bool _dragStart() {
    _dragging = true;
    // Travel is counted afresh for each drag.
    _travel = 0;
    return true;
  }
  void _dragBy(double dx, double dy) {
    // Sums the path, so 6 up and 6 back is a travel of 12 although the offset is 0 again.
    _travel += std::hypot(dx, dy);
    // Steps are added to the clamped value, so movement beyond a bound is not remembered: from 0,
    // a step of 20 down gives 12, and 20 back up then gives -8.
    _dragOffset = std::clamp(_dragOffset + dy, kDragUp, kDragDown);
    _relayout();
  }
  void _dragEnd(double speedY) {
    _dragging = false;
    if (_travel <= kTapSlop && _dragOffset == 0) {
      _tap();
      return;
    }
    // An offset of -30 leaves at any speed, and -10 leaves at a speed of -400 but settles back at
    // -100. The offset is kept on leaving, so the card slides out from where it was let go.
    if (_dragOffset < kLeaveDrag || speedY < kLeaveSpeed) {
      _leave();
      return;
    }
    // The card stays: it returns to its resting place and gets the full hide time again.
    _dragOffset = 0;
    _relayout();
    _wind();
  }
  void _tap() {
    // The chat id and the callback are copied first, because the callback may clear the banner and
    // destroy this view, with _open in it, while it is still running.
    const int64_t chat = _latest().chatId;
    std::function<void(int64_t)> open = _open;
    _leave();
    runGuarded("banner", [&] {
      if (open) open(chat);
    });
  }

  toolkit::RouteMotion _motion;
  async::Timer _hide;
  std::function<void(int64_t)> _open;
  AvatarSources _avatars;
  std::vector<InAppNote> _notes;
  Gtk::Box _card{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 11};
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box _titleRow{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label* _title = nullptr;
  Gtk::Label* _count = nullptr;
  Gtk::Label* _body = nullptr;
  Gtk::Label* _others = nullptr;
  std::unique_ptr<Avatar> _avatar;
  Gtk::Box _handle;
  std::unique_ptr<toolkit::DragHelper> _drag;
  bool _leaving = false;
  bool _dragging = false;
  double _dragOffset = 0;
  double _travel = 0;
  guint _tick = 0;
};

toolkit::SoleEntry<BannerView>& slot() {
  // Built on first use and shared by the whole process.
  static toolkit::SoleEntry<BannerView> current;
  return current;
}

void removeIfCurrent(BannerView* view) { slot().removeIfCurrent(view); }

}  // namespace

BannerCounts bannerCounts(const std::vector<InAppNote>& notes) {
  BannerCounts counts;
  // Keeps back() below from being called on an empty list; the counts are then all zero.
  if (notes.empty()) return counts;
  const int64_t chat = notes.back().chatId;
  // A set, so several notes of one chat count once. For notes of chats 7, 9, 9, 4, 7 the newest
  // chat is 7, which gives sameChat 2, others 3 and otherChats 2.
  std::set<int64_t> others;
  for (const InAppNote& note : notes) {
    if (note.chatId == chat) {
      ++counts.sameChat;
    } else {
      ++counts.others;
      others.insert(note.chatId);
    }
  }
  counts.otherChats = static_cast<int>(others.size());
  return counts;
}

void ChatBanner::show(Gtk::Widget& context, const InAppNote& note, std::function<void(int64_t)> open,
                      AvatarSources avatars) {
  BannerView* shown = slot().get();
  // A card that is leaving or no longer has a parent is not reused. A note that does join keeps
  // the callback and avatars the card was built with; the ones of this call are dropped.
  if (shown != nullptr && shown->get_parent() != nullptr && !shown->leaving()) {
    shown->addNote(note);
    return;
  }
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(context);
  if (host == nullptr) return;
  // Motion and hide timer start after placing, as _leave() does nothing on a card without a
  // parent.
  slot().place(*host, std::make_unique<BannerView>(host->clock(), note, std::move(open), avatars)).start();
}

void ChatBanner::clear() { slot().clear(); }

ChatBannerView* ChatBanner::current() { return slot().get(); }

}  // namespace plimo::chat
