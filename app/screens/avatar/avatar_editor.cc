/*
 * Builds the page where an account, bot or group avatar is changed, and the small round button
 * with a camera badge that can lead to it. A tap on a preset, a confirmed removal or a finished
 * crop becomes an action that `_run` starts and `_drive` awaits, with `_busy` and `_error` shown
 * by `_showState` along the way. The picture on screen is never set from the tap itself: it
 * follows `current()`, which asks the avatar book, and the book's change signal leads back to
 * `_rebuild`. Work that can outlast the page holds a shared `_alive` flag and reads it before
 * touching the editor.
 */
#include "app/screens/avatar/avatar_editor.h"

#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include <cmath>
#include <exception>
#include <fstream>

#include "app/api/api_exception.h"
#include "app/api/avatar_book.h"
#include "app/api/avatar_sections.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/avatar/avatar_cropper.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// Returns an owned string, which the gtkmm setters and the string concatenations here can take
// directly.
std::string t(std::string_view key) { return std::string(tr(key)); }

constexpr int64_t kMaxUploadBytes = 41'943'040;  // 40 MiB

// One sheet serves both classes below. The tile border keeps its 2.5px width and is merely
// transparent until selected, so marking a tile changes a colour and does not move its neighbours.
constexpr const char* kStyle =
    ".avatar-editor { background-color: @plimo_ink; }"
    ".avatar-editor-bar { min-height: 56px; padding: 0 8px; }"
    ".avatar-editor-bar .plimo-icon { color: @plimo_text; font-size: 24px; }"
    ".avatar-editor-title { color: @plimo_text; font-size: 17pt; font-weight: 700; }"
    ".avatar-editor-name { color: @plimo_text; font-size: 19pt; font-weight: 700; }"
    ".avatar-editor-username { color: @plimo_muted; font-size: 14pt; }"
    ".avatar-editor-hint { color: @plimo_muted; font-size: 13pt; }"
    ".avatar-editor-error { color: @plimo_rose; font-size: 13pt; }"
    ".avatar-editor-section { color: @plimo_text; font-size: 16pt; font-weight: 700; }"
    ".avatar-action { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 14px;"
    " min-height: 56px; padding: 0 14px; }"
    ".avatar-action .plimo-icon { color: @plimo_teal; font-size: 24px; }"
    ".avatar-action.danger .plimo-icon, .avatar-action.danger .avatar-action-title { color: @plimo_rose; }"
    ".avatar-action-title { color: @plimo_text; font-size: 15.5pt; font-weight: 600; }"
    ".avatar-action-subtitle { color: @plimo_muted; font-size: 13pt; }"
    ".avatar-veil { background-color: alpha(@plimo_ink, 0.55); border-radius: 9999px; }"
    ".avatar-veil spinner { color: @plimo_teal; }"
    ".preset-tile { padding: 3px; border: 2.5px solid transparent; border-radius: 9999px; background: none;"
    " transition: border-color 140ms; }"
    ".preset-tile.selected { border-color: @plimo_teal; }"
    ".editable-avatar { padding: 0; border: none; background: none; border-radius: 9999px; }"
    ".editable-avatar-badge { background-color: @plimo_teal_fill; color: @plimo_on_teal_fill;"
    " border: 2px solid @plimo_panel_high; border-radius: 9999px; }";

}  // namespace

// ---- EditableAvatar ---------------------------------------------------------------------------------------

