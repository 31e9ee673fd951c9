/*
 * Builds the confirmation shown before a deletion and turns the user's choice into a deferred
 * bool. showStorageConfirm creates a ConfirmBody, hands it to a BottomSheet and then attaches the
 * two. The buttons and the Enter key record the choice in the body and close the sheet. The
 * sheet's end callback reads that choice and resolves the answer, so an end without a confirmation
 * gives false. A file-wide pointer exposes the attached body as a StorageConfirmView while it is
 * up.
 */
#include "app/screens/storage/storage_confirm.h"

#include <algorithm>
#include <memory>

#include <gtkmm.h>

#include "app/controls/bottom_sheet.h"
#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/storage/storage_figures.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::storage {
namespace {

// 1 GiB (2^30 bytes). Both thresholds are inclusive, and reaching either one is enough.
constexpr int64_t kAckBytes = 1073741824;
constexpr int64_t kAckCount = 100;
constexpr int kWideFrom = 640;
constexpr int kCardWidth = 440;

// The # selectors repeat the strings passed to setControlKey in ConfirmBody, so change both
// together.
constexpr const char* kStyle =
    ".storage-chip { background-color: @plimo_panel_high; border-radius: 999px; padding: 4px 10px; }"
    "#storage-confirm-cancel { border: 1px solid @plimo_line; background-image: none; background-color: transparent;"
    " color: @plimo_text; min-height: 44px; }"
    "#storage-confirm-delete { background-image: none; background-color: @plimo_danger; color: #ffffff;"
    " border: none; font-weight: 700; min-height: 44px; }"
    "#storage-confirm-delete:disabled { opacity: 0.45; }";

// Not owned. Set by attach, and cleared by the sheet's end callback or the body's destructor,
// whichever comes first.
StorageConfirmView* gShown = nullptr;

Gtk::Label* label(const std::string& text, Argb colour, double size, bool bold) {
  auto* l = chat::plainLabel(text, colour, size, bold);
  l->set_line_wrap(true);
  l->set_xalign(0);
  return l;
}

// The default body with "{permanent}" in bold in the main text colour.
Gtk::Label* defaultBody() {
  const std::string pattern(tr("Tệp bị {permanent} và mọi thiết bị của bạn. Tin nhắn vẫn còn, chỗ tệp sẽ ghi "
                               "\"Tệp đã xoá\". Bot cũng không tải lại được tệp này."));
  const std::string strong(tr("xoá vĩnh viễn khỏi máy chủ"));
  const size_t at = pattern.find("{permanent}");
  std::string text = pattern;
  PangoAttrList* attrs = pango_attr_list_new();
  chat::addColour(attrs, palette::muted());
  chat::addAttribute(attrs, textSizeAttribute(14));
  // A translation without the placeholder is shown as it stands, with no bold part.
  if (at != std::string::npos) {
    // 11 is the byte length of "{permanent}".
    text = pattern.substr(0, at) + strong + pattern.substr(at + 11);
    // Pango attribute ranges count bytes, as do find() and size(), so accented letters before the
    // placeholder don't shift the bold range.
    chat::addColour(attrs, PlimoPalette::current().text, at, at + strong.size());
    chat::addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), at, at + strong.size());
  }
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  gtk_label_set_attributes(l->gobj(), attrs);
  // The label holds its own reference to the list, so the one from pango_attr_list_new is dropped
  // here.
  pango_attr_list_unref(attrs);
  l->set_line_wrap(true);
  l->set_xalign(0);
  return l;
}

