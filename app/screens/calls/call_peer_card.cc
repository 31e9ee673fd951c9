/*
 * Builds the person card, and holds the styles and the call action that calls views share. The
 * constructor sets up the scrolled column once; _rebuild empties and refills it from the stored
 * peer and the recent calls, first directly and then on each change signal of that history, until
 * the destructor disconnects. The card's call button goes through callPeer, which looks in the
 * chat state for the peer's person before placing the call.
 */
#include "app/screens/calls/call_peer_card.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/text_size.h"
#include "app/calls/call_texts.h"
#include "app/calls/place_call.h"
#include "app/controls/theme_css.h"
#include "app/controls/toast.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/short_date.h"
#include "app/screens/groups/group_styles.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/calls/calls_state.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::calls_view {
namespace {

// The font size is worked out once, when this constant is initialised. The idle .calls-line uses
// the teal at alpha 0 instead of no colour, so the 200 ms transition to the selected 0.14 changes
// only the opacity and not the hue.
const std::string kStyle =
    ".call-peer-action { background-image: none; background-color: @plimo_teal_fill; border: none; box-shadow: none;"
    " border-radius: 24px; min-width: 48px; min-height: 48px; padding: 0; }"
    ".call-peer-action .plimo-icon { color: @plimo_on_teal_fill; font-size: 22px; }"
    ".call-peer-action:disabled { background-color: @plimo_panel_high; }"
    ".call-peer-action:disabled .plimo-icon { color: @plimo_muted; }"
    ".call-peer-label { color: @plimo_text; font-size: " + cssFontSize(12.5) + "; }"
    ".call-peer-label.off { color: @plimo_muted; }"
    ".calls-missed, .calls-missed .plimo-icon { color: @plimo_rose; }"
    ".calls-line { background-color: alpha(@plimo_teal_fill, 0); border-radius: 10px;"
    " transition: background-color 200ms ease-in-out; }"
    ".calls-line.calls-selected { background-color: alpha(@plimo_teal_fill, 0.14); }"
    ".calls-heading { color: @plimo_muted; font-size: 11.5pt; font-weight: 700; letter-spacing: 0.6px; }";

// Stacks a round button, its caption and, when `hint` is not empty, a smaller line below. The box
// is managed, so the container it is packed into owns it. An empty `run` connects no handler. The
// button itself holds just a glyph, hence the accessible name taken from the caption.
Gtk::Box* action(const char* key, const char* icon, const std::string& text, const std::string& hint, bool enabled,
                 std::function<void()> run) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("call-peer-action");
  button->add(*groupGlyph(icon));
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_sensitive(enabled);
  button->get_accessible()->set_name(text);
  toolkit::setControlKey(*button, key);
  if (run) button->signal_clicked().connect(std::move(run));
  box->pack_start(*button, Gtk::PACK_SHRINK);
  Gtk::Label* label = groupLabel(text, "call-peer-label");
  label->set_xalign(0.5);
  // The caption is a sibling of the button, so the button's :disabled rules do not reach it and it
  // needs its own class to look muted.
  if (!enabled) label->get_style_context()->add_class("off");
  box->pack_start(*label, Gtk::PACK_SHRINK);
  if (!hint.empty()) {
    Gtk::Label* under = groupLabel(hint, "group-hint");
    under->set_xalign(0.5);
    box->pack_start(*under, Gtk::PACK_SHRINK);
  }
  return box;
}

}  // namespace

void installCallsStyles() {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
}

// Only the person is taken from the chat state's record; the call and the toast keep using the
// caller's `peer`. A known record without a person gives null, because `peer.person` is read only
// when the id is not in the map. Outcomes other than notTakingCalls show nothing here.
void callPeer(AppState& state, const BotInfo& peer, Gtk::Widget& context) {
  const BotInfo* known = state.chatsState().bots().find(peer.id);
  const BotInfo& source = known != nullptr ? *known : peer;
  const PersonInfo* person = source.person ? &*source.person : nullptr;
  if (calls::placeCall(state.calls().callController(), false, {}, peer, person) == calls::PlaceCallOutcome::notTakingCalls) {
    toast(context, trf("{name} chưa nhận cuộc gọi từ bạn", {{"name", peer.name()}}), std::nullopt, true);
  }
}

