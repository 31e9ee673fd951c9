/*
 * Lays out the widgets that the people screens share: the title bar, the scrolled list with or
 * without a search field above it, and the button rows for a person or a group. The bar and list
 * functions fill widgets that belong to the caller, while the row functions return new managed
 * buttons for the caller to pack and connect. Both row functions prepare a picture and a subtitle,
 * then hand over to avatarRow, which gives them one common layout.
 */
#include "app/screens/people/people_rows.h"

#include <string_view>

#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "toolkit/control_key.h"

namespace plimo {

void buildPeopleBar(Gtk::Box& bar, Gtk::Button& button, Gtk::Label& title, const char* icon, const std::string& key,
                    const std::string& text, bool withButton) {
  button.add(*groupGlyph(icon, "group-bar-icon"));
  button.set_relief(Gtk::RELIEF_NONE);
  // A back arrow goes back; any other glyph closes.
  const std::string label(std::string_view(icon) == "arrow_back" ? tr("Quay lại") : tr("Đóng"));
  // The button shows only a glyph, so the same words serve as its tooltip and its accessible name.
  button.set_tooltip_text(label);
  button.get_accessible()->set_name(label);
  toolkit::setControlKey(button, key);
  title.set_text(text);
  title.set_xalign(0);
  title.get_style_context()->add_class("group-bar-title");
  bar.set_margin_top(8);
  bar.set_margin_bottom(8);
  bar.set_margin_start(8);
  bar.set_margin_end(16);
  // Without `withButton` the button is still filled and named but never packed, so a caller may
  // connect it in either case.
  if (withButton) bar.pack_start(button, Gtk::PACK_SHRINK);
  bar.pack_start(title, Gtk::PACK_EXPAND_WIDGET);
}

void packSearchAndList(Gtk::Box& page, AppTextField& search, Gtk::ScrolledWindow& scroll, Gtk::Box& list,
                       const std::string& listKey) {
  showSearchIcon(search);
  search.set_margin_start(16);
  search.set_margin_end(16);
  search.set_margin_bottom(8);
  page.pack_start(search, Gtk::PACK_SHRINK);
  packList(page, scroll, list, listKey);
}

void packList(Gtk::Box& page, Gtk::ScrolledWindow& scroll, Gtk::Box& list, const std::string& listKey) {
  list.set_margin_start(16);
  list.set_margin_end(16);
  list.set_margin_bottom(24);
  toolkit::setControlKey(scroll, listKey);
  // Only the height scrolls. With NEVER, the width the rows ask for becomes the least width of the
  // scroller.
  scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll.set_vexpand(true);
  scroll.add(list);
  page.pack_start(scroll, Gtk::PACK_EXPAND_WIDGET);
}

namespace {

// A flat button row: `face` at the start, `name` over the muted `subtitle` (none when empty).
Gtk::Button* avatarRow(Gtk::Widget& face, const std::string& name, const std::string& subtitle,
                       const char* subtitleStyle, const std::string& key) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->get_style_context()->add_class("group-flat");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  line->pack_start(face, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*groupLabel(name, "group-title"), Gtk::PACK_SHRINK);
  if (!subtitle.empty()) texts->pack_start(*groupLabel(subtitle, subtitleStyle), Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->add(*line);
  // The button holds a box and not a plain label, so its accessible name is set by hand; the
  // subtitle is not part of it.
  row->get_accessible()->set_name(name);
  toolkit::setControlKey(*row, key);
  return row;
}

}  // namespace

Gtk::Button* personRow(AvatarSources avatars, const PersonInfo& person, const std::string& subtitle,
                       const char* subtitleStyle, const std::string& key) {
  const std::string name = person.shownName();
  auto* face =
      Gtk::make_managed<Avatar>(avatars, Avatar::Inputs{.id = person.id, .name = name, .avatar = person.avatar, .size = 44});
  face->set_size_request(44, 44);
  return avatarRow(*face, name, subtitle, subtitleStyle, key);
}

Gtk::Button* groupRow(AvatarSources avatars, const GroupPreview& group, const char* subtitleStyle,
                      const std::string& key) {
  auto* face = Gtk::make_managed<Avatar>(
      avatars, Avatar::Inputs{.id = group.id, .name = group.title, .avatar = group.avatar, .size = 40, .group = true});
  face->set_size_request(40, 40);
  // In the untranslated wording, 12 members and the public name abc give "@abc · 12 thành viên";
  // without a public name only the count is left.
  std::string subtitle = trf("{n} thành viên", {{"n", group.memberCount}});
  if (!group.username.empty()) subtitle = "@" + group.username + " · " + subtitle;
  return avatarRow(*face, group.title, subtitle, subtitleStyle, key);
}

}  // namespace plimo
