/*
 * Builds one chat row as a GTK widget tree from a BubbleInput, in the constructor. A room line or
 * started mark can replace the bubble and end the build early; otherwise the parts are packed from
 * top to bottom, with quote and origins in the first segment and link pictures, footer and failure
 * notice in the last. The bubble is then wrapped by the reply button, the caller's wrapper and the
 * column of choice panel and buttons. The methods share _in, the widths, the colours and _choice,
 * so these are set before the parts that read them. bubbleStamp turns an input into a comparable
 * string.
 */
#include "app/screens/chat/rows/message_bubble.h"

#include "app/controls/pointer_cursor.h"

#include "app/screens/chat/rows/run_attributes.h"

#include <atk/atk.h>
#include <glibmm/datetime.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "app/choices/choice_logic.h"
#include "app/composer/composer_files.h"
#include "app/controls/room_line.h"
#include "app/controls/share_mark.h"
#include "app/controls/toast.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/message_list/image_links.h"
#include "app/localstores/incoming_file.h"
#include "app/screens/chat/rows/bubble_files.h"
#include "app/screens/chat/rows/call_line_view.h"
#include "app/screens/chat/rows/link_picture.h"
#include "app/screens/chat/rows/reply_hover_button.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/chat/rows/stranger_gate.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/chat/rows/vanishing.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

using message_list::Corners;

constexpr double kMetaSize = 11;
constexpr double kSenderSize = 13;

// A picture on the server; one still being sent has no id and shows as a file tile.
bool isPicture(const ChatFile& file) { return file.kind == "photo" && !file.id.empty(); }

constexpr int kQuoteThumb = 32;

// Puts the fetched thumbnail, filled and cropped to its square, in place of the picture sign.
async::Task<void> fillQuoteThumb(std::function<async::Task<Glib::RefPtr<Gdk::Pixbuf>>()> fetch,
                                 std::weak_ptr<char> alive, Gtk::Box* thumb, Gtk::Label* sign) {
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    // `fetch` was taken by value, so it lives in the coroutine's frame through the wait even when
    // the bubble that started it is gone.
    picture = co_await fetch();
  } catch (const std::exception&) {
    co_return;
  }
  // `thumb` and `sign` belong to the bubble, so neither may be touched before its flag is known to
  // be alive. The size tests keep the divisions below away from zero.
  if (alive.expired() || !picture || picture->get_width() <= 0 || picture->get_height() <= 0) co_return;
  // The larger ratio fills the square: 320×160 gives max(0.1, 0.2) = 0.2, so 64×32, and the middle
  // 32×32 is cut from x = 16. A 16×16 picture is enlarged by 2.
  const double scale = std::max(double(kQuoteThumb) / picture->get_width(), double(kQuoteThumb) / picture->get_height());
  // Truncation could turn 31.99 into 31, and a 32 px cut would then reach outside the picture.
  const int w = std::max(kQuoteThumb, static_cast<int>(picture->get_width() * scale));
  const int h = std::max(kQuoteThumb, static_cast<int>(picture->get_height() * scale));
  Glib::RefPtr<Gdk::Pixbuf> scaled = picture->scale_simple(w, h, Gdk::INTERP_BILINEAR);
  auto* image = Gtk::make_managed<Gtk::Image>(
      Gdk::Pixbuf::create_subpixbuf(scaled, (w - kQuoteThumb) / 2, (h - kQuoteThumb) / 2, kQuoteThumb, kQuoteThumb));
  thumb->remove(*sign);
  delete sign;
  thumb->pack_start(*image, Gtk::PACK_EXPAND_WIDGET);
  image->show();
}

}  // namespace

// Flattens the input into JSON text, so two inputs can be compared by their stamps. Callbacks
// enter as set or not set, since a std::function cannot be compared: exchanging one callback for
// another leaves the stamp as it was. A new input that changes the drawing has to be added here.
std::string bubbleStamp(const BubbleInput& in) {
  Json stamp = Json::array();
  for (const ChatMessage& m : in.messages) {
    Json one = m.toJson();
    one["pending"] = m.pending;  // not part of the message's JSON, but drawn
    // Whether the file waits behind a stranger gate follows the chat's person, not the message: a
    // person who turns out to be a contact (or a stranger after all) changes the row.
    if (m.file && in.strangerFiles != nullptr) one["held"] = in.strangerFiles->held(in.chat, *m.file);
    stamp.push_back(std::move(one));
  }
  // `senderAvatar` goes in twice because it has three states: unset gives false and false, an
  // empty column true and false, an avatar true and true. The width is cut to whole pixels, so
  // 800.2 and 800.7 give the same stamp.
  stamp.push_back({in.segment, in.segments, in.shownText.value_or(""), static_cast<int>(in.windowWidth),
                   in.groupChat, in.senderName.value_or(""), in.reply ? in.reply->toJson() : Json(), in.replyAuthor,
                   in.tickChat.saved, in.tickChat.person, in.tickChat.groupReads, in.read,
                   in.sendProblem.value_or(""), in.pinned, in.remembered, in.senderAvatar.has_value(), in.senderAvatar.value_or(false), bool(in.onReply),
                   PlimoPalette::current().brightness == Brightness::dark, in.linkPictures != nullptr, bool(in.onMenu), in.vanishing, bool(in.voiceBody), bool(in.wrapIncoming),
                   bool(in.videoBody), bool(in.footerLead)});
  Json later = Json::array();
  for (const ChatMessage& m : in.later) later.push_back(m.toJson());
  // The picked files behind staged pictures, and the upload's whole percent.
  Json waiting = Json::array();
  for (const auto& [id, file] : in.waitingFiles) waiting.push_back({id, file != nullptr && file->isImage()});
  stamp.push_back({waiting, in.uploadProgress ? composer::uploadPercent(*in.uploadProgress) : "", bool(in.downloadProgress),
                   bool(in.onOpenShare), bool(in.replyThumb)});
  // `chosen` has has_value beside it, so that an empty string and no choice differ.
  stamp.push_back({later, in.answeredLater, in.chosen.value_or(""), in.chosen.has_value(), in.takesPicks,
                   in.wallPalette != nullptr ? in.wallPalette->muted : 0, bool(in.onButton), bool(in.onCallAgain), bool(in.onOpenSource), in.roomLine, bool(in.onJoinRoom)});
  if (in.highlight) stamp.push_back({in.highlight->words, in.highlight->current});
  // A name or text with bytes that are not UTF-8 must not stop the row from being drawn.
  return kit::dumpJson(stamp);
}

