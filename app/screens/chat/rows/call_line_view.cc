/*
 * Builds the call entry of a chat bubble as one row of icon and outcome text, and wraps that row
 * in a button when a call-again action is given. `callLineOf` only unpacks the message and hands
 * over to `callLineView`, which takes the spoken name from `callLineAccessibleText`. Whichever
 * widget ends up outermost, row or button, carries the key and the accessible name.
 */
#include "app/screens/chat/rows/call_line_view.h"

#include <atk/atk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

std::string callLineAccessibleText(const CallLine& line, bool callsBack) {
  std::string text = calls::callOutcomeText(line.incoming, line.outcome, line.duration);
  if (callsBack) text += ". " + std::string(tr("Gọi lại"));
  return text;
}

Gtk::Widget* callLineView(const CallLine& line, int64_t messageId, std::function<void()> callAgain, Argb textColour) {
  const bool missed = calls::callIsMissed(line.incoming, line.outcome);
  // A missed call overrides the caller's `textColour` for the icon and the text alike.
  const Argb colour = missed ? PlimoPalette::current().rose : textColour;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->set_halign(Gtk::ALIGN_START);
  const std::string icon = calls::callIcon(line.incoming, line.outcome);
  Gtk::Label* glyph = iconGlyph(icon.c_str(), colour, 18);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  Gtk::Label* text = plainLabel(calls::callOutcomeText(line.incoming, line.outcome, line.duration), colour, 14.5, true);
  text->set_line_wrap(true);
  text->set_xalign(0);
  row->pack_start(*text, Gtk::PACK_SHRINK);
  const std::string key = "call-line-" + std::to_string(messageId);
  // Must be worked out before `callAgain` is moved into the click handler, because a moved-from
  // std::function no longer tells reliably whether it held an action.
  const std::string spoken = callLineAccessibleText(line, static_cast<bool>(callAgain));
  // The texts inside are read as the entry's one name, never on their own.
  for (Gtk::Widget* inner : {static_cast<Gtk::Widget*>(glyph), static_cast<Gtk::Widget*>(text)}) {
    atk_object_set_role(inner->get_accessible()->gobj(), ATK_ROLE_REDUNDANT_OBJECT);
  }
  // With an empty action there is nothing to press, so the bare row is returned and announced as a
  // label.
  if (!callAgain) {
    toolkit::setControlKey(*row, key);
    row->get_accessible()->set_name(spoken);
    atk_object_set_role(row->get_accessible()->gobj(), ATK_ROLE_LABEL);
    return row;
  }
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_halign(Gtk::ALIGN_START);
  button->get_style_context()->add_class("call-line");
  button->add(*row);
  toolkit::setControlKey(*button, key);
  button->get_accessible()->set_name(spoken);
  button->signal_clicked().connect([action = std::move(callAgain)] { action(); });
  return button;
}

Gtk::Widget* callLineOf(const ChatMessage& message, std::function<void()> callAgain, Argb textColour) {
  if (!message.call) return nullptr;
  return callLineView(*message.call, message.id, std::move(callAgain), textColour);
}

}  // namespace plimo::chat
