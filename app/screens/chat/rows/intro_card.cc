/*
 * Builds the card that introduces a bot: picture, name, handle, description, commands, start
 * button and a note on what the bot receives. The constructor lays these out from top to bottom;
 * _description and _commands add their parts to the same column, or nothing when the bot has none.
 * Taps leave the card through the callbacks in _actions, while two links work inside it and unfold
 * a cut description and the remaining commands. setSending swaps the start button's arrow and
 * spinner. personIntro stands apart from the card and makes a single line of text for a chat with
 * a person.
 */
#include "app/screens/chat/rows/intro_card.h"

#include <algorithm>

#include <atk/atk.h>
#include <gtkmm/eventbox.h>
#include <pangomm/layout.h>

#include "app/controls/text_scale.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/copy_chip.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

namespace {

constexpr int kCardWidth = 420;
constexpr int kCardPadding = 20;
// 420 - 2 * 20 = 380 px, the width _description measures its text against. The column's side
// margins use the same kCardPadding; if they change alone, the measured line count no longer
// matches the drawn one.
constexpr int kInnerWidth = kCardWidth - 2 * kCardPadding;

// Both sets are filled by position, so the values must keep the order that StartColors declares.
const StartColors kLight{0xFFF9FAFA, 0xFFF9FAFA, 0xFFE3E5E8, 0xFF1B1E22, 0xFF5D636C, 0xFF0F766E, 0xFF0F766E, 0xFF0D9488};
const StartColors kDark{0xFF121933, 0xFF1A2344, 0xFF263056, 0xFFFFFFFF, 0xFF93A0C4, 0xFF5EEAD4, 0xFF0F766E, 0xFF0D9488};

// Sets the name and role that assistive tools read. ATK keeps its own copy of the name, so a
// temporary string may be passed; a widget without an accessible object is left alone.
void named(Gtk::Widget& widget, const std::string& name, AtkRole role) {
  if (AtkObject* atk = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_name(atk, name.c_str());
    atk_object_set_role(atk, role);
  }
}

// A flat text link in `colour`, at least 44 by 44 to tap.
Gtk::Button* link(const std::string& text, Argb colour, const std::string& key) {
  auto* button = textButton(text, colour);
  button->set_size_request(44, 44);
  button->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*button, key);
  return button;
}

// Width in pixels of `text` at `size` and weight 500 in the widget's font context.
int textWidth(Gtk::Widget& widget, const std::string& text, double size) {
  Glib::RefPtr<Pango::Layout> layout = widget.create_pango_layout(text);
  Pango::FontDescription font = layout->get_context()->get_font_description();
  // The description is a copy, so the size and weight set on it reach this layout and not the
  // widget's shared font context.
  font.set_size(pangoTextSize(size));
  font.set_weight(static_cast<Pango::Weight>(500));
  layout->set_font_description(font);
  int width = 0;
  int height = 0;
  layout->get_pixel_size(width, height);
  return width;
}

}  // namespace

// Returns a reference to a file-level constant, which stays valid while the program runs. Anything
// but light gets the dark set.
const StartColors& StartColors::of(Brightness brightness) { return brightness == Brightness::light ? kLight : kDark; }

