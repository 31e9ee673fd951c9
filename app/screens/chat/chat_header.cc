/*
 * Draws the bar over a chat: back button, avatar, title, the line under it and the actions. The
 * screen hands a model and its inputs to show(), which makes the avatar and the action buttons
 * again only when what they depend on has changed. The line under the title has a second source:
 * the typing tick updates it directly while it is a person line. The header owns its avatar and
 * action widgets, so they leave their boxes before they are destroyed.
 */
#include "app/screens/chat/chat_header.h"

#include <atk/atk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_css.h"
#include "app/controls/tile_subtitle.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/person_info.h"
#include "app/screens/chat/chat_calls.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/rooms/room_steps.h"
#include "app/screens/voice_chat/voice_chat_bar.h"
#include "app/screens/voice_chat/voice_chat_texts.h"
#include "app/state/app_environment.h"
#include "toolkit/control_key.h"
#include "app/state/chats/chats_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"

namespace plimo::chat {
namespace {

constexpr double kSubtitleSize = 12.5;  // the line's font size in the screen's style sheet

// The tip doubles as the accessible name, since the glyph alone would tell a screen reader nothing
// useful.
void flat(Gtk::Button& button, const std::string& key, const char* glyph, const std::string& tip) {
  toolkit::setControlKey(button, key);
  button.get_style_context()->add_class("chat-flat");
  button.set_relief(Gtk::RELIEF_NONE);
  Gtk::Label* icon = chatIcon(glyph);
  // Shown by itself: a button kept out of show_all (the back button) would otherwise show no glyph.
  icon->show();
  button.add(*icon);
  button.set_tooltip_text(tip);
  button.get_accessible()->set_name(tip);
  button.set_valign(Gtk::ALIGN_CENTER);
}

// An avatar with the online dot at its bottom right: round(0.28 x size) across with a 2-wide ring in
// the bar's colour.
class OnlineMark : public Gtk::Overlay {
 public:
  OnlineMark(std::unique_ptr<Gtk::Widget> avatar, double size) : _avatar(std::move(avatar)), _size(size) {
    add(*_avatar);
    toolkit::setControlKey(_dot, "person-online");
    // For an avatar of 38: 0.28 x 38 = 10.64, rounded to 11, plus 2 of ring on both sides makes
    // 15.
    const int d = static_cast<int>(std::lround(0.28 * size)) + 4;
    _dot.set_size_request(d, d);
    _dot.set_halign(Gtk::ALIGN_END);
    _dot.set_valign(Gtk::ALIGN_END);
    _dot.signal_draw().connect(sigc::mem_fun(*this, &OnlineMark::_draw), false);
    add_overlay(_dot);
    // The dot lies over the avatar, and a click on it has to go through to what is below.
    set_overlay_pass_through(_dot, true);
  }

 private:
  bool _draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double d = static_cast<double>(std::lround(0.28 * _size));
    const double c = _dot.get_allocated_width() / 2.0;
    // The ring is a larger disc painted first, with the dot over its middle. In the 15-wide area
    // of a 38 avatar the centre is 7.5 and the disc's radius 5.5 + 2 = 7.5, so it just reaches the
    // edges.
    setSourceColour(cr, PlimoPalette::current().panel);
    cr->arc(c, c, d / 2 + 2, 0, 2 * M_PI);
    cr->fill();
    setSourceColour(cr, PlimoPalette::current().teal);
    cr->arc(c, c, d / 2, 0, 2 * M_PI);
    cr->fill();
    return true;
  }

  std::unique_ptr<Gtk::Widget> _avatar;
  double _size;
  Gtk::DrawingArea _dot;
};

}  // namespace

