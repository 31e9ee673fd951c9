/*
 * Builds the GTK widgets for the rows of the message results. makeHitRow draws one found message
 * as a button, with snippetRun composing its marked text, and makeLineRow draws notes, errors, the
 * offline state, the empty block and the end line from a ResultRow. Both install the search styles
 * first, since the classes they add get their look there. The widgets are managed, so the
 * container a returned row is added to owns and frees it.
 */
#include "app/screens/search/hit_row.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/localisation/localisation.h"
#include "app/records/voice_info.h"
#include "app/records/short_date.h"
#include "app/screens/chat/rows/run_attributes.h"
#include "app/screens/search/search_styles.h"
#include "app/state/highlighted_text.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

Gtk::Label* label(const std::string& text, const char* style) {
  auto* made = Gtk::manage(new Gtk::Label(text));
  // GTK centres label text by default; rows need it at the start edge, and makeLineRow sets 0.5
  // again for its centred block.
  made->set_xalign(0);
  made->get_style_context()->add_class(style);
  return made;
}

Gtk::Label* icon(const char* name, const char* style) {
  // The icon's name is the label's text, so icons are coloured and sized by style classes just
  // like words.
  auto* made = Gtk::manage(new Gtk::Label(name));
  made->get_style_context()->add_class("plimo-icon");
  made->get_style_context()->add_class(style);
  return made;
}

// The second block: what kind of message matched, the sender in groups, then the marked snippet.
TextRun snippetRun(const SearchHit& hit) {
  // Joins the parts in reading order: a voice hit from An in a group gives the microphone, the
  // duration text, "An: " and then the snippet with its matches marked.
  const PlimoPalette& palette = PlimoPalette::current();
  auto children = std::vector<RunPtr>();
  auto plain = [&](std::string text, std::optional<RunStyle> style = std::nullopt) {
    auto run = std::make_shared<TextRun>();
    run->text = std::move(text);
    run->style = style;
    children.push_back(run);
  };
  // A voice hit without a file record gets no prefix at all. A file without voice details still
  // gets one, with an empty duration passed to the formatter.
  if (hit.field == "voice" && hit.message.file) {
    const std::optional<int64_t> ms =
        hit.message.file->voice ? std::optional<int64_t>(hit.message.file->voice->durationMs) : std::nullopt;
    plain("🎤 ", RunStyle{.colour = palette.teal});
    plain(trf("Tin thoại {d}", {{"d", formatVoiceDuration(ms)}}) + " · ");
  } else if (hit.field == "file") {
    plain("📄 ", RunStyle{.colour = palette.teal});
  }
  // In a one-to-one chat the row's title already tells whose chat it is, so the sender is named
  // only for groups.
  if (hit.kind == "group" && hit.senderName) {
    plain(*hit.senderName + ": ", RunStyle{.colour = palette.text, .weight = 600});
  }
  children.push_back(std::make_shared<TextRun>(markedText(hit.snippet, hit.hl, palette)));
  TextRun run;
  run.children = std::move(children);
  return run;
}

}  // namespace

Gtk::Widget* makeHitRow(const SearchHit& hit, const std::optional<BotInfo>& profile, bool selected, Instant now,
                        AvatarSources avatars, std::function<void()> onTap) {
  installSearchStyles();
  auto* button = Gtk::manage(new Gtk::Button());
  // The server is part of the key because a message id alone need not be unique across servers.
  // MessageResults::children builds the same string, so the two must change together.
  toolkit::setControlKey(*button, "msg-hit-" + hit.server + "-" + std::to_string(hit.message.id));
  button->get_style_context()->add_class("search-hit");
  if (selected) button->get_style_context()->add_class("selected");
  // A chat without a known profile gets an empty title and no avatar source; whether it is a group
  // then comes from the hit itself.
  const std::string title = profile ? profile->name() : "";
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  const bool group = profile ? profile->isGroup : hit.kind == "group";
  auto* avatar = Gtk::manage(new Avatar(
      avatars, Avatar::Inputs{.id = hit.chat, .name = title, .avatar = profile ? profile->avatar : "", .size = 44,
                              .group = group}));
  // Keeps the avatar level with the title when the snippet takes two lines.
  avatar->set_valign(Gtk::ALIGN_START);
  row->pack_start(*avatar, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  Gtk::Label* name = label(title, "search-hit-title");
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  // The title takes the spare width and is the part that shortens, so the date at the end stays
  // whole.
  top->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  top->pack_end(*label(shortDate(hit.message.date, now), "search-hit-date"), Gtk::PACK_SHRINK);
  texts->pack_start(*top, Gtk::PACK_SHRINK);
  Gtk::Label* snippet = label("", "search-hit-snippet");
  showRuns(*snippet, snippetRun(hit));
  // GTK applies the limit of two lines only when wrapping and ellipsizing are both on, so these
  // settings belong together. WRAP_WORD_CHAR also breaks inside a long word, such as a link, that
  // would not fit the width.
  snippet->set_line_wrap(true);
  snippet->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  snippet->set_lines(2);
  snippet->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*snippet, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  button->signal_clicked().connect(std::move(onTap));
  // GTK 3 widgets start hidden, so the whole tree is shown before it is handed over.
  button->show_all();
  return button;
}

Gtk::Widget* makeLineRow(const ResultRow& row, std::function<void()> onRetry) {
  installSearchStyles();
  // These two kinds are centred text blocks without a button, so onRetry is dropped for them. Only
  // the empty one gets the large icon.
  if (row.kind == ResultRowKind::more || row.kind == ResultRowKind::empty) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    toolkit::setControlKey(*box, row.key);
    box->get_style_context()->add_class(row.kind == ResultRowKind::empty ? "search-empty" : "search-more");
    if (row.kind == ResultRowKind::empty) box->pack_start(*icon("search", "search-empty-icon"), Gtk::PACK_SHRINK);
    Gtk::Label* text = label(row.text, "search-line-text");
    text->set_xalign(0.5);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_line_wrap(true);
    box->pack_start(*text, Gtk::PACK_SHRINK);
    box->show_all();
    return box;
  }
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  toolkit::setControlKey(*line, row.key);
  line->get_style_context()->add_class("search-line");
  if (row.warning) line->get_style_context()->add_class("warning");
  // Kinds other than error and offline fall through to the info icon, which is what notes use.
  const char* glyph = row.kind == ResultRowKind::error ? "error_outline"
                      : row.kind == ResultRowKind::offline ? "cloud_off"
                                                            : "info_outline";
  line->pack_start(*icon(glyph, "search-line-icon"), Gtk::PACK_SHRINK);
  Gtk::Label* text = label(row.text, "search-line-text");
  text->set_line_wrap(true);
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  // An error can be retried without a host; a note only when noteRow gave it one.
  if (row.kind == ResultRowKind::error || row.retryHost) {
    auto* retry = Gtk::manage(new Gtk::Button(std::string(tr("Thử lại"))));
    retry->get_style_context()->add_class("search-retry");
    // The kind is tested first, so retryHost is read only when it is set: past the outer
    // condition, a row that is not an error must have a host.
    toolkit::setControlKey(*retry, row.kind == ResultRowKind::error ? "msg-retry" : "msg-note-retry-" + *row.retryHost);
    retry->signal_clicked().connect(std::move(onRetry));
    retry->set_valign(Gtk::ALIGN_CENTER);
    line->pack_end(*retry, Gtk::PACK_SHRINK);
  }
  line->show_all();
  return line;
}

}  // namespace plimo