// Expects at least one message: front() and back() are read without a test. The first message
// decides the side, the writer and the time shown; the last decides the choice, the buttons and
// the key of the avatar.
MessageBubble::MessageBubble(async::Clock& clock, BubbleInput input)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _clock(clock), _in(std::move(input)) {
  const PlimoPalette& palette = PlimoPalette::current();
  const ChatMessage& first = _in.messages.front();
  _own = !first.fromBot;
  // A room line stands alone: with several messages, or a text cut into segments, this branch is
  // passed over.
  if (_in.roomLine && _in.messages.size() == 1 && _in.segments <= 1) {
    auto* line = Gtk::make_managed<RoomLine>(first.text, _in.onJoinRoom);
    line->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*line, Gtk::PACK_EXPAND_WIDGET);
    return;
  }
  // A null mark means there is none for this message, and the build goes on to the bubble.
  if (_in.startedMark && _in.messages.size() == 1 && _in.segments <= 1) {
    if (Gtk::Widget* mark = _in.startedMark(first)) {
      pack_start(*mark, Gtk::PACK_EXPAND_WIDGET);
      return;
    }
  }
  // An uncut row is segment 0 of 1 and so both first and last. Of three segments, 0 is first, 1 is
  // neither and 2 is last, which gives the quote to the top piece and the footer to the bottom
  // one.
  _first = _in.segment == 0;
  _last = _in.segment + 1 >= _in.segments;
  _widths = message_list::bubbleWidths(_in.windowWidth);
  _textColor = _own ? palette.mineText : palette.text;
  _metaColor = _own ? palette.mineMuted : palette.bubbleMeta;
  const message_list::BubbleBox box = message_list::bubbleBox(_own, _in.segment, _in.segments);
  // Worked out before the parts are built: _shownText leaves out of the text what the panel shows,
  // and _underBubble makes the panel from it.
  if (_last) _choice = choiceDisplay(_in.messages.back(), _in.answeredLater, _in.later);

  _bubble = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, _own ? palette.mineBubble : palette.theirBubble,
                                          box.corners);
  if (_in.segments > 1) _bubble->setJoined(_first, _last);
  _bubble->set_margin_top(static_cast<int>(box.gapAbove));
  _bubble->set_margin_bottom(static_cast<int>(box.gapBelow));
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  column->set_margin_start(static_cast<int>(box.padSides));
  column->set_margin_end(static_cast<int>(box.padSides));
  column->set_margin_top(static_cast<int>(box.padTop));
  column->set_margin_bottom(static_cast<int>(box.padBottom));
  // The menu gesture further down is attached to _hit under this same condition, so the two tests
  // must stay alike.
  if (_in.onMenu) {
    // An input window over the bubble's area: a press on the bubble's padding or media lands on the
    // row, wherever the row stands (the list's rows have no windows of their own).
    _hit = Gtk::make_managed<Gtk::EventBox>();
    _hit->set_visible_window(false);
    _hit->add(*column);
    _bubble->pack_start(*_hit, Gtk::PACK_EXPAND_WIDGET);
    // The keyboard in the row (its text, a link, a file) rings the bubble, as the focus ring does.
    _hit->signal_set_focus_child().connect([this](Gtk::Widget* child) {
      auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
      // The window's focus-visible flag keeps the ring for keyboard use; `child` is null when the
      // focus leaves the row.
      const bool ring = child != nullptr && window != nullptr && window->get_focus_visible();
      if (ring) {
        _bubble->setOutline([] { return std::optional<Argb>(PlimoPalette::current().teal); });
      } else if (_ringed) {
        // _ringed remembers that this handler drew the outline, so one set elsewhere is left in
        // place.
        _bubble->setOutline({});
      }
      _ringed = ring;
      _bubble->queue_draw();
    });
  } else {
    _bubble->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  toolkit::setControlKey(*_bubble, _own ? "bubble-mine" : "bubble-theirs");

  if (_first) {
    _quote(*column);
    _origins(*column);
  }
  _media(*column);
  _body(*column);
  if (_last) {
    _linkPictures(*column);
    _meta(*column);
    _failed(*column);
  }

  // Unsegmented rows shrink to their content up to W; segments take all of W so they line up.
  _bubble->setMaxWidth(static_cast<int>(_widths.max));
  if (box.fullWidth) {
    _bubble->set_size_request(static_cast<int>(_widths.max), -1);
  }
  _bubble->set_halign(_own ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  // The avatar column: 32 px, 8 px from the bubble, the avatar at the bottom 4 px up.
  if (!_own && _in.senderAvatar && first.from) {
    Gtk::Widget* column = nullptr;
    // An unset value makes no column at all, true shows the writer, and false keeps an empty 32 px
    // box so that this bubble lines up with those that have the avatar beside them.
    if (*_in.senderAvatar) {
      auto* avatar = Gtk::make_managed<Avatar>(
          _in.avatars, Avatar::Inputs{.id = first.from->id, .name = first.from->name, .avatar = first.from->avatar, .size = 32});
      avatar->set_size_request(32, 32);
      // The avatar names itself after its picture; the row's key goes on a box around it.
      auto* holder = Gtk::make_managed<Gtk::Box>();
      holder->pack_start(*avatar, Gtk::PACK_SHRINK);
      holder->set_name("writer-" + std::to_string(_in.messages.back().id));
      column = holder;
    } else {
      column = Gtk::make_managed<Gtk::Box>();
      column->set_size_request(32, 1);
    }
    column->set_valign(Gtk::ALIGN_END);
    column->set_margin_end(8);
    // The bubble carries gapBelow as its own bottom margin, so it is added here: with a gap of 2
    // the avatar gets a margin of 6 and stands 4 px above the bubble's lower edge.
    column->set_margin_bottom(4 + static_cast<int>(box.gapBelow));
    pack_start(*column, Gtk::PACK_SHRINK);
  }
  if (_in.onMenu) {
    // Bubbling: a link or name in the text that opened its own menu has taken the press first.
    _menuPress = Gtk::GestureMultiPress::create(*_hit);
    _menuPress->set_button(GDK_BUTTON_SECONDARY);
    _menuPress->set_propagation_phase(Gtk::PHASE_BUBBLE);
    // Positions arrive relative to _hit, while onMenu gets them relative to the bubble, hence the
    // translation.
    _menuPress->signal_released().connect([this](int, double x, double y) {
      int bx = static_cast<int>(x);
      int by = static_cast<int>(y);
      _hit->translate_coordinates(*_bubble, bx, by, bx, by);
      if (_in.onMenu) _in.onMenu(*_bubble, bx, by);
    });
  }
  // Wrapped from the inside out: the reply button around the bubble, then the caller's wrapper,
  // then the column with panel and buttons. That column comes last so that the panel and buttons
  // stay outside the other two.
  Gtk::Widget* placed = _bubble;
  if (_in.onReply) {
    auto* hover = Gtk::make_managed<ReplyHoverButton>(*_bubble, _own, _in.onReply);
    hover->set_halign(_own ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    placed = hover;
  }
  if (_last && !_own && _in.wrapIncoming) placed = _in.wrapIncoming(*placed);
  if (_last) placed = &_underBubble(*placed);
  // Own rows are packed from the far end, the others from the start after the avatar column, so
  // each keeps its side however wide the row is.
  if (_own) {
    pack_end(*placed, Gtk::PACK_SHRINK);
  } else {
    pack_start(*placed, Gtk::PACK_SHRINK);
  }
}

bool MessageBubble::openMenu() {
  if (!_in.onMenu) return false;
  // With no press to go by, the menu opens at the middle: a bubble of 300×80 gives 150 and 40.
  _in.onMenu(*_bubble, _bubble->get_allocated_width() / 2, _bubble->get_allocated_height() / 2);
  return true;
}

// Returns `placed` untouched when there is neither a choice nor a button to show; otherwise a new
// column takes it in, and the caller has to pack the returned widget instead. The constructor
// calls this for the last segment only.
Gtk::Widget& MessageBubble::_underBubble(Gtk::Widget& placed) {
  const ChatMessage& last = _in.messages.back();
  const ButtonRows rows = shownButtonRows(last, _choice.choice);
  // A stale choice hides the inline buttons, while a panel is still made if there is a choice.
  const bool buttons = !rows.empty() && !_choice.stale;
  if (!_choice.choice && !buttons) return placed;
  // The panel and the block stand under the bubble on its side.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  column->pack_start(placed, Gtk::PACK_SHRINK);
  const Gtk::Align side = _own ? Gtk::ALIGN_END : Gtk::ALIGN_START;
  // Panel and button block get the same value, so the two treat the focus alike.
  const bool keepFocus = _in.takesPicks && hasPickButtons(last);
  if (_choice.choice) {
    // Stands in when the caller has no firstSeen: the panel then counts as first seen at this
    // build. Wide windows cap the panel: at 800 px with a limit of 560 it gets 470, at 400 px with
    // a limit of 320 it keeps 320.
    const Instant now{std::chrono::milliseconds(_clock.wallMs())};
    _panel = Gtk::make_managed<ChoicePanel>(
        _clock, ChoicePanelInput{.choice = *_choice.choice,
                                 .date = last.date,
                                 .seenAt = _in.firstSeen.value_or(now),
                                 .pickedFrom = _choice.pickedFrom,
                                 .staged = _in.chosen,
                                 .onPick = [this](int64_t index) { _tapCard(index); },
                                 .maxWidth = _in.windowWidth >= 600 ? std::min(_widths.max, 470.0) : _widths.max,
                                 .wallPalette = _in.wallPalette,
                                 .keepFocus = keepFocus,
                                 .scoresArrived = _in.scoresArrived});
    toolkit::setControlKey(*_panel, "choice-" + std::to_string(last.id));
    _panel->set_halign(side);
    column->pack_start(*_panel, Gtk::PACK_SHRINK);
  }
  if (buttons) {
    _buttons = Gtk::make_managed<InlineButtonBlock>(last.id, rows, _in.chosen, _widths.max, keepFocus,
                                                    [this](const ChatButton& button) {
                                                      if (_in.onButton) _in.onButton(button);
                                                    });
    _buttons->set_halign(side);
    column->pack_start(*_buttons, Gtk::PACK_SHRINK);
  }
  return *column;
}

// Turns a tap on a card into the onButton call that an inline button makes. Nothing happens once
// the choice is picked or for an index outside the options: of three options, 0 to 2 pass, -1 and
// 3 do not.
void MessageBubble::_tapCard(int64_t index) {
  if (!_choice.choice || _choice.choice->state == "picked") return;
  if (index < 0 || static_cast<size_t>(index) >= _choice.choice->options.size()) return;
  const ChoiceOption& option = _choice.choice->options[static_cast<size_t>(index)];
  // The message's own button for the option when it has one; else one made of the option.
  ChatButton button{.text = option.label, .callbackData = option.data};
  bool found = false;
  for (const auto& row : _in.messages.back().buttons) {
    for (const ChatButton& b : row) {
      // Matched by callback data, not by label. The first match wins, and `found` stops a later
      // duplicate from replacing it.
      if (!found && b.callbackData == option.data) {
        button = b;
        found = true;
      }
    }
  }
  if (_in.onButton) _in.onButton(button);
}

// The caller's shownText is used as it stands, even when empty. Otherwise the texts of the
// messages are joined by line breaks and empty ones skipped: "a", "" and "b" give two lines, not
// three.
std::string MessageBubble::_shownText() const {
  if (_in.shownText) return *_in.shownText;
  std::string text;
  for (const ChatMessage& m : _in.messages) {
    // A drawn choice leaves out the option listing and the picked line: the panel shows them.
    const std::string own = (&m == &_in.messages.back() && _choice.choice) ? choices::choiceVisibleText(m.text, *_choice.choice)
                                                                           : m.text;
    if (own.empty()) continue;
    if (!text.empty()) text += "\n";
    text += own;
  }
  return text;
}

void MessageBubble::_quote(Gtk::Box& column) {
  if (!_in.reply) return;
  const PlimoPalette& palette = PlimoPalette::current();
  const message_list::QuoteText quote = message_list::quoteText(*_in.reply, _in.replyAuthor);
  // In a group the quote takes its author's colour from the same function that colours the sender
  // line, so a name looks alike in both; elsewhere, or without an author, it is teal.
  const Argb accent = (_in.groupChat && !_in.replyAuthor.empty())
                          ? message_list::senderColor(_in.replyAuthor, palette.brightness)
                          : palette.teal;
  const Argb fill = withAlpha(palette.teal, palette.brightness == Brightness::light ? 0.10 : 0.12);
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, fill, Corners{8, 8, 8, 8});
  box->set_size_request(static_cast<int>(_widths.quote), -1);
  box->set_halign(Gtk::ALIGN_START);
  auto* bar = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, accent, Corners{2, 2, 2, 2});
  bar->set_size_request(3, 32);
  toolkit::setControlKey(*bar, "reply-quote-line");
  box->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  texts->set_margin_top(4);
  texts->set_margin_bottom(4);
  texts->set_margin_end(8);
  if (quote.author) {
    Gtk::Label* author = plainLabel(*quote.author, accent, 13, true);
    author->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*author, Gtk::PACK_SHRINK);
  }
  Gtk::Label* preview = plainLabel(quote.text, quote.muted ? palette.muted : withAlpha(_textColor, 0.85), 13.5, false,
                                   quote.italic);
  preview->set_ellipsize(Pango::ELLIPSIZE_END);
  preview->set_single_line_mode(true);
  texts->pack_start(*preview, Gtk::PACK_SHRINK);
  box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // A deleted or hidden original gets no thumbnail, so its picture is not even fetched.
  if (_in.replyThumb && !_in.reply->deleted && !_in.reply->hidden) {
    box->pack_end(*_quoteThumb(), Gtk::PACK_SHRINK);
  }

  auto* area = Gtk::make_managed<Gtk::EventBox>();
  // The event box is there to receive the clicks; without a visible window it paints nothing over
  // the quote's fill.
  area->set_visible_window(false);
  area->add(*box);
  toolkit::setControlKey(*area, "reply-quote");
  area->get_accessible()->set_name(quote.accessibleLabel);
  // A button unless the reply is hidden (nothing to open then).
  area->get_accessible()->set_role(_in.reply->hidden ? Atk::ROLE_PANEL : Atk::ROLE_PUSH_BUTTON);
  // Three outcomes: a deleted original explains itself in a toast, a present one jumps when the
  // caller provides onJumpTo, and any other quote gets no handler and, further down, no hand
  // cursor.
  if (quote.tappable && _in.reply->deleted) {
    area->signal_button_release_event().connect([this](GdkEventButton*) {
      toast(*this, std::string(tr("Tin này không còn nữa")));
      return true;
    });
  } else if (quote.tappable && _in.onJumpTo) {
    const int64_t id = _in.reply->id;
    area->signal_button_release_event().connect([this, id](GdkEventButton*) {
      _in.onJumpTo(id);
      return true;
    });
  }
  // The hand only where a tap does something.
  if (quote.tappable && (_in.reply->deleted || _in.onJumpTo)) applyPointerCursor(*area, PointerCursor::click);
  column.pack_start(*area, Gtk::PACK_SHRINK);
}