ChatHeaderBar::ChatHeaderBar(AppState& state, int64_t chatId, AvatarSources avatars, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      _state(state),
      _chat(chatId),
      _avatars(avatars),
      _actions(std::move(actions)) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "chat-header-bar");
  get_style_context()->add_class("chat-header-bar");
  set_size_request(-1, 56);
  flat(_back, "chat-back", "arrow_back", std::string(tr("Quay lại")));
  _back.signal_clicked().connect([this] { _run(_actions.back, "back"); });
  toolkit::setControlKey(_titleArea, "chat-header");
  _titleArea.get_style_context()->add_class("chat-flat");
  _titleArea.set_relief(Gtk::RELIEF_NONE);
  _titleArea.signal_clicked().connect([this] {
    // Read at the click, so this one handler serves whatever model show() set last.
    if (_model.opensInfo) _run(_actions.openInfo, "info");
  });
  toolkit::setControlKey(_avatarSlot, "chat-header-avatar");
  _avatarSlot.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_title, "chat-title");
  _title.get_style_context()->add_class("chat-title");
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_xalign(0);
  toolkit::setControlKey(_subtitle, "chat-subtitle");
  _subtitle.get_style_context()->add_class("chat-subtitle");
  _subtitle.set_ellipsize(Pango::ELLIPSIZE_END);
  _subtitle.set_xalign(0);
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  // Someone typing in a bot or group chat: small dots follow the line, their bottom raised a little
  // from the text's.
  _dots = std::make_unique<TypingDots>(_state.environment().clock(), kSubtitleSize * 0.3);
  _dots->set_valign(Gtk::ALIGN_END);
  // 12.5 x 0.28 = 3.5, cut to 3 pixels.
  _dots->set_margin_bottom(static_cast<int>(kSubtitleSize * 0.28));
  // _typingLine decides whether the dots show; a show_all on the bar must not bring them up.
  _dots->set_no_show_all(true);
  _subtitleRow.pack_start(_subtitle, Gtk::PACK_SHRINK);
  _subtitleRow.pack_start(*_dots, Gtk::PACK_SHRINK);
  _texts.pack_start(_subtitleRow, Gtk::PACK_SHRINK);
  _titleRow.pack_start(_avatarSlot, Gtk::PACK_SHRINK);
  _titleRow.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);
  _titleArea.add(_titleRow);
  _titleArea.set_hexpand(true);
  _actionRow.set_valign(Gtk::ALIGN_CENTER);
  pack_start(_back, Gtk::PACK_SHRINK);
  pack_start(_titleArea, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_actionRow, Gtk::PACK_SHRINK);
  // The person line follows the typing tick on its own: a person who starts typing changes this
  // line at once, without the screen.
  _typing = _state.typing().typingTick().signalChanged().connect([this] {
    if (_model.subtitle == Subtitle::personLine) _personLine();
  });
}

// The slot captures `this` and the tick belongs to the app state, so the link is cut before the
// header goes.
ChatHeaderBar::~ChatHeaderBar() { _typing.disconnect(); }

// Runs an action from a signal handler, where an exception must not travel up into GTK's C code; a
// std::exception is logged under `what` instead. An action that was not supplied does nothing.
void ChatHeaderBar::_run(const std::function<void()>& action, const char* what) {
  try {
    if (action) action();
  } catch (const std::exception& e) {
    logLine("chat", std::string(what) + ": " + e.what());
  }
}