CallPeerCard::CallPeerCard(AppState& state, BotInfo peer, std::function<void()> onMessage, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _peer(std::move(peer)),
      _onMessage(std::move(onMessage)),
      _avatars(avatars) {
  installCallsStyles();
  toolkit::setControlKey(*this, "call-peer-card");
  // With no horizontal scrolling the content's minimum width becomes the card's, and only the
  // height scrolls.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _column.set_margin_start(20);
  _column.set_margin_end(20);
  _column.set_margin_top(24);
  _column.set_margin_bottom(24);
  _scroll.add(_column);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  _rebuild();
  _watch = _state.calls().recentCalls().signalChanged().connect(sigc::mem_fun(*this, &CallPeerCard::_rebuild));
  show_all();
}

// Runs before the members are destroyed, so a history change can no longer start a rebuild on a
// card that is going away.
CallPeerCard::~CallPeerCard() { _watch.disconnect(); }

// The panel colour goes down first, since filling after the base draw would cover the children.
// The palette is read on each draw, so a new one shows at the next redraw.
bool CallPeerCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceColour(cr, PlimoPalette::current().panel);
  cr->paint();
  return Gtk::Box::on_draw(cr);
}

// Starts from an empty column each time. get_children returns a separate list, so deleting the
// widgets does not disturb the loop, and no member points at the old ones.
void CallPeerCard::_rebuild() {
  for (Gtk::Widget* child : _column.get_children()) delete child;
  const std::string name = _peer.name();
  auto* face = Gtk::make_managed<Avatar>(_avatars, Avatar::Inputs{.id = _peer.id, .name = name, .avatar = _peer.avatar,
                                                                  .size = 96});
  face->set_size_request(96, 96);
  face->set_halign(Gtk::ALIGN_CENTER);
  _column.pack_start(*face, Gtk::PACK_SHRINK);
  Gtk::Label* title = groupLabel(name, "group-name");
  title->set_xalign(0.5);
  title->set_margin_top(12);
  toolkit::setControlKey(*title, "call-peer-name");
  _column.pack_start(*title, Gtk::PACK_SHRINK);
  if (!_peer.username.empty()) {
    Gtk::Label* user = groupLabel("@" + _peer.username, "group-muted");
    user->set_xalign(0.5);
    _column.pack_start(*user, Gtk::PACK_SHRINK);
  }

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 28);
  actions->set_halign(Gtk::ALIGN_CENTER);
  actions->set_margin_top(20);
  actions->pack_start(*action("call-peer-message", "chat_bubble", std::string(tr("Nhắn tin")), "", true,
                              [this] {
                                if (_onMessage) _onMessage();
                              }),
                      Gtk::PACK_SHRINK);
  actions->pack_start(*action("call-peer-call", "call", std::string(tr("Gọi thoại")), "", true,
                              [this] { callPeer(_state, _peer, *this); }),
                      Gtk::PACK_SHRINK);
  // Disabled and without a handler; the hint line tells the user why.
  actions->pack_start(
      *action("call-peer-video", "videocam", std::string(tr("Gọi video")), std::string(tr("Có ở bản sau")), false, {}),
      Gtk::PACK_SHRINK);
  _column.pack_start(*actions, Gtk::PACK_SHRINK);

  // The pointers spare copying the entries and are used only within this method. Matches keep the
  // history's own order, and the size is tested after each push: with 14 calls for this peer, the
  // first 10 are listed and the loop stops there.
  std::vector<const CallLogEntry*> recent;
  for (const CallLogEntry& entry : _state.calls().recentCalls().value()) {
    if (entry.peer.id != _peer.id) continue;
    recent.push_back(&entry);
    if (recent.size() == kPeerCardCalls) break;
  }
  if (!recent.empty()) {
    Gtk::Label* heading = groupLabel(kit::toUpper(std::string(tr("Cuộc gọi gần đây"))), "calls-heading");
    heading->set_margin_top(26);
    heading->set_margin_bottom(6);
    _column.pack_start(*heading, Gtk::PACK_SHRINK);
  }
  // One instant serves all rows, so their short dates are measured against the same moment.
  const Instant now = Instant(std::chrono::milliseconds(_state.environment().clock().wallMs()));
  for (const CallLogEntry* entry : recent) {
    const bool missed = calls::callIsMissed(entry->incoming, entry->outcome);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    toolkit::setControlKey(*row, "call-recent-" + entry->id);
    Gtk::Label* icon = groupGlyph(calls::callIcon(entry->incoming, entry->outcome).c_str(), "group-icon");
    // A missed call marks the icon and the outcome text separately, which leaves the date muted.
    if (missed) icon->get_style_context()->add_class("calls-missed");
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    Gtk::Label* text = groupLabel(calls::callOutcomeText(entry->incoming, entry->outcome, entry->duration), "group-title");
    if (missed) text->get_style_context()->add_class("calls-missed");
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    row->pack_end(*groupLabel(shortDate(entry->startedAt, now), "group-muted"), Gtk::PACK_SHRINK);
    _column.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // GTK 3 widgets start hidden, and the constructor's show_all covers only the first fill, so each
  // later rebuild has to show its new widgets itself.
  _column.show_all();
}

}  // namespace plimo::calls_view
