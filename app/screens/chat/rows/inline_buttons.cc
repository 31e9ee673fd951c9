/*
 * Builds the block of buttons under a bot message and carries out a press. shownButtonRows first
 * drops the options a choice panel already offers; InlineButtonBlock turns the remaining rows into
 * widgets whose clicks only call the given Press. activateButton is the separate second half: it
 * sends a press to the browser, the composer or the server, and the block never calls it itself.
 * Row and column numbers in the control keys therefore count the rows handed to the block, not
 * those of the message.
 */
#include "app/screens/chat/rows/inline_buttons.h"

#include <algorithm>

#include <atk/atk.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/flowboxchild.h>
#include <gtkmm/label.h>

#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/choices/choice_logic.h"
#include "app/composer/composer_texts.h"
#include "app/controls/toast.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/rows/consent_first.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {

namespace {

constexpr double kMinBlockWidth = 220;
// One gap for everything: between the rows of the block and, within a row, between buttons side by
// side or wrapped.
constexpr int kSpacing = 6;

// Clearing background-image matters because a theme's image would be painted over the background
// colour. The cell rule removes the padding of the FlowBoxChild, so that kSpacing alone parts the
// buttons.
const std::string kStyle =
    "button.inline-button { background-image: none; background-color: @plimo_panel; border: 1px solid @plimo_teal_text;"
    " border-radius: 14px; box-shadow: none; padding: 6px 12px; min-height: 22px; }"
    "button.inline-button:hover { background-color: @plimo_panel_high; }"
    "button.inline-button label { color: @plimo_text; font-size: " + cssFontSize(14) + "; }"
    "button.inline-button.chosen { background-color: @plimo_teal_fill; }"
    "button.inline-button.chosen label { color: @plimo_on_teal_fill; font-weight: 700; }"
    "flowboxchild.inline-button-cell { padding: 0; }";

Gtk::Button* inlineButton(const ChatButton& button, bool chosen, bool keepFocus, const std::string& key,
                          const InlineButtonBlock::Press& press) {
  auto* widget = Gtk::make_managed<Gtk::Button>();
  widget->get_style_context()->add_class("inline-button");
  if (chosen) widget->get_style_context()->add_class("chosen");
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_text(button.text);  // the bot's text, never markup
  label->set_justify(Gtk::JUSTIFY_CENTER);
  // Long labels wrap, inside a word if need be, and the cap of 40 characters keeps a long text
  // from asking for one very wide line.
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_max_width_chars(40);
  widget->add(*label);
  toolkit::setControlKey(*widget, key);
  widget->get_accessible()->set_name(button.text);
  widget->get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  // A press leaves the keyboard where it was: the composer keeps its caret while picks are made.
  if (keepFocus) widget->set_focus_on_click(false);
  handCursor(*widget);
  // Both are captured by value: the rows and the Press passed to the block may be gone by the time
  // of a click. With an empty Press the click does nothing.
  widget->signal_clicked().connect([press, button] {
    if (press) press(button);
  });
  return widget;
}

}  // namespace

void handCursor(Gtk::Widget& widget) {
  // The cursor goes on the window that received the event, since a GTK button's get_window() is
  // its parent's and would show the hand around the button too. Sensitivity is read on entering,
  // and returning false lets the button's own hover handling run.
  widget.signal_enter_notify_event().connect(
      [&widget](GdkEventCrossing* event) {
        if (event->window != nullptr && widget.get_sensitive()) {
          gdk_window_set_cursor(event->window, Gdk::Cursor::create(widget.get_display(), "pointer")->gobj());
        }
        return false;
      },
      false);
}

// With an option "a" drawn, a row of "a" and a link keeps just the link, and a row holding only
// "a" disappears. Buttons without callback data are always kept; with no drawn choice only empty
// rows go. The message itself is not changed.
ButtonRows shownButtonRows(const ChatMessage& last, const std::optional<ChoiceInfo>& drawn) {
  ButtonRows rows;
  for (const auto& row : last.buttons) {
    std::vector<ChatButton> kept;
    for (const ChatButton& button : row) {
      const bool option = drawn && button.callbackData &&
                          std::any_of(drawn->options.begin(), drawn->options.end(),
                                      [&](const ChoiceOption& o) { return o.data == *button.callbackData; });
      if (!option) kept.push_back(button);
    }
    if (!kept.empty()) rows.push_back(std::move(kept));
  }
  return rows;
}