// What the sheet shows; the sheet owns it and destroys it with itself after its end.
class ConfirmBody : public Gtk::Box, public StorageConfirmView {
 public:
  ConfirmBody(int64_t bytes, const std::vector<std::string>& chats, int64_t n, const StorageConfirmOptions& o)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), _needsAck(storageConfirmNeedsAck(n, bytes, o.irreversible)) {
    toolkit::addScreenStyle(kStyle);
    // An event box ignores style padding, so the room inside the card is the body's margin.
    set_margin_start(22);
    set_margin_end(22);
    set_margin_top(14);
    set_margin_bottom(18);
    const std::string category = o.category.value_or("file");
    // Lowercased through Glib::ustring because the name may hold non-ASCII letters, which a
    // bytewise conversion would miss.
    const std::string kind = Glib::ustring(storageName(category)).lowercase();
    const std::string size = gbText(bytes);
    // Kept as a member because showStorageConfirm also uses it as the sheet's name.
    _title = o.title.value_or(trf("Xoá {n} {kind} ({bytes})?", {{"n", n}, {"kind", kind}, {"bytes", size}}));
    pack_start(*label(_title, PlimoPalette::current().text, 18, true), Gtk::PACK_SHRINK);
    Gtk::Label* body = o.body ? label(*o.body, palette::muted(), 14, false) : defaultBody();
    toolkit::setControlKey(*body, "storage-confirm-body");
    pack_start(*body, Gtk::PACK_SHRINK);

    if (o.irreversible || !chats.empty()) {
      auto* chips = Gtk::make_managed<Gtk::FlowBox>();
      chips->set_selection_mode(Gtk::SELECTION_NONE);
      chips->set_column_spacing(8);
      chips->set_row_spacing(8);
      chips->set_homogeneous(false);
      if (o.irreversible) {
        auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        chip->get_style_context()->add_class("storage-chip");
        auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
        dot->set_size_request(8, 8);
        dot->set_valign(Gtk::ALIGN_CENTER);
        // Captures category by value: drawing happens after the constructor has returned, when its
        // locals and the options reference are gone.
        dot->signal_draw().connect([category](const Cairo::RefPtr<Cairo::Context>& cr) {
          Rgba c = toRgba(storageKindColor(category));
          cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
          // A full turn (2π) of radius 4 around (4, 4) fills the 8×8 area requested above.
          cr->arc(4, 4, 4, 0, 6.283185307179586);
          cr->fill();
          return true;
        });
        chip->pack_start(*dot, Gtk::PACK_SHRINK);
        chip->pack_start(*label(trf("{n} {kind} · {bytes}", {{"n", n}, {"kind", kind}, {"bytes", size}}),
                                PlimoPalette::current().text, 12, false),
                         Gtk::PACK_SHRINK);
        chips->add(*chip);
      }
      if (!chats.empty()) {
        auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        chip->get_style_context()->add_class("storage-chip");
        // The avatar is optional, and is used just when there are chat lines to go with it.
        if (o.chatAvatar != nullptr) {
          o.chatAvatar->set_size_request(22, 22);
          chip->pack_start(*o.chatAvatar, Gtk::PACK_SHRINK);
        }
        std::string joined;
        // The separator goes in front of each line once there is text, so "A" and "B" give "A · B"
        // with nothing trailing.
        for (const std::string& line : chats) joined += (joined.empty() ? "" : " · ") + line;
        chip->pack_start(*label(joined, PlimoPalette::current().text, o.chatAvatar ? 13 : 12, false), Gtk::PACK_SHRINK);
        chips->add(*chip);
      }
      pack_start(*chips, Gtk::PACK_SHRINK);
    }

    if (_needsAck) {
      _ack.set_label(std::string(tr("Tôi hiểu, không khôi phục được")));
      toolkit::setControlKey(_ack, "storage-ack");
      // Unticking the box disables the delete button again.
      _ack.signal_toggled().connect([this] { _delete.set_sensitive(_ack.get_active()); });
      pack_start(_ack, Gtk::PACK_SHRINK);
    }

    _buttons.set_homogeneous(true);
    _buttons.set_spacing(10);
    _cancel.set_label(std::string(tr("Huỷ")));
    toolkit::setControlKey(_cancel, "storage-confirm-cancel");
    _cancel.signal_clicked().connect([this] { _finish(false); });
    _delete.set_label(o.action.value_or(trf("Xoá {bytes}", {{"bytes", size}})));
    _delete.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    // Without this, GTK may hide the icon of a button that also has a label, depending on the
    // desktop settings.
    _delete.set_always_show_image(true);
    toolkit::setControlKey(_delete, "storage-confirm-delete");
    _delete.signal_clicked().connect([this] { _finish(true); });
    // Starts disabled when the tick is required. An insensitive button emits no clicked signal, so
    // its handler needs no check of its own.
    _delete.set_sensitive(!_needsAck);
    _buttons.pack_start(_cancel);
    _buttons.pack_start(_delete);
    pack_start(_buttons, Gtk::PACK_SHRINK);
  }

  ~ConfirmBody() override {
    // The comparison keeps a body that is destroyed late from clearing the pointer to a newer one.
    if (gShown == this) gShown = nullptr;
  }

  const std::string& title() const { return _title; }
  bool confirmed() const { return _confirmed; }

  // Must run once the sheet exists, since the view methods below dereference _sheet unchecked.
  // Setting gShown here as well means nobody gets the view through shownStorageConfirm before
  // _sheet is set.
  void attach(BottomSheet& sheet) {
    _sheet = &sheet;
    gShown = this;
    // Before the sheet's own keys: Enter on the card is the confirmation's.
    sheet.card().signal_key_press_event().connect(sigc::mem_fun(*this, &ConfirmBody::_key), false);
  }

  Gtk::Widget& card() override { return _sheet->card(); }
  double sheetOffset() const override { return _sheet->offset(); }
  bool wide() const override { return _sheet->centred(); }
  void dragBy(double dy) override { _sheet->dragBy(dy); }
  void dragEnd(double velocity) override { _sheet->dragEnd(velocity); }

 private:
  // The choice is stored before close() because the sheet's end callback reads it. Once the sheet
  // is closed, further clicks or keys are ignored and can't change the answer.
  void _finish(bool confirmed) {
    if (_sheet == nullptr || _sheet->closed()) return;
    _confirmed = confirmed;
    _sheet->close();
  }

  bool _ackMissing() const { return _needsAck && !_ack.get_active(); }

  bool _key(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return false;
    // The mask drops lock bits such as Num Lock and Caps Lock, which would otherwise count as
    // modifiers and block Enter.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Enter on a button or the box inside is theirs; with a modifier it is somebody else's.
    if (!_sheet->card().has_focus() || mods != 0) return false;
    // With the tick still missing, Enter does nothing but is reported as handled, so it goes no
    // further.
    if (!_ackMissing()) _finish(true);
    return true;
  }

  bool _needsAck;
  bool _confirmed = false;
  std::string _title;
  // Null until attach; not owned.
  BottomSheet* _sheet = nullptr;
  Gtk::CheckButton _ack;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _cancel;
  Gtk::Button _delete;
};

}  // namespace