BotIntroCard::BotIntroCard(async::Clock& clock, AvatarSources avatars, const BotInfo& bot, bool sending,
                           Actions actions)
    : _bot(bot), _actions(std::move(actions)), _colors(StartColors::of(PlimoPalette::current().brightness)) {
  // With no sideways scrolling the card's full width is requested from the parent. Upwards the
  // view is as tall as the card where there is room and scrolls where there is not.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  toolkit::setControlKey(*this, "bot-intro-" + std::to_string(bot.id));
  auto* card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 12, _colors.cardFill,
                                             message_list::Corners{20, 20, 20, 20}, _colors.border);
  card->set_size_request(kCardWidth, -1);
  card->setMaxWidth(kCardWidth);
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_valign(Gtk::ALIGN_CENTER);
  card->set_margin_top(16);
  card->set_margin_bottom(16);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(kCardPadding);
  column->set_margin_end(kCardPadding);
  column->set_margin_top(24);
  column->set_margin_bottom(kCardPadding);
  card->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  // The picture on its disc; a tap shows it large.
  auto* disc = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, _colors.pictureFill,
                                             message_list::Corners{52, 52, 52, 52}, _colors.border);
  // The corner radius of 52 is half of 104, which makes the box a circle. The centred 96 px avatar
  // leaves a ring of 4 px around it.
  disc->set_size_request(104, 104);
  auto* avatar = Gtk::make_managed<Avatar>(
      avatars, Avatar::Inputs{.id = bot.id, .name = bot.name(), .avatar = bot.avatar, .size = 96});
  avatar->set_size_request(96, 96);
  avatar->set_halign(Gtk::ALIGN_CENTER);
  avatar->set_valign(Gtk::ALIGN_CENTER);
  disc->pack_start(*avatar, Gtk::PACK_EXPAND_WIDGET);
  auto* picture = Gtk::make_managed<Gtk::Button>();
  picture->set_relief(Gtk::RELIEF_NONE);
  picture->add(*disc);
  picture->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*picture, "bot-intro-avatar");
  named(*picture, std::string(tr("Ảnh đại diện của bot")), ATK_ROLE_PUSH_BUTTON);
  picture->signal_clicked().connect([this] {
    if (_actions.avatar) _actions.avatar();
  });
  column->pack_start(*picture, Gtk::PACK_SHRINK);

  Gtk::Label* name = plainLabel(bot.name(), _colors.titleText, 20, true);
  name->set_line_wrap(true);
  // GTK applies the line limit only to a label that both wraps and ellipsizes, so the three
  // settings belong together.
  name->set_lines(2);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_justify(Gtk::JUSTIFY_CENTER);
  name->set_xalign(0.5);
  name->set_max_width_chars(30);
  toolkit::setControlKey(*name, "bot-intro-name");
  column->pack_start(*name, Gtk::PACK_SHRINK);

  if (!bot.username.empty()) {
    auto* handle = Gtk::make_managed<CopyChip>(clock, "@" + bot.username, "@" + bot.username,
                                                CopyChipLook{.color = _colors.accentText});
    handle->set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*handle, "bot-intro-handle");
    column->pack_start(*handle, Gtk::PACK_SHRINK);
  }

  // Trimmed first, so a description of nothing but blanks counts as empty and adds no label.
  _description(*column, std::string(kit::trim(bot.shownDescription())));
  _commands(*column);

  // The start button, full width; a spinner takes the arrow's place while the start is sent.
  auto* face = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, _colors.buttonFill,
                                             message_list::Corners{14, 14, 14, 14});
  face->set_size_request(-1, 50);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  inner->set_halign(Gtk::ALIGN_CENTER);
  inner->pack_start(*plainLabel(std::string(tr("Bắt đầu")), 0xFFFFFFFF, 15.5, true), Gtk::PACK_SHRINK);
  _startArrow = plainLabel("→", 0xFFFFFFFF, 16, true);
  inner->pack_start(*_startArrow, Gtk::PACK_SHRINK);
  _startSpinner.set_size_request(16, 16);
  // Keeps the show_all at the end of the constructor from showing the spinner; setSending alone
  // makes it visible.
  _startSpinner.set_no_show_all(true);
  inner->pack_start(_startSpinner, Gtk::PACK_SHRINK);
  face->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  _start.add(*face);
  _start.set_relief(Gtk::RELIEF_NONE);
  toolkit::setControlKey(_start, "bot-intro-start");
  named(_start, trf("Bắt đầu trò chuyện với {name}", {{"name", bot.name()}}), ATK_ROLE_PUSH_BUTTON);
  _start.signal_clicked().connect([this] {
    if (_actions.start) _actions.start();
  });
  // The hover colour is painted on the inner box, since that box and not the button carries the
  // fill. Returning false lets the button's own enter and leave handling run as well.
  _start.signal_enter_notify_event().connect([face, this](GdkEventCrossing*) {
    face->setColours(_colors.buttonHover, std::nullopt);
    return false;
  }, false);
  _start.signal_leave_notify_event().connect([face, this](GdkEventCrossing*) {
    face->setColours(_colors.buttonFill, std::nullopt);
    return false;
  }, false);
  column->pack_start(_start, Gtk::PACK_SHRINK);

  // What the bot receives, under a lock.
  auto* trust = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  Gtk::Label* lock = chatIcon("lock");
  // Held at the top, so the lock stays beside the first line when the text wraps.
  lock->set_valign(Gtk::ALIGN_START);
  trust->pack_start(*lock, Gtk::PACK_SHRINK);
  Gtk::Label* trustText = plainLabel(
      std::string(tr("Bot nhận tên hiển thị và @tên của bạn — không nhận email hay số điện thoại. Bot do chủ bot vận hành.")),
      _colors.mutedText, 12);
  trustText->set_line_wrap(true);
  trustText->set_xalign(0);
  trustText->set_max_width_chars(40);
  trust->pack_start(*trustText, Gtk::PACK_EXPAND_WIDGET);
  toolkit::setControlKey(*trust, "bot-intro-trust");
  column->pack_start(*trust, Gtk::PACK_SHRINK);

  add(*card);
  show_all();
  // Must follow show_all, which would otherwise bring the arrow back on a card created while a
  // start is being sent.
  setSending(sending);
}

