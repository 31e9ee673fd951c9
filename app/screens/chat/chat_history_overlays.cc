// What floats over the message list and how it moves: the introduction of an empty chat, the
// to-end button with the glide to the newest end, the unread pill and the retry control.

#include "app/screens/chat/chat_history_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atk/atk.h>
#include <glibmm/main.h>
#include "app/api/api_exception.h"
#include "app/controls/toast.h"
#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/message_list/opening.h"
#include "app/message_list/unread_labels.h"
#include "app/localstores/incoming_file.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"

namespace plimo::chat {

namespace {

constexpr double kIntroFadeMs = 180;
// A cleared chat plays its introduction again as a cross-fade.
constexpr double kIntroReplayMs = 250;
// Between the newest row and the to-end button over it; the list's own padding at its foot.
constexpr int kToEndGap = 4;
constexpr int kListFoot = 8;
// The unread pill slides in from this far above its place.
constexpr double kPillSlide = 6;

void describe(Gtk::Widget& widget, const std::string& name) {
  if (AtkObject* atk = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_name(atk, name.c_str());
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
  }
}

}  // namespace

void ChatHistoryPane::_syncIntro() {
  // A person's or bot's chat that is loaded and holds nothing; groups and the saved chat have their
  // own empty views.
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  std::string wanted;
  if (profile != nullptr && !profile->isGroup && !profile->isSavedChat && !_state.isSaved(_chat) &&
      _state.chatsState().history().contains(_chat) && _history().empty()) {
    wanted = (profile->isPerson ? "person:" : "bot:") + kit::dumpJson(profile->toJson());
  }
  const bool replay = _intro != nullptr && !wanted.empty() && wanted == _introFor && _clearedCount != _introCleared;
  if (wanted == _introFor && !replay) {
    if (auto* card = dynamic_cast<BotIntroCard*>(_intro)) card->setSending(_hooks.sending && _hooks.sending());
    return;
  }
  _introFor = wanted;
  _introCleared = _clearedCount;
  if (_introFade != 0 && _intro != nullptr) _intro->remove_tick_callback(_introFade);
  _introFade = 0;
  const bool animate = toolkit::platformAnimationsOn();
  if (_intro != nullptr) {
    if (replay && animate) {
      _introLeaves();
    } else {
      // Deleted after this turn: a tap on the card's own start button may be what filled the chat.
      toolkit::dropChild(*_intro);
    }
    _intro = nullptr;
  }
  if (wanted.empty()) {
    _dropLeavingIntro();
    return;
  }
  if (profile->isPerson) {
    _intro = personIntro(*profile);
  } else {
    _intro = Gtk::make_managed<BotIntroCard>(_clock, _hooks.avatars, *profile, _hooks.sending && _hooks.sending(),
                                             _hooks.intro);
  }
  add_overlay(*_intro);
  _intro->show_all();
  // It fades in over 180 ms, over 250 ms when it plays again (at once when the desktop turns
  // animations off).
  if (!animate) return;
  const int64_t start = _clock.monotonicMs();
  const double length = replay ? kIntroReplayMs : kIntroFadeMs;
  _intro->set_opacity(0);
  _introFade = _intro->add_tick_callback([this, start, length](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double t = std::clamp(static_cast<double>(_clock.monotonicMs() - start) / length, 0.0, 1.0);
    _intro->set_opacity(t);
    if (t < 1) return true;
    _introFade = 0;
    return false;
  });
}

void ChatHistoryPane::_introLeaves() {
  _dropLeavingIntro();
  _introLeaving = _intro;
  // Stacked under the incoming one, it takes no input while it goes.
  set_overlay_pass_through(*_introLeaving, true);
  _introLeaving->set_sensitive(false);
  const int64_t start = _clock.monotonicMs();
  const double from = _introLeaving->get_opacity();
  _leavingFade = _introLeaving->add_tick_callback([this, start, from](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double t = std::clamp(static_cast<double>(_clock.monotonicMs() - start) / kIntroReplayMs, 0.0, 1.0);
    _introLeaving->set_opacity(from * (1 - t));
    if (t < 1) return true;
    _leavingFade = 0;
    // Not from inside its own frame callback.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { _dropLeavingIntro(); }, *this));
    return false;
  });
}

void ChatHistoryPane::_dropLeavingIntro() {
  if (_introLeaving == nullptr) return;
  if (_leavingFade != 0) _introLeaving->remove_tick_callback(_leavingFade);
  _leavingFade = 0;
  toolkit::dropChild(*std::exchange(_introLeaving, nullptr));
}

void ChatHistoryPane::toEnd(std::chrono::milliseconds glide) {
  if (!_state.historyState().isDetached(_chat)) {
    toolkit::ListView& list = _list.list();
    if (list.atStart()) {
      list.setOffset(list.minOffset());
      reactToScroll();
      return;
    }
    const double from = list.offset();
    const int turn = _jumps.turn();
    // A glide that runs is replaced: the new one starts from where the list is now.
    _glide = std::make_unique<PacedTravel>(_clock, glide, 0.0,
                                           [this, from, turn](double t) { _glideStep(from, turn, t); });
    _glide->travelTo(1.0);
    return;
  }
  _tasks.add([](ChatHistoryPane* self) -> async::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await self->_state.owned(self->_state.historyState().openChat(self->_chat, true));
    } catch (const ApiException& e) {
      failure = e.error;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "plimochat: message list: the newest page did not load: %s\n", e.what());
      failure = "";
    }
    if (failure) {
      // The list stays as it was.
      toast(*self, failure->empty() ? std::string(tr("Không tải được cuộc trò chuyện.")) : *failure);
      co_return;
    }
    self->_list.list().setOrigin(std::nullopt);
    self->_list.list().setOffset(0);
    self->reactToScroll();
  }(this));
}