Gtk::Widget* MessageBubble::_quoteThumb() {
  auto* thumb = Gtk::make_managed<Gtk::Box>();
  // The square is reserved at once, so the quote keeps its size when the picture arrives.
  thumb->set_size_request(kQuoteThumb, kQuoteThumb);
  thumb->set_valign(Gtk::ALIGN_CENTER);
  thumb->set_margin_end(6);
  toolkit::setControlKey(*thumb, "reply-quote-thumb");
  // The picture sign stands while the thumbnail loads, and stays when it cannot be had.
  Gtk::Label* sign = plainLabel("image", PlimoPalette::current().muted, 20);
  sign->get_style_context()->add_class("plimo-icon");
  sign->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  thumb->pack_start(*sign, Gtk::PACK_EXPAND_WIDGET);
  // The task may outlast the bubble. It holds _alive weakly, so the pointers to `thumb` and `sign`
  // are dropped unused once the bubble is gone.
  async::spawn(fillQuoteThumb(_in.replyThumb, _alive, thumb, sign), "message list");
  return thumb;
}

void MessageBubble::_origins(Gtk::Box& column) {
  const PlimoPalette& palette = PlimoPalette::current();
  const ChatMessage& first = _in.messages.front();
  if (first.forwardFrom) {
    // The forward sign is drawn, not read: the line reads as its words alone.
    const auto ink = _own ? palette.mineMuted : palette.tealText;
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    Gtk::Label* sign = plainLabel("forward", ink, 14);
    sign->get_style_context()->add_class("plimo-icon");
    sign->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    row->pack_start(*sign, Gtk::PACK_SHRINK);
    Gtk::Label* line = plainLabel(trf("Chuyển tiếp từ {name}", {{"name", first.forwardFrom->shownName()}}), ink,
                                  kMetaSize + 1, true);
    line->set_ellipsize(Pango::ELLIPSIZE_END);
    toolkit::setControlKey(*line, "forward-from");
    row->pack_start(*line, Gtk::PACK_EXPAND_WIDGET);
    column.pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Drawn only when there is a source and a callback to open it. The source is copied, so the
  // handler does not refer back to the message.
  if (first.savedFrom && _in.onOpenSource) {
    const SavedFrom from = *first.savedFrom;
    auto* line = Gtk::make_managed<SavedFromLine>(from, [this, from] { _in.onOpenSource(from); }, _in.avatars);
    line->set_halign(Gtk::ALIGN_START);
    column.pack_start(*line, Gtk::PACK_SHRINK);
  }
  if (_in.senderName) {
    Gtk::Label* sender =
        plainLabel(*_in.senderName, message_list::senderColor(*_in.senderName, palette.brightness), kSenderSize, true);
    toolkit::setControlKey(*sender, "sender-name");
    column.pack_start(*sender, Gtk::PACK_SHRINK);
  }
  // A cut message has no time on its first segment: the bot it came through stands on top instead.
  if (_in.segments > 1 && !first.via.empty()) {
    Gtk::Label* via = plainLabel(trf("qua {via}", {{"via", first.via}}), _metaColor, kMetaSize);
    via->set_xalign(0);
    toolkit::setControlKey(*via, "via-line");
    column.pack_start(*via, Gtk::PACK_SHRINK);
  }
}

// Sorts the files first and packs them afterwards, so the order on screen is by kind, not by
// message: gone boxes and pictures being sent, voice players, video players, the caller's picture
// view, file tiles, and the picture grid last.
void MessageBubble::_media(Gtk::Box& column) {
  const PlimoPalette& palette = PlimoPalette::current();
  std::vector<const ChatFile*> files;
  std::vector<std::pair<Gtk::Widget*, int64_t>> voices;  // players of voice and audio files, by message
  // Runs parallel to `files`: a push to one needs a push to the other, since owners[f] decides
  // which tile shrinks away.
  std::vector<int64_t> owners;  // the message of each file
  std::vector<std::pair<std::unique_ptr<Gtk::Widget>, const ChatMessage*>> videos;  // players of sent videos
  std::vector<std::pair<Gtk::Widget*, int64_t>> early;  // gone boxes and pictures being sent, by message
  for (const ChatMessage& m : _in.messages) {
    if (!m.file) continue;
    // A file deleted from the server is only its box, whatever it was.
    if (m.file->gone) {
      early.emplace_back(goneFileBox(*m.file, static_cast<int>(_widths.media)), m.id);
      continue;
    }
    // A picture still going up shows from the picked file.
    if (m.pending) {
      auto waiting = _in.waitingFiles.find(m.id);
      // A missing entry, a null one or a file that is no picture falls through to the kinds below.
      if (waiting != _in.waitingFiles.end() && waiting->second && waiting->second->isImage()) {
        auto* preview = Gtk::make_managed<SendingPicture>(waiting->second, static_cast<int>(_widths.media), 160,
                                                          _textColor);
        toolkit::setControlKey(*preview, "sending-picture-" + std::to_string(m.id));
        early.emplace_back(preview, m.id);
        continue;
      }
    }
    if (_in.voiceBody && (m.file->isVoice() || m.file->isAudio())) {
      std::function<void(Gtk::Widget&, int, int)> menu;
      if (_in.onMenu) {
        // The player reports the press in its own coordinates; onMenu gets them translated to the
        // bubble's.
        menu = [this](Gtk::Widget& from, int x, int y) {
          int bx = x;
          int by = y;
          from.translate_coordinates(*_bubble, x, y, bx, by);
          if (_in.onMenu) _in.onMenu(*_bubble, bx, by);
        };
      }
      if (Gtk::Widget* player = _in.voiceBody(m, _widths.media, _own, _in.highlight, std::move(menu))) {
        voices.emplace_back(player, m.id);
      }
      continue;
    }
    // A video still being sent shows as a file tile; a gone one as the gone file it is.
    if (_in.videoBody && m.file->isVideo() && !m.pending && !m.file->id.empty() && !m.file->gone) {
      if (auto player = _in.videoBody(*m.file, static_cast<int>(_widths.media))) {
        // Owned here for now, because it is not yet settled whether the column or a stranger gate
        // takes the player.
        auto slot = std::make_unique<Gtk::Box>();
        toolkit::setControlKey(*slot, "video-" + m.file->id);
        slot->pack_start(*Gtk::manage(player.release()), Gtk::PACK_SHRINK);
        videos.emplace_back(std::move(slot), &m);
        continue;
      }
    }
    files.push_back(&*m.file);
    owners.push_back(m.id);
  }
  // The file of a message that vanishes while the row stays shrinks away on its own.
  auto shrinking = [this](Gtk::Widget& media, int64_t owner) -> Gtk::Widget& {
    // Media of messages that stay pass through unwrapped. For the others the wrapper takes the
    // widget in, so callers must pack the result, not what they passed.
    if (!_in.vanishing.contains(owner)) return media;
    auto* going = Gtk::make_managed<Vanishing>(_clock);
    toolkit::setControlKey(*going, "vanishing-" + std::to_string(owner));
    going->pack_start(media, Gtk::PACK_SHRINK);
    going->set_valign(Gtk::ALIGN_START);  // its line keeps its height while it shrinks
    going->vanish([told = _in.onVanished, owner] {
      if (told) told(owner);
    });
    return *going;
  };
  for (auto [view, owner] : early) column.pack_start(shrinking(*view, owner), Gtk::PACK_SHRINK);
  for (auto [player, owner] : voices) column.pack_start(shrinking(*player, owner), Gtk::PACK_SHRINK);
  // Each video waits behind its own gate while it comes from a stranger.
  for (auto& [player, owner] : videos) {
    Gtk::Widget* placed = nullptr;
    if (_in.strangerFiles != nullptr && _in.strangerFiles->held(_in.chat, *owner->file)) {
      // Stored before the gate is made: the gate receives a plain reference to the player, and
      // _gated is what owns it.
      _gated.push_back(std::move(player));
      placed = Gtk::make_managed<StrangerGate>(*_in.strangerFiles, _in.chat, std::vector<ChatFile>{*owner->file},
                                               _widths.media, *_gated.back());
    } else {
      placed = Gtk::manage(player.release());
    }
    column.pack_start(shrinking(*placed, owner->id), Gtk::PACK_SHRINK);
  }
  if (files.empty()) return;
  const bool dark = palette.brightness == Brightness::dark;
  const Argb tileFill = dark ? 0x33000000 : (_own ? palette.ink : palette.panelHigh);
  // Pictures side by side (two to a line), other files one tile each.
  // A stranger's pictures wait behind one gate, each video behind its own.
  auto heldAny = [this](const std::vector<ChatFile>& some) {
    // One held file is enough to hold the whole group; an empty list gives false, and so does a
    // missing strangerFiles.
    return _in.strangerFiles != nullptr && std::any_of(some.begin(), some.end(), [this](const ChatFile& f) {
             return _in.strangerFiles->held(_in.chat, f);
           });
  };
  auto gated = [this](std::vector<ChatFile> some, std::unique_ptr<Gtk::Widget> child) -> Gtk::Widget& {
    // Taken before the move, which empties `child`. Callers test heldAny first, and that ensures
    // strangerFiles is set for the dereference below.
    Gtk::Widget& media = *child;
    _gated.push_back(std::move(child));
    return *Gtk::make_managed<StrangerGate>(*_in.strangerFiles, _in.chat, std::move(some), _widths.media, media);
  };
  // Pictures come from the server: one still being sent (it has no id yet) shows as a tile.
  std::vector<ChatFile> pictureFiles;
  for (const ChatFile* file : files) {
    if (isPicture(*file)) pictureFiles.push_back(*file);
  }
  // The picture view of the chat screen takes the pictures that nothing holds back.
  Gtk::Widget* pictureView = nullptr;
  // Held pictures need the gate and vanishing ones need tiles that shrink singly, so both stay
  // with the grid. The callback may also return null, and then the grid is used as well.
  if (_in.pictureView && !pictureFiles.empty() && !heldAny(pictureFiles) && _in.vanishing.empty()) {
    pictureView = _in.pictureView(pictureFiles, static_cast<int>(_widths.media));
  }
  if (pictureView != nullptr) column.pack_start(*pictureView, Gtk::PACK_SHRINK);
  std::unique_ptr<Gtk::FlowBox> pictureOwner;
  Gtk::FlowBox* pictures = nullptr;
  // A held grid goes to `gated`, which takes ownership, so it starts in a unique_ptr instead of
  // being managed.
  if (heldAny(pictureFiles)) {
    pictureOwner = std::make_unique<Gtk::FlowBox>();
    pictures = pictureOwner.get();
  } else {
    pictures = Gtk::make_managed<Gtk::FlowBox>();
  }
  pictures->set_selection_mode(Gtk::SELECTION_NONE);
  pictures->set_max_children_per_line(2);
  pictures->set_min_children_per_line(1);
  // Equal tiles; while one of them shrinks away, the grid sizes each line by its own tiles so that a
  // picture alone on its line takes the line with it.
  const bool pictureGoing = std::any_of(owners.begin(), owners.end(), [&](int64_t id) {
    return _in.vanishing.contains(id);
  });
  pictures->set_homogeneous(!pictureGoing);
  pictures->set_column_spacing(4);
  pictures->set_row_spacing(4);
  pictures->set_size_request(static_cast<int>(_widths.media), -1);
  bool anyPicture = false;
  for (size_t f = 0; f < files.size(); ++f) {
    const ChatFile* file = files[f];
    const bool picture = isPicture(*file);
    auto* tile = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 10, tileFill, Corners{10, 10, 10, 10});
    Gtk::Widget* icon = nullptr;
    std::shared_ptr<DownloadProgressNotifier> progress;
    // Pictures and files without an id have no ring. The callback may return null as well, and
    // then a plain sign and a fixed detail line replace the two widgets that follow the progress.
    if (!picture && !file->id.empty() && _in.downloadProgress) progress = _in.downloadProgress(*file);
    if (progress) {
      icon = Gtk::make_managed<DownloadRing>(progress, _textColor);
      toolkit::setControlKey(*icon, "download-ring-" + file->id);
      icon->set_valign(Gtk::ALIGN_CENTER);
    } else {
      icon = plainLabel(picture ? "▣" : "⬇", _textColor, 22);
    }
    icon->set_margin_start(10);
    tile->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_margin_top(8);
    texts->set_margin_bottom(8);
    texts->set_margin_end(10);
    Gtk::Label* name = plainLabel(file->name, _textColor, 14, true);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_max_width_chars(28);
    texts->pack_start(*name, Gtk::PACK_SHRINK);
    Gtk::Label* details = nullptr;
    if (progress) {
      details = Gtk::make_managed<FileTileDetail>(*file, progress);
      stylePlainLabel(*details, withAlpha(_textColor, 0.8), 12);
      details->set_xalign(0);
    } else {
      details = plainLabel(fileTileDetail(*file, !picture), withAlpha(_textColor, 0.8), 12);
    }
    details->set_ellipsize(Pango::ELLIPSIZE_END);
    toolkit::setControlKey(*details, "file-detail-" + file->id);
    texts->pack_start(*details, Gtk::PACK_SHRINK);
    tile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

    // A video gets here when no player was made for it. From a stranger it still has to wait
    // behind a gate, so its area starts in a unique_ptr like the held grid.
    const bool heldVideo = !picture && file->isVideo() && heldAny({*file});
    std::unique_ptr<Gtk::EventBox> areaOwner;
    Gtk::EventBox* area = nullptr;
    if (heldVideo) {
      areaOwner = std::make_unique<Gtk::EventBox>();
      area = areaOwner.get();
    } else {
      area = Gtk::make_managed<Gtk::EventBox>();
    }
    area->set_visible_window(false);
    area->add(*tile);
    toolkit::setControlKey(*area, (picture ? "photo-" : "file-") + file->id);
    area->get_accessible()->set_name(file->name);
    area->get_accessible()->set_role(file->id.empty() ? Atk::ROLE_PANEL : Atk::ROLE_PUSH_BUTTON);
    if (!file->id.empty() && !file->gone && _in.onOpenFile) {
      // The primary button opens the file; the others go on to the bubble (the menu's button).
      area->signal_button_release_event().connect([this, file = *file](GdkEventButton* event) {
        if (event->button != GDK_BUTTON_PRIMARY) return false;
        _in.onOpenFile(file);
        return true;
      });
    }
    if (picture && pictureView != nullptr) continue;
    if (picture) {
      // Half of the width left after the 4 px gap: 260 gives 128 a tile. The fixed half is needed
      // while the grid is not homogeneous, because tiles would then be sized by their own content;
      // -1 leaves the width to the grid.
      const int half = static_cast<int>(_widths.media - 4) / 2;
      tile->set_size_request(pictureGoing && pictureFiles.size() > 1 ? half : -1, 72);
      pictures->add(shrinking(*area, owners[f]));
      anyPicture = true;
    } else {
      tile->set_size_request(static_cast<int>(_widths.media), -1);
      tile->setMaxWidth(static_cast<int>(_widths.media));
      area->set_halign(Gtk::ALIGN_START);
      if (heldVideo) {
        column.pack_start(shrinking(gated({*file}, std::move(areaOwner)), owners[f]), Gtk::PACK_SHRINK);
      } else {
        column.pack_start(shrinking(*area, owners[f]), Gtk::PACK_SHRINK);
      }
    }
  }
  if (!anyPicture) return;
  if (pictureOwner) {
    // `pictureFiles` is given away last, because the loop above still needs its size.
    column.pack_start(gated(std::move(pictureFiles), std::move(pictureOwner)), Gtk::PACK_SHRINK);
  } else {
    column.pack_start(*pictures, Gtk::PACK_SHRINK);
  }
}