void BotIntroCard::_description(Gtk::Box& column, const std::string& text) {
  if (text.empty()) return;
  _descriptionText = plainLabel(text, _colors.mutedText, 14.5);
  _descriptionText->set_line_wrap(true);
  _descriptionText->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  _descriptionText->set_justify(Gtk::JUSTIFY_CENTER);
  _descriptionText->set_xalign(0.5);
  _descriptionText->set_max_width_chars(40);
  toolkit::setControlKey(*_descriptionText, "bot-intro-description");
  column.pack_start(*_descriptionText, Gtk::PACK_SHRINK);
  // Measured at the card's inner width: longer than its lines, it is cut until the reader asks.
  Glib::RefPtr<Pango::Layout> layout = _descriptionText->create_pango_layout(text);
  // A fresh layout does not carry the label's attributes. Without them the text would be measured
  // in the default font and the line count would be off.
  Pango::AttrList attributes = _descriptionText->get_attributes();
  layout->set_attributes(attributes);
  // Pango counts in units of 1/1024 px, so 380 px is passed as 389120.
  layout->set_width(kInnerWidth * PANGO_SCALE);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  // A text that fills exactly kIntroDescriptionLines lines still fits and gets no link.
  if (layout->get_line_count() <= kIntroDescriptionLines) return;
  _descriptionText->set_lines(kIntroDescriptionLines);
  _descriptionText->set_ellipsize(Pango::ELLIPSIZE_END);
  _more = link(std::string(tr("Xem thêm")), _colors.accentText, "bot-intro-more");
  _more->signal_clicked().connect([this] {
    // -1 lifts the line limit. The unfolding is one way: the link hides itself and nothing cuts
    // the text again.
    _descriptionText->set_lines(-1);
    _descriptionText->set_ellipsize(Pango::ELLIPSIZE_NONE);
    _more->hide();
  });
  column.pack_start(*_more, Gtk::PACK_SHRINK);
}

void BotIntroCard::_commands(Gtk::Box& column) {
  // Leaves before _commandRows is made; shownCommands checks that pointer for this case.
  if (_bot.commands.empty()) return;
  auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, _colors.border,
                                             message_list::Corners{0, 0, 0, 0});
  rule->set_size_request(-1, 1);
  column.pack_start(*rule, Gtk::PACK_SHRINK);
  const std::string heading(tr("Lệnh của bot"));
  Gtk::Label* title = plainLabel(kit::toUpper(heading), _colors.mutedText, 11.5, true);
  title->set_xalign(0);
  // The label shows capitals, but assistive tools get the heading in its normal case.
  named(*title, heading, ATK_ROLE_LABEL);
  column.pack_start(*title, Gtk::PACK_SHRINK);
  // One column for every command word, as wide as the widest of them all (shown or not).
  int widest = 0;
  // The title lends only its font context here. The size 14.5 has to match the command labels made
  // in _fillCommands.
  for (const BotCommandInfo& c : _bot.commands) widest = std::max(widest, textWidth(*title, "/" + c.command, 14.5));
  // The upper bound is 0.45 * (420 - 16) = 181.8, cut to 181. A widest word of 40 px gives 64, one
  // of 100 px gives 101 and one of 300 px gives 181, where the label ellipsizes. std::clamp needs
  // the upper bound to be at least 64, so kCardWidth must not go below 159.
  _commandColumn = std::clamp(widest + 1, 64, std::max(0, static_cast<int>(0.45 * (kCardWidth - 16))));
  _commandRows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column.pack_start(*_commandRows, Gtk::PACK_SHRINK);
  _moreCommands = link("", _colors.mutedText, "bot-intro-more-commands");
  _moreCommands->set_halign(Gtk::ALIGN_START);
  // The link sits outside _commandRows, so the rebuild does not drop the button whose click is
  // still being handled.
  _moreCommands->signal_clicked().connect([this] {
    _allCommands = true;
    _fillCommands();
  });
  column.pack_start(*_moreCommands, Gtk::PACK_SHRINK);
  _fillCommands();
}

