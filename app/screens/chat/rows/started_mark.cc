/*
 * Builds the centred pill that replaces the bubble of a start message: an optional avatar, then
 * one label with the sentence and the time. With the bot known, its name is set apart by colour
 * and weight through byte ranges in the same label. The shown and the spoken text are composed
 * separately and kept in members for the accessors. All of it is fixed at construction.
 */
#include "app/screens/chat/rows/started_mark.h"

#include <atk/atk.h>
#include <glibmm/datetime.h>
#include <gtkmm/label.h>

#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

std::string two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// The local time on a 24-hour clock, with both parts padded by two(): five past nine gives
// "09:05". A date that GLib cannot represent gives an empty string.
std::string clockOf(const ChatMessage& message) {
  Glib::DateTime at = Glib::DateTime::create_now_local(wholeSeconds(message.date));
  return at ? two(at.get_hour()) + ":" + two(at.get_minute()) : std::string();
}

}  // namespace

StartedMark::StartedMark(const std::optional<BotInfo>& info, const ChatMessage& message, const StartColors& colors,
                         AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  toolkit::setControlKey(*this, "started-mark-" + std::to_string(message.id));
  set_halign(Gtk::ALIGN_CENTER);
  set_hexpand(true);
  const std::string time = clockOf(message);
  // The fill is made partly transparent, so what lies behind the row shows through the pill; the
  // border keeps its colour as given.
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 6, withAlpha(colors.pictureFill, 0.72),
                                             message_list::Corners{16, 16, 16, 16}, colors.border);
  pill->set_margin_top(6);
  pill->set_margin_bottom(6);
  if (info) {
    auto* face = Gtk::make_managed<Avatar>(avatars, Avatar::Inputs{.id = info->id, .name = info->name(),
                                                                   .avatar = info->avatar, .size = 22});
    face->set_valign(Gtk::ALIGN_CENTER);
    face->set_margin_start(6);
    pill->pack_start(*face, Gtk::PACK_SHRINK);
  }
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  // With an avatar in front, the box spacing of 6 already separates the label; alone, the label
  // needs the same 14 as at its end.
  label->set_margin_start(info ? 0 : 14);
  label->set_margin_end(14);
  label->set_margin_top(5);
  label->set_margin_bottom(5);
  PangoAttrList* attrs = pango_attr_list_new();
  if (info) {
    // The sentence is cut at the name so that the name can stand out where the language puts it.
    const std::string sentence(tr("Bạn đã bắt đầu trò chuyện với {name}"));
    // The 6 skipped below is the length of "{name}". If a translation lacks the placeholder, the
    // whole sentence becomes `before` and the name follows directly after it.
    const size_t at = sentence.find("{name}");
    const std::string before = at == std::string::npos ? sentence : sentence.substr(0, at);
    const std::string after = at == std::string::npos ? std::string() : sentence.substr(at + 6);
    const std::string name = info->name();
    _text = before + name + after + " · " + time;
    // The muted colour goes in first and the name's colour second, since Pango lets the later one
    // win where they overlap. The range is in bytes, as size() counts them: with 24 bytes before
    // the name "Ana" it runs from 24 to 27.
    addColour(attrs, colors.mutedText);
    addColour(attrs, colors.titleText, static_cast<guint>(before.size()), static_cast<guint>(before.size() + name.size()));
    addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_MEDIUM), static_cast<guint>(before.size()),
                 static_cast<guint>(before.size() + name.size()));
    // The spoken form is a translation of its own with the time inside the sentence, not the shown
    // text with its dot.
    _spoken = trf("Bạn đã bắt đầu trò chuyện với {name} lúc {time}", {{"name", name}, {"time", time}});
  } else {
    _text = std::string(tr("Đã bắt đầu trò chuyện")) + " · " + time;
    addColour(attrs, colors.mutedText);
    _spoken = trf("Đã bắt đầu trò chuyện lúc {time}", {{"time", time}});
  }
  addAttribute(attrs, textSizeAttribute(12.5));
  label->set_text(_text);
  gtk_label_set_attributes(label->gobj(), attrs);
  pango_attr_list_unref(attrs);
  pill->pack_start(*label, Gtk::PACK_SHRINK);
  // A start message still on its way is drawn fainter.
  if (message.pending) pill->set_opacity(0.6);
  pack_start(*pill, Gtk::PACK_SHRINK);
  // The row presents itself to screen readers as one label that carries the whole sentence.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_LABEL);
    atk_object_set_name(atk, _spoken.c_str());
  }
}

}  // namespace plimo::chat