// `_model` holds the last model shown and is the yardstick for what has to be done again, so it is
// replaced as a whole only at the end. The first call sets title and actions regardless, as a new
// model could equal the empty one.
void ChatHeaderBar::show(const HeaderModel& model, const HeaderInputs& inputs, bool canGoBack) {
  const bool first = !_shown;
  _shown = true;
  _back.set_visible(!inputs.embedded && canGoBack);
  _back.set_no_show_all(true);
  // Spacing before the title: 20 in the pane, none after a back button.
  _titleArea.set_margin_start(inputs.embedded ? 16 : 0);
  if (first || model.title != _model.title) {
    _title.set_text(model.title);  // the server's text: plain
    _titleArea.get_accessible()->set_name(model.title);
  }
  // The avatar, made again only when what it shows changed.
  std::string avatarFor = "none";
  // This string stands for what the avatar shows. Id 7, name Helper, picture a.png and a person
  // online give "7|Helper|a.png|on"; going offline drops the last part, the strings differ and the
  // avatar is made again without its dot. Whatever else the avatar comes to depend on has to go in
  // here.
  if (inputs.saved) {
    avatarFor = "saved";
  } else if (inputs.profile != nullptr) {
    const bool online = inputs.profile->person && inputs.profile->person->status.online;
    avatarFor = std::to_string(inputs.profile->id) + "|" + inputs.profile->name() + "|" + inputs.profile->avatar +
                (inputs.profile->isGroup ? "|g" : "") + (online ? "|on" : "");
  }
  if (avatarFor != _avatarFor) {
    _avatarFor = avatarFor;
    // Out of the slot first, then destroyed: `_avatar` owns the widget, the slot merely holds it.
    if (_avatar) _avatarSlot.remove(*_avatar);
    _avatar.reset();
    if (inputs.saved) {
      _avatar = std::make_unique<SavedAvatar>(38);
    } else if (inputs.profile != nullptr) {
      auto avatar = std::make_unique<Avatar>(_avatars, Avatar::Inputs{.id = inputs.profile->id,
                                                                      .name = inputs.profile->name(),
                                                                      .avatar = inputs.profile->avatar,
                                                                      .size = 38,
                                                                      .group = inputs.profile->isGroup});
      if (inputs.profile->person && inputs.profile->person->status.online) {
        _avatar = std::make_unique<OnlineMark>(std::move(avatar), 38);
      } else {
        _avatar = std::move(avatar);
      }
    }
    if (_avatar) {
      _avatarSlot.pack_start(*_avatar, Gtk::PACK_SHRINK);
      _avatar->show_all();
    }
  }
  // Taken over ahead of the rest, as the typing handler goes by it. `_model.actions` must keep its
  // old value until the comparison below.
  _model.subtitle = model.subtitle;
  auto style = _subtitle.get_style_context();
  style->remove_class("accent");
  style->remove_class("typing");
  _typingLine(std::nullopt);
  switch (model.subtitle) {
    case Subtitle::personLine:
      _personLine();
      break;
    case Subtitle::typing: {
      const bool working = _state.pins().workingSince(_chat).has_value() || !_state.pins().workJobs(_chat).empty();
      _typingLine(message_list::typingLine(_state.typing().typingKind(_chat), false, working));
      style->add_class("typing");
      break;
    }
    case Subtitle::voiceChat:
      style->add_class("accent");
      _subtitle.set_text(voice_chat_views::voiceChatSubtitle());
      break;
    default:
      _subtitle.set_text(model.subtitleText);
      break;
  }
  toolkit::setControlKey(_subtitle, model.subtitle == Subtitle::voiceChat ? "chat-voice-chat-on" : "chat-subtitle");
  if (model.subtitle == Subtitle::reconnecting) {
    // Told to assistive technology as it changes.
    atk_object_set_role(_subtitle.get_accessible()->gobj(), ATK_ROLE_STATUSBAR);
  }
  // An empty line is hidden, so that the title stands alone in the middle of the bar; no-show-all
  // keeps it hidden through a later show_all.
  _subtitle.set_visible(!_subtitle.get_text().empty());
  _subtitle.set_no_show_all(true);
  _describe();
  // With the same keys the buttons stay as they are. The voice chat mark is set on each call
  // instead, as it can change while the keys do not.
  if (first || model.actions != _model.actions) _placeActions(model.actions);
  if (Gtk::Button* open = action("voice-chat-open")) voice_chat_views::markVoiceChatRunning(*open, inputs.voiceChatHere);
  _model = model;
  _inputs = inputs;
}

// Called from show() and from the typing tick. Typing wins over the status; without a person in
// the profile the text is empty and the line is hidden. The tick comes with no show() before it,
// so the old style classes and the old typing line are cleared here too.
void ChatHeaderBar::_personLine() {
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  auto style = _subtitle.get_style_context();
  style->remove_class("online");
  style->remove_class("typing");
  _typingLine(std::nullopt);
  if (_state.typing().isTyping(_chat)) {
    toolkit::setControlKey(_subtitle, "person-typing");
    _typingLine(message_list::typingLine(_state.typing().typingKind(_chat), true, false));
    style->add_class("typing");
  } else {
    toolkit::setControlKey(_subtitle, "person-status");
    if (profile != nullptr && profile->person) {
      const Instant now{std::chrono::milliseconds(_state.environment().clock().wallMs())};
      _subtitle.set_text(personStatusText(*profile->person, now));
      if (profile->person->status.online) style->add_class("online");
    } else {
      _subtitle.set_text("");
    }
  }
  _subtitle.set_visible(!_subtitle.get_text().empty());
  _describe();
}

// An empty `line` takes away the dots and the spoken words but leaves the old text, so the caller
// has to set one. It must run before _describe, which prefers the spoken words to the visible
// text.
void ChatHeaderBar::_typingLine(const std::optional<message_list::TypingLine>& line) {
  _dots->set_visible(line && line->dots);
  _spoken = line ? line->spoken : "";
  if (!line) return;
  _subtitle.set_text(line->text);
  // Told to assistive technology as it changes, in its own words.
  atk_object_set_role(_subtitle.get_accessible()->gobj(), ATK_ROLE_STATUSBAR);
}

void ChatHeaderBar::_describe() {
  // The button hides its labels from assistive tools: it reads the title as its name and the line
  // under it as its description.
  _titleArea.get_accessible()->set_description(_spoken.empty() ? std::string(_subtitle.get_text()) : _spoken);
}

// Null for a key that has no button at the moment. The pointer holds until _placeActions next
// replaces the buttons.
Gtk::Button* ChatHeaderBar::action(const std::string& key) {
  auto it = _actionViews.find(key);
  return it == _actionViews.end() ? nullptr : dynamic_cast<Gtk::Button*>(it->second.get());
}