void MessageBubble::_linkPictures(Gtk::Box& column) {
  if (_in.linkPictures == nullptr) return;
  // Collected from the raw texts, not from this segment's piece: the method runs for the last
  // segment only and must find links from the whole message. The line break keeps the end of one
  // text from running into an address that starts the next.
  std::string whole;
  for (const ChatMessage& m : _in.messages) {
    if (m.text.empty()) continue;
    if (!whole.empty()) whole += "\n";
    whole += m.text;
  }
  const std::vector<std::string> links = message_list::imageLinks(whole);
  const int width = static_cast<int>(_widths.media);
  if (_in.linkAlbum && !links.empty()) {
    // The album gets the complete list; when it returns null the links go on to single frames,
    // which stop at kMostPerText.
    if (Gtk::Widget* album = _in.linkAlbum(links, width)) {
      column.pack_start(*album, Gtk::PACK_SHRINK);
      return;
    }
  }
  for (size_t i = 0; i < links.size() && i < LinkPictureLoader::kMostPerText; ++i) {
    // A quiet placeholder until the picture is there; a picture that never comes leaves it empty.
    auto* frame = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, withAlpha(_textColor, 0.08),
                                                Corners{10, 10, 10, 10});
    toolkit::setControlKey(*frame, "link-picture-" + std::to_string(i));
    // A 4:3 frame until the real shape is known: a width of 240 gives 180.
    frame->set_size_request(width, width * 3 / 4);
    frame->set_halign(Gtk::ALIGN_START);
    auto* image = Gtk::make_managed<Gtk::Image>();
    frame->pack_start(*image, Gtk::PACK_EXPAND_WIDGET);
    if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(image->gobj()))) {
      atk_object_set_role(atk, ATK_ROLE_IMAGE);
      atk_object_set_name(atk, links[i].c_str());
    }
    column.pack_start(*frame, Gtk::PACK_SHRINK);
    // Decoded at the width shown: the picture is set as it comes, with no scaling on the loop.
    _in.linkPictures->load(links[i], width, sigc::track_obj(
                                                [image, frame, width](Glib::RefPtr<Gdk::Pixbuf> picture) {
                                                  // The loader calls back only with a decoded picture,
                                                  // never null. It is shrunk but not enlarged: at a
                                                  // width of 240, 480×320 becomes 240×160 while 120×60
                                                  // stays as it is. A very flat picture keeps at least
                                                  // 1 px of height. Tracking `image` drops the call
                                                  // once the widget is gone.
                                                  const int w = std::min(width, picture->get_width());
                                                  const int h = std::max(1, picture->get_height() * w / std::max(1, picture->get_width()));
                                                  image->set(w == picture->get_width() ? picture : picture->scale_simple(w, h, Gdk::INTERP_BILINEAR));
                                                  frame->set_size_request(w, h);
                                                },
                                                *image));
  }
}