InlineButtonBlock::InlineButtonBlock(int64_t messageId, const ButtonRows& rows, std::optional<std::string> chosen,
                                     double width, bool keepFocus, Press press)
    : WidthClampedBox(kSpacing), _width(width) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "inline-buttons-" + std::to_string(messageId));
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    auto key = [&](size_t c) {
      return "inline-button-" + std::to_string(messageId) + "-" + std::to_string(r) + "-" + std::to_string(c);
    };
    // The test of `chosen` comes first because two empty optionals compare equal: without it every
    // link button would look chosen while nothing is picked.
    auto isChosen = [&](const ChatButton& b) { return chosen && b.callbackData == chosen; };
    if (row.size() == 1) {
      // One button takes the block's whole width.
      pack_start(*inlineButton(row[0], isChosen(row[0]), keepFocus, key(0), press), Gtk::PACK_SHRINK);
      continue;
    }
    auto* line = Gtk::make_managed<Gtk::FlowBox>();
    line->set_selection_mode(Gtk::SELECTION_NONE);
    line->set_homogeneous(false);
    line->set_min_children_per_line(1);
    // Between one and all of the row's buttons may share a line, so a row that does not fit wraps
    // instead of widening the block.
    line->set_max_children_per_line(static_cast<guint>(row.size()));
    line->set_column_spacing(kSpacing);
    line->set_row_spacing(kSpacing);
    for (size_t c = 0; c < row.size(); ++c) {
      auto* child = Gtk::make_managed<Gtk::FlowBoxChild>();
      child->set_can_focus(false);  // the button inside takes the focus
      child->get_style_context()->add_class("inline-button-cell");
      child->add(*inlineButton(row[c], isChosen(row[c]), keepFocus, key(c), press));
      line->add(*child);
    }
    pack_start(*line, Gtk::PACK_SHRINK);
  }
}

void InlineButtonBlock::clampWidth(int& minimum, int& natural) const {
  // As wide as the widest row, at least 220, never past W.
  const int most = static_cast<int>(_width);
  // A W below 220 lowers the floor too, which keeps least <= most as std::clamp requires. For W =
  // 470 a natural width of 150 becomes 220 and 600 becomes 470; for W = 180 both widths become
  // 180.
  const int least = std::min(static_cast<int>(kMinBlockWidth), most);
  natural = std::clamp(natural, least, most);
  // Done after natural, which is its upper bound: the minimum reported never exceeds the natural
  // width.
  minimum = std::clamp(minimum, least, natural);
}

// `press` and `button` are taken by value so that the coroutine owns them across its waits. A
// button with an address is treated as a link even if it has callback data as well.
async::Task<void> activateButton(Gtk::Widget& context, ButtonPress press, ChatButton button) {
  if (button.url) {
    async::Task<bool> opening = openButtonLink(context, *button.url, press.open);
    co_await std::move(opening);
    co_return;
  }
  const std::string data = button.callbackData.value_or("");
  // Decided before the consent question, because a pick handed to onChoose is not pressed on the
  // server here. Without onChoose the same button falls through to the question and the server.
  if (press.onChoose && data.starts_with(kPickPrefix)) {
    press.onChoose(press.message, button);
    co_return;
  }
  async::Task<bool> asking = consentFirst(context, press.state, press.chat);
  const bool agreed = co_await std::move(asking);
  if (!agreed) co_return;
  std::optional<ApiException> refused;
  // Only an ApiException becomes a notice; it is kept so the text can be chosen from both its code
  // and its message.
  try {
    async::Task<void> pressing = press.state.owned(press.state.outbox().press(press.message, button));
    co_await std::move(pressing);
  } catch (const ApiException& e) {
    refused = e;
  }
  if (!refused) co_return;
  // The state has forgotten the chat's consent on a consent refusal: the next press asks again.
  const composer::SendErrorText said = composer::sendErrorText(refused->code, refused->error, isGroupChat(press.chat), false);
  toast(context, said.text, std::nullopt, true);
}

}  // namespace plimo::chat