// For an irreversible deletion, 100 files of any size need the tick, as does one file of
// 1073741824 bytes; 99 files totalling one byte less don't. A reversible deletion never needs it.
bool storageConfirmNeedsAck(int64_t n, int64_t bytes, bool irreversible) {
  return irreversible && (bytes >= kAckBytes || n >= kAckCount);
}

async::Deferred<bool> showStorageConfirm(Gtk::Widget& context, int64_t bytes, std::vector<std::string> chats,
                                         int64_t n, StorageConfirmOptions options) {
  // The callback below resolves its own copy, so this relies on copies of a Deferred sharing one
  // result.
  async::Deferred<bool> answer;
  auto* body = Gtk::make_managed<ConfirmBody>(bytes, chats, n, options);
  BottomSheetOptions look{.key = "storage-confirm",
                          .scrimKey = "storage-confirm-scrim",
                          .name = body->title(),
                          .topGap = 0,
                          .centreFrom = kWideFrom,
                          .centredWidth = kCardWidth,
                          .handleKey = "storage-confirm-handle"};
  // The sheet ends before it destroys the body, so its end still reads the body's answer.
  BottomSheet* sheet = BottomSheet::show(context, *body, std::move(look), [answer, body]() mutable {
    // Cleared before resolving, so code that resumes on the answer no longer finds this view.
    if (gShown == body) gShown = nullptr;
    answer.resolve(body->confirmed());
  });
  // No sheet was shown, which counts as a refusal. attach is skipped, so gShown stays as it was.
  if (sheet == nullptr) {
    answer.resolve(false);
    return answer;
  }
  body->attach(*sheet);
  return answer;
}

// Null when no confirmation is up. The pointer is borrowed and shouldn't be kept past the sheet's
// end.
StorageConfirmView* shownStorageConfirm() { return gShown; }

}  // namespace plimo::storage