void MessageBubble::_body(Gtk::Box& column) {
  const PlimoPalette& palette = PlimoPalette::current();
  // A single message that records a call shows the call entry instead of its text.
  if (_in.messages.size() == 1 && _in.messages.front().call) {
    column.pack_start(*callLineOf(_in.messages.front(), _in.onCallAgain, _textColor), Gtk::PACK_SHRINK);
    return;
  }
  std::string text = _shownText();
  if (_in.segments > 1 && _in.segmentList) {
    // The cut is made on the Unicode form of the text, so the text is converted there and back;
    // _in.segment picks the piece out of the shared segment list.
    const message_list::SegmentContent content =
        message_list::segmentContent(kit::toUnicode(text), *_in.segmentList, static_cast<size_t>(_in.segment));
    text = kit::fromUnicode(content.text);
    if (content.blankLineBefore) {
      auto* blank = Gtk::make_managed<Gtk::Box>();
      // The blank line at the cut is drawn as space: 15 × 1.42 = 21.3, cut to 21 px.
      blank->set_size_request(-1, static_cast<int>(15 * 1.42));
      column.pack_start(*blank, Gtk::PACK_SHRINK);
    }
  }
  // A row of media without words ends here, and _text is not set for it.
  if (text.empty()) return;
  const ChatMessage& first = _in.messages.front();
  // An incoming row in which each message carries a kindHint is drawn as small muted text, without
  // the rich text view or highlights. One message without a hint gives the whole row the normal
  // look.
  const bool quiet = !_own && !first.kindHint.empty() &&
                     std::all_of(_in.messages.begin(), _in.messages.end(), [](const ChatMessage& m) { return !m.kindHint.empty(); });
  if (quiet) {
    Gtk::Label* label = plainLabel(text, palette.muted, 13);
    label->set_line_wrap(true);
    toolkit::setControlKey(*label, "quiet-" + std::to_string(first.id));
    column.pack_start(*label, Gtk::PACK_SHRINK);
    return;
  }
  RichTextStyle style{_textColor, _own ? palette.mineText : palette.tealText,
                      _own ? std::optional<Argb>(palette.mineToken) : std::nullopt};
  _text = Gtk::make_managed<RichTextView>(_clock, text, style, _in.tokens, _in.onTap);
  _text->setNotice([this](const std::string& notice) { toast(*this, notice); });
  Gtk::Widget* shown = _text;
  if (_in.planCard && _in.messages.size() == 1 && first.card && first.fromBot && !_own) {
    // The caller receives the text view and may return a widget to pack in its place; null leaves
    // the text by itself. _text is used below in either case, so the returned widget must keep it
    // alive.
    if (Gtk::Widget* card = _in.planCard(first, *_text)) shown = card;
  }
  column.pack_start(*shown, Gtk::PACK_SHRINK);
  if (_in.highlight) {
    // Marked before the measuring below, so the widths are those of the marked text.
    for (Gtk::Label* label : _text->paragraphs()) markWords(*label, *_in.highlight, palette);
  }
  // A wrapped label asks GTK for a width in characters; give each paragraph its unwrapped width,
  // up to what the bubble may take, so short texts shrink and long ones wrap at W.
  const int textWidth = static_cast<int>(_widths.max - 2 * 12);
  for (Gtk::Label* label : _text->paragraphs()) {
    // Measured on a copy without a width limit, which leaves the label's own layout alone; the
    // copy has to be released here.
    PangoLayout* measured = pango_layout_copy(label->get_layout()->gobj());
    pango_layout_set_width(measured, -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(measured, &width, &height);
    g_object_unref(measured);
    // One character of natural width: the size request alone then sets the width, so the label
    // neither grows past W nor asks for its whole unwrapped length.
    label->set_max_width_chars(1);
    // The spare pixel keeps rounding from wrapping a text that just fits. With W = 480 the limit
    // is 456: a natural width of 100 asks for 101, one of 700 for 456 and wraps there.
    label->set_size_request(std::min(width + 1, textWidth), -1);
  }
}

// Packs the footer from left to right: the caller's lead, a reaction, the pin, the share mark,
// then failure, clock or time, and after these the upload percent and the ticks.
void MessageBubble::_meta(Gtk::Box& column) {
  const PlimoPalette& palette = PlimoPalette::current();
  const ChatMessage& first = _in.messages.front();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  line->set_halign(Gtk::ALIGN_END);
  if (!_own && _in.footerLead) {
    if (Gtk::Widget* lead = _in.footerLead()) line->pack_start(*lead, Gtk::PACK_SHRINK);
  }
  for (const ChatMessage& m : _in.messages) {
    if (!m.reaction.empty()) {
      line->pack_start(*plainLabel(m.reaction, _textColor, 14), Gtk::PACK_SHRINK);
      // The row shows one reaction, the first found in message order.
      break;
    }
  }
  // One pending message makes the whole row count as pending, which hides the time and the ticks.
  const bool pending = std::any_of(_in.messages.begin(), _in.messages.end(), [](const ChatMessage& m) { return m.pending; });
  if (_in.pinned) {
    const Argb incomingMeta = palette.bubbleMeta;
    Gtk::Label* pin = plainLabel("push_pin", incomingMeta, 13);
    pin->get_style_context()->add_class("plimo-icon");
    toolkit::setControlKey(*pin, "pin-mark");
    line->pack_start(*pin, Gtk::PACK_SHRINK);
    if (_in.remembered) {
      Gtk::Label* kept = plainLabel("psychology", plimo::palette::remember(), 13);
      kept->get_style_context()->add_class("plimo-icon");
      toolkit::setControlKey(*kept, "pin-mark-remember");
      line->pack_start(*kept, Gtk::PACK_SHRINK);
    }
  }
  if (_in.onOpenShare) {
    auto* share = Gtk::make_managed<ShareMark>(_in.onOpenShare, _metaColor);
    toolkit::setControlKey(*share, "share-mark");
    line->pack_start(*share, Gtk::PACK_SHRINK);
  }
  // A failure outranks the clock, and both take the place of the time, so exactly one of the three
  // is shown.
  if (_in.sendProblem) {
    Gtk::Label* failed = plainLabel("⚠", palette.muted, 12);
    toolkit::setControlKey(*failed, "send-failed-mark");
    failed->get_accessible()->set_name(std::string(tr("Chưa gửi được")));
    line->pack_start(*failed, Gtk::PACK_SHRINK);
  } else if (pending) {
    Gtk::Label* clock = plainLabel("◷", _metaColor, 12);
    toolkit::setControlKey(*clock, "pending-mark");
    clock->get_accessible()->set_name(std::string(tr("Đang gửi")));
    line->pack_start(*clock, Gtk::PACK_SHRINK);
  } else {
    const bool edited = std::any_of(_in.messages.begin(), _in.messages.end(), [](const ChatMessage& m) { return m.edited; });
    // create_now_local takes Unix seconds, hence the division, and gives hour and minute in the
    // computer's time zone. The time is that of the first message, while one edited message is
    // enough for the edited mark.
    const Glib::DateTime time = Glib::DateTime::create_now_local(epochMs(first.date) / 1000);
    std::optional<std::string> via;
    if (_in.segments == 1 && !first.via.empty()) via = first.via;
    line->pack_start(*plainLabel(message_list::metaText(via, edited, time.get_hour(), time.get_minute()), _metaColor, kMetaSize),
                     Gtk::PACK_SHRINK);
  }
  if (_in.uploadProgress && !_in.sendProblem) {
    Gtk::Label* percent = plainLabel(composer::uploadPercent(*_in.uploadProgress), _metaColor, kMetaSize);
    toolkit::setControlKey(*percent, "file-upload-progress");
    line->pack_start(*percent, Gtk::PACK_SHRINK);
  }
  if (_own && !pending) {
    const message_list::SentTicks ticks = message_list::sentTicks(_in.read, _in.tickChat, palette);
    Gtk::Label* mark = plainLabel(ticks.doubleTick ? "✓✓" : "✓", ticks.color, 12, true);
    // Tooltip and spoken name use the same words, since the tick glyphs alone explain little.
    mark->set_tooltip_text(ticks.label);
    mark->get_accessible()->set_name(ticks.label);
    toolkit::setControlKey(*mark, "sent-ticks");
    line->pack_start(*mark, Gtk::PACK_SHRINK);
  }
  column.pack_start(*line, Gtk::PACK_SHRINK);
}

void MessageBubble::_failed(Gtk::Box& column) {
  if (!_in.sendProblem) return;
  const PlimoPalette& palette = PlimoPalette::current();
  // The text on its own line (it wraps within the bubble), the two actions under it.
  Gtk::Label* text = plainLabel(*_in.sendProblem, palette.muted, 12);
  text->set_line_wrap(true);
  // One character of natural width lets the size request decide: a bubble of 480 gives min(456,
  // 260) = 260, one of 200 gives 176. Otherwise the label would ask for its whole unwrapped
  // length.
  text->set_max_width_chars(1);
  text->set_size_request(static_cast<int>(std::min(_widths.max - 24, 260.0)), -1);
  text->get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  column.pack_start(*text, Gtk::PACK_SHRINK);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  line->set_halign(Gtk::ALIGN_END);
  auto* retry = textButton(std::string(tr("Gửi lại")), palette.tealText);
  toolkit::setControlKey(*retry, "send-retry");
  // The callback is tested at the click, so the button shows even when none is set, and a click
  // then does nothing.
  retry->signal_clicked().connect([this] {
    if (_in.onRetry) _in.onRetry();
  });
  auto* discard = textButton(std::string(tr("Xoá")), palette.tealText);
  toolkit::setControlKey(*discard, "send-discard");
  discard->signal_clicked().connect([this] {
    if (_in.onDiscard) _in.onDiscard();
  });
  line->pack_start(*retry, Gtk::PACK_SHRINK);
  line->pack_start(*discard, Gtk::PACK_SHRINK);
  column.pack_start(*line, Gtk::PACK_SHRINK);
}

}  // namespace plimo::chat