void BotIntroCard::_fillCommands() {
  // The old rows go first, because the second call, after the link is pressed, builds the list
  // again from its start.
  toolkit::dropChildren(*_commandRows);
  const size_t shown = _allCommands ? _bot.commands.size() : std::min(kIntroCommands, _bot.commands.size());
  for (size_t i = 0; i < shown; ++i) {
    const BotCommandInfo& c = _bot.commands[i];
    auto* row = Gtk::make_managed<Gtk::Button>();
    row->set_relief(Gtk::RELIEF_NONE);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    Gtk::Label* word = plainLabel("/" + c.command, _colors.accentText, 14.5);
    word->set_xalign(0);
    word->set_ellipsize(Pango::ELLIPSIZE_END);
    word->set_size_request(_commandColumn, -1);
    word->set_valign(Gtk::ALIGN_BASELINE);
    line->pack_start(*word, Gtk::PACK_SHRINK);
    Gtk::Label* about = plainLabel(c.description, _colors.mutedText, 13.5);
    about->set_xalign(0);
    about->set_ellipsize(Pango::ELLIPSIZE_END);
    about->set_valign(Gtk::ALIGN_BASELINE);
    line->pack_start(*about, Gtk::PACK_EXPAND_WIDGET);
    row->add(*line);
    toolkit::setControlKey(*row, "bot-intro-command-" + c.command);
    named(*row, "/" + c.command + (c.description.empty() ? "" : ", " + c.description), ATK_ROLE_PUSH_BUTTON);
    // The handler owns its text, so it does not refer back to the loop's command. The trailing
    // space is part of what is handed over: help becomes "/help ".
    row->signal_clicked().connect([this, text = "/" + c.command + " "] {
      if (_actions.command) _actions.command(text);
    });
    _commandRows->pack_start(*row, Gtk::PACK_SHRINK);
  }
  // Rows built after a press on the link come too late for the constructor's show_all, so they are
  // shown here.
  _commandRows->show_all();
  // Cannot wrap below zero, since shown is at most the number of commands. Two commands beyond
  // kIntroCommands give the label "+2 lệnh khác"; with none left over the label stays as it is and
  // the link is hidden.
  const size_t hidden = _bot.commands.size() - shown;
  if (hidden > 0) setTextButtonLabel(*_moreCommands, trf("+{n} lệnh khác", {{"n", hidden}}));
  // The card's show_all passes the link by, so its label is shown with it here.
  _moreCommands->set_no_show_all(true);
  _moreCommands->get_child()->show();
  _moreCommands->set_visible(hidden > 0);
}

std::vector<std::string> BotIntroCard::shownCommands() const {
  std::vector<std::string> out;
  if (_commandRows == nullptr) return out;
  // Repeats the count used in _fillCommands; the two must stay the same, or this list would differ
  // from the rows on the card.
  const size_t shown = _allCommands ? _bot.commands.size() : std::min(kIntroCommands, _bot.commands.size());
  for (size_t i = 0; i < shown; ++i) out.push_back("/" + _bot.commands[i].command);
  return out;
}

void BotIntroCard::setSending(bool sending) {
  // An insensitive button takes no clicks, so the start action cannot be triggered again from here
  // until sending is switched off.
  _start.set_sensitive(!sending);
  _startArrow->set_visible(!sending);
  _startSpinner.set_visible(sending);
  if (sending) {
    _startSpinner.start();
  } else {
    _startSpinner.stop();
  }
}

// The label comes back without a parent, and the caller has to place it in a container. Its colour
// is taken from the palette once, when it is made.
Gtk::Widget* personIntro(const BotInfo& person) {
  const std::string text = trf("Chưa có tin nhắn nào với {name}. Gửi lời chào nhé!", {{"name", person.name()}});
  Gtk::Label* label = plainLabel(text, PlimoPalette::current().muted, 14.5);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_valign(Gtk::ALIGN_CENTER);
  label->set_margin_start(32);
  label->set_margin_end(32);
  toolkit::setControlKey(*label, "person-empty");
  return label;
}

}  // namespace plimo::chat