// Replaces the whole row. The map owns the views, so they leave the row before clear() destroys
// them. The order on screen follows `keys`, and a key that _makeAction does not know is passed
// over.
void ChatHeaderBar::_placeActions(const std::vector<std::string>& keys) {
  for (auto& [key, view] : _actionViews) _actionRow.remove(*view);
  _actionViews.clear();
  for (const std::string& key : keys) {
    std::unique_ptr<Gtk::Widget> view = _makeAction(key);
    if (!view) continue;
    _actionRow.pack_start(*view, Gtk::PACK_SHRINK);
    view->show_all();
    _actionViews.emplace(key, std::move(view));
  }
  // The chat menu keeps 8 from the edge.
  _actionRow.set_margin_end(std::find(keys.begin(), keys.end(), "chat-menu") != keys.end() ? 8 : 0);
}

std::unique_ptr<Gtk::Widget> ChatHeaderBar::_makeAction(const std::string& key) {
  auto button = std::make_unique<Gtk::Button>();
  if (key == "chat-find-open") {
    flat(*button, key, "search", std::string(tr("Tìm trong chat")));
    button->signal_clicked().connect([this] { _run(_actions.openFind, "find"); });
  } else if (key == "voice-chat-open") {
    flat(*button, key, "call", std::string(tr("Gọi thoại")));
    button->signal_clicked().connect([this] { _run(_actions.startVoiceChat, "voice chat"); });
  } else if (key == "person-call") {
    flat(*button, key, "call", std::string(tr("Gọi thoại")));
    button->signal_clicked().connect([this] { _run([this] { callChatPerson(_state, _chat, *this); }, "call"); });
  } else if (key == "group-call") {
    flat(*button, key, "call", std::string(tr("Gọi nhóm")));
    button->signal_clicked().connect([this] { _run([this] { rooms_view::startGroupCall(_state, _chat); }, "group call"); });
  } else if (key == "saved-menu" || key == "chat-menu") {
    flat(*button, key, "more_vert", std::string(tr("Tuỳ chọn")));
    const bool saved = key == "saved-menu";
    button->signal_clicked().connect([this, saved, b = button.get()] {
      // Entries are made each time the menu opens; the popover lives inside the window, so the
      // entries are reachable like any other control.
      _menu = std::make_unique<toolkit::AnchoredPopover>(*b);
      _menu->set_position(Gtk::POS_BOTTOM);
      auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
      list->set_border_width(4);
      // `action` points into `_actions`, which lives as long as the header. The click handler
      // copies that address, while the captures by reference here serve just this opening of the
      // menu.
      auto entry = [&](const std::string& entryKey, const char* glyph, const std::string& text,
                       std::function<void()>* action, bool danger) {
        auto* item = Gtk::manage(new Gtk::Button());
        toolkit::setControlKey(*item, entryKey);
        item->get_style_context()->add_class("chat-menu-entry");
        if (danger) item->get_style_context()->add_class("danger");
        item->set_relief(Gtk::RELIEF_NONE);
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        row->pack_start(*chatIcon(glyph), Gtk::PACK_SHRINK);
        auto* label = Gtk::manage(new Gtk::Label(text));
        label->set_xalign(0);
        row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
        item->add(*row);
        item->get_accessible()->set_name(text);
        item->set_size_request(220, 48);
        item->signal_clicked().connect([this, action, entryKey] {
          // Closed before the action runs, so that whatever it opens does not meet an open menu.
          // The popover is hidden, not destroyed: the item whose click is being handled is inside
          // it.
          if (_menu) _menu->popdown();
          _run(*action, entryKey.c_str());
        });
        list->pack_start(*item, Gtk::PACK_SHRINK);
      };
      if (saved) {
        entry("saved-menu-find", "search", std::string(tr("Tìm trong chat")), &_actions.openFind, false);
        entry("saved-menu-pins", "push_pin", std::string(tr("Tin ghim")), &_actions.openPins, false);
        entry("saved-clear", "delete", std::string(tr("Xoá lịch sử chat")), &_actions.clearHistory, true);
      } else {
        // The menu repeats the voice chat button when the bar has one. The list is read as the
        // menu opens, so it fits the latest model.
        if (std::find(_model.actions.begin(), _model.actions.end(), "voice-chat-open") != _model.actions.end()) {
          entry("menu-voice-chat", "call", std::string(tr("Gọi thoại")), &_actions.startVoiceChat, false);
        }
        entry("chat-clear", "delete", std::string(tr("Xoá lịch sử chat")), &_actions.clearHistory, true);
      }
      _menu->add(*list);
      list->show_all();
      _menu->popup();
    });
  } else {
    return nullptr;
  }
  return button;
}

}  // namespace plimo::chat