EditableAvatar::EditableAvatar(AvatarSources sources, Avatar::Inputs avatar, std::function<void()> onTap)
    : _avatar(sources, [&] {
        // The inputs are adjusted inside the initializer because `_avatar` is constructed from
        // them before the constructor body runs.
        avatar.live = true;
        return avatar;
      }()),
      _onTap(std::move(onTap)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("editable-avatar");
  set_relief(Gtk::RELIEF_NONE);
  // The tap target is the avatar's own box, never stretched by its container.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // The same text serves as tooltip and accessible name. It is set explicitly because the badge's
  // own label text is an icon name, which would mean little when read aloud.
  const std::string label = t(_avatar.inputs().group ? "Đổi ảnh nhóm" : "Đổi ảnh đại diện");
  set_tooltip_text(label);
  get_accessible()->set_name(label);
  const double size = _avatar.inputs().size;
  // The badge is 38% of the avatar but at least 18 pixels: a 40 pixel avatar gives 15.2 and so
  // gets 18, while a 128 pixel one gives 48.64, cut to 48.
  const int badge = int(std::max(18.0, 0.38 * size));
  _badge.set_text("photo_camera");
  _badge.get_style_context()->add_class("plimo-icon");
  _badge.get_style_context()->add_class("editable-avatar-badge");
  Pango::AttrList attrs;
  // An absolute size is in device units times PANGO_SCALE, so the glyph keeps its proportion to
  // the badge whatever the font resolution. For a badge of 18 that is 9.9 units.
  Pango::Attribute fontSize = Pango::Attribute::create_attr_size_absolute(int(0.55 * badge * PANGO_SCALE));
  attrs.insert(fontSize);
  _badge.set_attributes(attrs);
  _badge.set_size_request(badge, badge);
  _badge.set_halign(Gtk::ALIGN_END);
  _badge.set_valign(Gtk::ALIGN_END);
  // The badge overhangs the avatar by 2 pixels to the right and below.
  _avatar.set_margin_end(2);
  _avatar.set_margin_bottom(2);
  // The avatar is the overlay's main child and so sets its size; the badge is laid over it and
  // pushed to the bottom right corner by its alignment.
  _overlay.add(_avatar);
  _overlay.add_overlay(_badge);
  add(_overlay);
  signal_clicked().connect([this] {
    if (_onTap) _onTap();
  });
  show_all();
}

// ---- AvatarEditor -----------------------------------------------------------------------------------------

std::optional<std::string> AvatarEditor::sizeMessage(int64_t length) {
  // The limit is inclusive: 41,943,040 bytes pass, and one byte more gets the message.
  if (length <= kMaxUploadBytes) return std::nullopt;
  // Rounded to the nearest whole number of 1,048,576 byte units: 47,500,000 bytes are about 45.3
  // and read as 45.
  const long mb = std::lround(double(length) / 1048576.0);
  // The "40" is written out here and not computed, so it has to change together with
  // `kMaxUploadBytes`.
  return trf("Ảnh lớn quá ({mb} MB). Hãy chọn ảnh dưới {max} MB.", {{"mb", std::to_string(mb)}, {"max", "40"}});
}