void ChatHistoryPane::_glideStep(double from, int jumpTurn, double t) {
  // A jump moved the list meanwhile: the glide gives way.
  if (_jumps.turn() != jumpTurn) return;
  static const toolkit::Curve curve = toolkit::Curve::easeOut();
  toolkit::ListView& list = _list.list();
  list.setOffset(from + (list.minOffset() - from) * curve.transform(t));
  if (t >= 1) reactToScroll();
}

void ChatHistoryPane::_updateOverlays() {
  const PlimoPalette& palette = PlimoPalette::current();
  const bool loaded = _state.chatsState().history().contains(_chat);
  const bool retry = (!loaded && _historyError) || _state.historyState().historyFailed(_chat);
  if (retry) {
    const std::string text = _accessError ? *_accessError + " · " + std::string(tr("Thử lại"))
                                          : std::string(tr("Không tải được tin nhắn · Thử lại"));
    if (_retryText.get_text() != text) {
      _retryText.set_text(text);
      PangoAttrList* attrs = pango_attr_list_new();
      addColour(attrs, palette.muted);
      gtk_label_set_attributes(_retryText.gobj(), attrs);
      pango_attr_list_unref(attrs);
      describe(_retry, text);
    }
    // Over a shown list it floats under the top; alone it stands in the middle.
    _retry.set_valign(loaded ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
    _retry.set_margin_top(loaded ? 8 : 0);
  }
  _retry.set_visible(retry);
  _retryText.set_visible(retry);
  // Alone, the control stands for the whole area: the empty list's edge text would say the chat
  // starts there; so does the introduction.
  _list.set_opacity((retry && !loaded) || _intro != nullptr ? 0.0 : 1.0);

  const int64_t unread = _unread();
  const bool away = !message_list::atEnd(_place());
  const bool detached = _state.historyState().isDetached(_chat);
  _toEnd.set_visible(away || detached);
  // Below the live head the button stays at the list's newest end: the newest row keeps clear of it
  // (its time stays readable). The button's height, its margin and a gap, less the list's own padding.
  int minimum = 0, natural = 0;
  _toEnd.get_preferred_height(minimum, natural);
  _list.setEndRoom(detached ? natural + _toEnd.get_margin_bottom() + kToEndGap - kListFoot : 0);
  const std::string label = unread < 1 ? std::string(tr("Xuống tin mới nhất"))
                                       : trf("{n} tin chưa đọc", {{"n", message_list::unreadCountLabel(unread)}});
  _toEnd.set_tooltip_text(label);
  _toEndBadge.set(unread, false);
  _toEndBadge.set_visible(unread > 0);
  describe(_toEnd, label);

  bool pill = !_opening && _openReadId && unread > 0 && _firstUnreadId;
  if (pill) {
    const std::vector<int64_t> visible = _list.visibleMessageIds();
    pill = !visible.empty() && *_firstUnreadId < *std::min_element(visible.begin(), visible.end());
  }
  if (pill) {
    const std::string n = message_list::unreadCountLabel(unread);
    _pillText.set_text(trf("{n} tin chưa đọc · lên đầu", {{"n", n}}));
    PangoAttrList* attrs = pango_attr_list_new();
    addColour(attrs, PlimoPalette::current().unreadText);
    addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    gtk_label_set_attributes(_pillText.gobj(), attrs);
    pango_attr_list_unref(attrs);
    describe(_pill, trf("Lên tin chưa đọc đầu tiên, {n} tin chưa đọc", {{"n", n}}));
  }
  _showPill(pill);
}

void ChatHistoryPane::_showPill(bool shown) {
  if (shown == _pillWanted) return;
  _pillWanted = shown;
  // A pill that goes takes no pointer or focus while it fades.
  set_overlay_pass_through(_pill, !shown);
  _pill.set_can_focus(shown);
  if (shown) _pill.set_visible(true);
  _pillMotion.travelTo(shown ? 1.0 : 0.0);
}

void ChatHistoryPane::_pillStep(double shown) {
  _pill.set_opacity(shown);
  _pill.set_margin_top(static_cast<int>(std::lround(kPillTop - kPillSlide * (1 - shown))));
  // Gone, it is out of the way of assistive tools too.
  if (shown <= 0 && !_pillWanted) _pill.set_visible(false);
}

}  // namespace plimo::chat