// Builds the fixed widgets once, then connects the books, then fills in what varies. The order
// matters: `_rebuild` uses `_current` and `_removeCard`, so both must exist before a signal can
// reach it.
AvatarEditor::AvatarEditor(AvatarEditorActions actions, AvatarCatalogBook& catalogs, AvatarSources sources,
                           Inputs inputs, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _actions(std::move(actions)),
      _catalogs(catalogs),
      _sources(sources),
      _in(std::move(inputs)),
      _onClose(std::move(onClose)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("avatar-editor");
  const bool group = _in.groupChatId.has_value();

  // The app bar: a close button in a panel, a back arrow otherwise.
  _bar.get_style_context()->add_class("avatar-editor-bar");
  _close.set_label(_in.inPanel ? "close" : "arrow_back");
  _close.get_style_context()->add_class("plimo-icon");
  _close.set_relief(Gtk::RELIEF_NONE);
  const std::string closeLabel = t(_in.inPanel ? "Đóng" : "Quay lại");
  _close.set_tooltip_text(closeLabel);
  _close.get_accessible()->set_name(closeLabel);
  toolkit::setControlKey(_close, "avatar-editor-close");
  _close.signal_clicked().connect([this] {
    if (_onClose) _onClose();
  });
  // A group takes precedence over a bot when both ids are given; with neither, the page is about
  // the account.
  _title.set_text(t(group ? "Ảnh nhóm" : _in.botId ? "Ảnh đại diện của bot" : "Ảnh đại diện"));
  _title.get_style_context()->add_class("avatar-editor-title");
  _bar.pack_start(_close, Gtk::PACK_SHRINK);
  _bar.pack_start(_title, Gtk::PACK_SHRINK, 8);
  pack_start(_bar, Gtk::PACK_SHRINK);

  toolkit::setControlKey(_scroll, "avatar-editor");
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _column.set_margin_start(20);
  _column.set_margin_end(20);
  _column.set_margin_top(12);
  _column.set_margin_bottom(24);
  _scroll.add(_column);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  // Created here and not as a plain member because `current()` needs `_in`, `_actions` and
  // `_sources`, which the initializer list has set by now.
  _current = std::make_unique<Avatar>(_sources, Avatar::Inputs{_in.id, _in.name, current(), 128, group, true});
  _current->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_currentBox, "avatar-editor-current");
  _currentBox.set_halign(Gtk::ALIGN_CENTER);
  _currentBox.add(*_current);
  _veil.get_style_context()->add_class("avatar-veil");
  _veil.add(_ring);
  _ring.set_size_request(28, 28);
  _ring.set_halign(Gtk::ALIGN_CENTER);
  _ring.set_valign(Gtk::ALIGN_CENTER);
  // Keeps the final `show_all()` from showing the veil on an idle page. That call does not reach
  // the ring inside either, which is why `_showState` shows the ring itself.
  _veil.set_no_show_all(true);
  _currentBox.add_overlay(_veil);
  _column.pack_start(_currentBox, Gtk::PACK_SHRINK, 8);

  _name.set_text(_in.name);
  _name.set_ellipsize(Pango::ELLIPSIZE_END);
  _name.set_single_line_mode(true);
  _name.get_style_context()->add_class("avatar-editor-name");
  _column.pack_start(_name, Gtk::PACK_SHRINK, 2);
  _username.set_text("@" + _in.username);
  _username.get_style_context()->add_class("avatar-editor-username");
  _username.set_no_show_all(true);
  // Without a username the label would hold a lone "@", so it stays hidden.
  _username.set_visible(!_in.username.empty());
  _column.pack_start(_username, Gtk::PACK_SHRINK);

  _actionsBox.set_margin_top(16);
  _uploadCard = &_action("avatar-upload", "add_photo_alternate", t("Tải ảnh lên"),
                         std::string(t("Chọn ảnh rồi kéo, phóng to trong khung tròn")), false, [this] { _upload(); });
  _removeCard = &_action("avatar-remove", "delete", t(group ? "Gỡ ảnh nhóm" : "Gỡ ảnh đại diện"), std::nullopt, true,
                         [this] { _remove(); });
  // Leaves the card's visibility to `_rebuild`, which shows it only while there is an avatar to
  // remove.
  _removeCard->set_no_show_all(true);
  _column.pack_start(_actionsBox, Gtk::PACK_SHRINK);

  toolkit::setControlKey(_errorText, "avatar-error");
  _errorText.get_style_context()->add_class("avatar-editor-error");
  _errorText.set_line_wrap(true);
  _errorText.set_xalign(0);
  _errorText.set_no_show_all(true);
  _column.pack_start(_errorText, Gtk::PACK_SHRINK, 4);

  _hint.set_text(t("Chạm một ảnh để dùng ngay"));
  _hint.get_style_context()->add_class("avatar-editor-hint");
  _hint.set_xalign(0);
  _column.pack_start(_hint, Gtk::PACK_SHRINK, 8);
  _column.pack_start(_sections, Gtk::PACK_SHRINK);

  // The widget is a sigc::trackable, so slots made with `mem_fun` are disconnected when it is
  // destroyed. Without a book there is no such signal, and the avatar stays at its fallback.
  if (_sources.book) _sources.book->signalChanged().connect(sigc::mem_fun(*this, &AvatarEditor::_rebuild));
  _catalogs.changed().connect(sigc::mem_fun(*this, &AvatarEditor::_rebuildPresets));
  // Asked for after the connection above, so that a change it causes reaches `_rebuildPresets`.
  // The presets already held are shown below without waiting for it.
  if (_actions.refreshCatalog) _actions.refreshCatalog();
  show_all();
  _rebuildPresets();
  _rebuild();
}

// Coroutines and the cropper's callback hold their own copies of the pointer, so the flag outlives
// the editor and tells them that `this` is gone.
AvatarEditor::~AvatarEditor() { *_alive = false; }

// The fallback is the avatar the page was opened with, or the account's avatar when none was
// given. The book gets the id together with that fallback and has the last word.
std::string AvatarEditor::current() const {
  std::string fallback = _in.avatar ? *_in.avatar : _actions.accountAvatar ? _actions.accountAvatar() : "";
  return _sources.book ? _sources.book->of(_in.id, fallback) : fallback;
}

// Makes one action card, adds it to `_actionsBox` and returns a reference to it. `_owned` keeps
// the button alive for the editor's lifetime, while the rows and labels inside are managed by
// their containers.
Gtk::Widget& AvatarEditor::_action(const char* key, const char* icon, const std::string& title,
                                   std::optional<std::string> subtitle, bool danger, std::function<void()> onTap) {
  auto button = std::make_unique<Gtk::Button>();
  toolkit::setControlKey(*button, key);
  button->get_style_context()->add_class("avatar-action");
  if (danger) button->get_style_context()->add_class("danger");
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_accessible()->set_name(title);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  auto* glyph = Gtk::manage(new Gtk::Label(icon));
  glyph->get_style_context()->add_class("plimo-icon");
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* titleLabel = Gtk::manage(new Gtk::Label(title));
  titleLabel->set_xalign(0);
  titleLabel->get_style_context()->add_class("avatar-action-title");
  texts->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  if (subtitle) {
    auto* sub = Gtk::manage(new Gtk::Label(*subtitle));
    sub->set_xalign(0);
    sub->set_line_wrap(true);
    sub->get_style_context()->add_class("avatar-action-subtitle");
    texts->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  // Shown now: a card hidden with no-show-all would otherwise keep its contents hidden.
  button->show_all();
  // The flag is read at the moment of the tap, so cards stay in place but do nothing while a
  // change is running.
  button->signal_clicked().connect([this, onTap = std::move(onTap)] {
    if (!_busy) onTap();
  });
  _actionsBox.pack_start(*button, Gtk::PACK_SHRINK, 4);
  // Moving the unique_ptr into `_owned` does not move the button, so this reference stays valid
  // even when the vector grows.
  Gtk::Widget& made = *button;
  _owned.push_back(std::move(button));
  return made;
}

// Brings the large avatar, the remove card and the tile marks in line with `current()`. Since the
// marks come from there and not from the last tap, a failed choice leaves the earlier one marked.
void AvatarEditor::_rebuild() {
  const std::string now = current();
  // Starts from the inputs in use and replaces only the avatar, so id, name and size carry over.
  Avatar::Inputs in = _current->inputs();
  in.avatar = now;
  _current->setInputs(in);
  _removeCard->set_visible(!now.empty());
  for (auto& [avatar, tile] : _tiles) {
    if (avatar == now) {
      tile->get_style_context()->add_class("selected");
    } else {
      tile->get_style_context()->remove_class("selected");
    }
    tile->get_accessible()->set_description(avatar == now ? t("Đang dùng") : "");
  }
  _showState();
}

// Maps `_busy` and `_error` to widgets. It has to be called after either of them changes, as
// nothing watches the fields.
void AvatarEditor::_showState() {
  _veil.set_visible(_busy);
  if (_busy) {
    _ring.show();
    _ring.start();
  } else {
    _ring.stop();
  }
  _errorText.set_text(_error.value_or(""));
  _errorText.set_visible(_error.has_value());
}

// Replaces all sections and tiles from the catalogue. It runs at construction and again whenever
// the catalogue book reports a change.
void AvatarEditor::_rebuildPresets() {
  toolkit::dropChildren(_sections);
  // The entries are plain pointers to the tiles just dropped, so they must go before `_rebuild`
  // walks the list again.
  _tiles.clear();
  const bool english = currentLanguage() == "en";
  for (const PresetSection& section : presetSections(_catalogs.catalog(), _in.groupChatId.has_value())) {
    auto* title = Gtk::manage(new Gtk::Label(t(section.title)));
    toolkit::setControlKey(*title, "preset-section-" + section.key);
    title->get_style_context()->add_class("avatar-editor-section");
    title->set_xalign(0);
    _sections.pack_start(*title, Gtk::PACK_SHRINK, 8);
    auto* grid = Gtk::manage(new Gtk::FlowBox());
    toolkit::setControlKey(*grid, "preset-grid-" + section.key);
    // Equal minimum and maximum fix the row at five tiles: a section of 12 presets fills rows of
    // 5, 5 and 2.
    grid->set_min_children_per_line(5);
    grid->set_max_children_per_line(5);
    grid->set_row_spacing(12);
    grid->set_column_spacing(12);
    grid->set_homogeneous(true);
    grid->set_selection_mode(Gtk::SELECTION_NONE);
    for (const AvatarPreset& preset : section.presets) {
      auto* tile = Gtk::manage(new Gtk::Button());
      toolkit::setControlKey(*tile, "preset-" + preset.id);
      tile->get_style_context()->add_class("preset-tile");
      tile->set_relief(Gtk::RELIEF_NONE);
      const std::string label = english ? preset.en : preset.vi;
      tile->set_tooltip_text(label);
      tile->get_accessible()->set_name(label);
      tile->set_halign(Gtk::ALIGN_CENTER);
      auto* picture =
          Gtk::manage(new Avatar(_sources, Avatar::Inputs{0, preset.vi, "p-" + preset.id, 64, false, false, true}));
      tile->add(*picture);
      // The handler keeps its own copy, because the loop's reference ends long before a tap comes.
      AvatarPreset chosen = preset;
      tile->signal_clicked().connect([this, chosen] {
        if (!_busy) _preset(chosen);
      });
      grid->add(*tile);
      // The key has the same form as a preset avatar's value, so `_rebuild` can compare them
      // directly: a preset with id "cat" is marked when the current avatar is "p-cat".
      _tiles.emplace_back("p-" + preset.id, tile);
    }
    _sections.pack_start(*grid, Gtk::PACK_SHRINK);
  }
  // The constructor's `show_all()` does not cover widgets added later. The `_rebuild` after it
  // puts the selected mark on the new tiles.
  _sections.show_all();
  _rebuild();
}

void AvatarEditor::_preset(const AvatarPreset& preset) {
  const std::string changed = t(_in.groupChatId ? "Đã đổi ảnh nhóm." : "Đã đổi ảnh đại diện.");
  // Copied into the action, because a catalogue change may drop the tile, and the preset its
  // handler holds, before the action is finished.
  std::string id = preset.id;
  _run([this, id] { return _actions.choosePreset(id, _in.botId, _in.groupChatId); }, changed);
}

void AvatarEditor::_remove() {
  const bool group = _in.groupChatId.has_value();
  async::Deferred<bool> asked = confirmInApp(
      *this, t(group ? "Gỡ ảnh nhóm?" : "Gỡ ảnh đại diện?"),
      t(group ? "Mọi nơi sẽ hiện lại biểu tượng nhóm." : "Mọi nơi sẽ hiện lại chữ cái đầu của tên."), t("Gỡ ảnh"),
      ConfirmOptions{.danger = true});
  std::shared_ptr<bool> alive = _alive;
  // The coroutine lambda captures nothing on purpose. Its closure is gone once `_remove` returns,
  // while the question is still open; parameters are copied into the coroutine frame and survive
  // the wait.
  auto after = [](AvatarEditor* self, async::Deferred<bool> asked, std::shared_ptr<bool> alive) -> async::Task<void> {
    const bool confirmed = co_await asked.wait();
    // The answer may come after the page was closed, so the flag is checked before `self` is used.
    if (!confirmed || !*alive) co_return;
    const bool group = self->_in.groupChatId.has_value();
    self->_run([self] { return self->_actions.remove(self->_in.botId, self->_in.groupChatId); },
               t(group ? "Đã gỡ ảnh nhóm." : "Đã gỡ ảnh đại diện."));
  };
  async::spawn(after(this, asked, alive), "avatars");
}

void AvatarEditor::_upload() {
  auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
  Glib::RefPtr<Gtk::FileChooserNative> chooser =
      Gtk::FileChooserNative::create(t("Tải ảnh lên"), Gtk::FILE_CHOOSER_ACTION_OPEN);
  if (top) chooser->set_transient_for(*top);
  Glib::RefPtr<Gtk::FileFilter> images = Gtk::FileFilter::create();
  images->set_name(t("Ảnh"));
  images->add_mime_type("image/*");
  chooser->add_filter(images);
  chooser->set_select_multiple(false);
  if (chooser->run() != Gtk::RESPONSE_ACCEPT || !*_alive) return;
  const std::string path = chooser->get_filename();
  // The name is empty when the chosen item has no local path; nothing is read then.
  if (path.empty()) return;
  std::error_code ec;
  const auto length = std::filesystem::file_size(path, ec);
  // Checked before the file is opened, so an oversized picture is never loaded into memory. If the
  // size cannot be read it counts as 0, and opening the file below settles the matter.
  if (std::optional<std::string> tooBig = sizeMessage(ec ? 0 : int64_t(length))) {
    _error = *tooBig;
    _showState();
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without end of file, and the pick is
  // dropped without a message.
  if (!in.good() && !in.eof()) return;
  openCropper(std::move(bytes));
}

void AvatarEditor::openCropper(std::string bytes) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (!navigator) return;
  std::shared_ptr<bool> alive = _alive;
  // The page is popped for a crop and for a cancel alike, through the captured navigator and not
  // through the editor. Only after that does the flag decide whether `this` may still start the
  // upload.
  auto page = std::make_unique<AvatarCropper>(std::move(bytes), [this, navigator, alive](std::optional<AvatarCrop> crop) {
    navigator->pop();
    if (!crop || !*alive) return;
    std::string png = std::move(crop->bytes);
    _run([this, png] { return _actions.upload(png, _in.botId, _in.groupChatId); },
         t(_in.groupChatId ? "Đã đổi ảnh nhóm." : "Đã đổi ảnh đại diện."));
  });
  navigator->push(std::make_unique<toolkit::PageRoute>(std::move(page)));
}

// Starts a change: raises the veil, clears the previous error and hands over to `_drive`, which
// ends the busy state.
void AvatarEditor::_run(std::function<async::Task<void>()> action, std::string doneText) {
  _busy = true;
  _error.reset();
  _showState();
  // Detached: closing the editor does not stop the change, it only stops showing its outcome.
  async::spawn(_drive(std::move(action), std::move(doneText), _alive), "avatars");
}

// Awaits the action and turns its outcome into a toast, an error text or a log line. `action`
// lives in this coroutine's frame, so what its lambda captured stays valid until the change has
// finished. After a co_await the editor may be gone, hence the repeated checks of `alive`.
async::Task<void> AvatarEditor::_drive(std::function<async::Task<void>()> action, std::string doneText,
                                       std::shared_ptr<bool> alive) {
  // Both are copied before the first co_await, so the group can still be refreshed when the editor
  // has closed in the meantime.
  const std::optional<int64_t> groupChatId = _in.groupChatId;
  std::function<async::Task<void>(int64_t)> refreshGroup = _actions.refreshGroup;
  // C++ does not allow co_await inside a catch handler, so the flag carries the case out to the
  // refresh below.
  bool notOwner = false;
  try {
    co_await action();
    if (*alive) toast(*this, doneText);
  } catch (const ApiException& e) {
    if (e.code == "not_owner") {
      notOwner = true;
      if (*alive) toast(*this, t("Chỉ chủ nhóm đổi được ảnh nhóm."), std::nullopt, true);
    } else if (*alive) {
      // The text stays under the cards until the next `_run` clears it or another message replaces
      // it.
      _error = e.error;
    }
  } catch (const std::exception& e) {
    // Failures of other kinds are only logged; on the page the veil lifts and no text appears.
    logLine("avatars", std::string("an avatar change failed: ") + e.what());
  }
  if (notOwner && groupChatId && refreshGroup) {
    // Its failure is ignored: the refresh only teaches the screens the user's real role.
    try {
      co_await refreshGroup(*groupChatId);
    } catch (const std::exception&) {
    }
  }
  // Reached after success and after the failures caught above. The cards and tiles accept taps
  // again only now, so after "not_owner" they also wait for the group refresh.
  if (*alive) {
    _busy = false;
    _showState();
  }
}

}  // namespace plimo
