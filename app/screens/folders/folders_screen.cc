#include "app/screens/folders/folders_screen.h"

#include <gtkmm/eventbox.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/controls/folder_icon.h"
#include "app/controls/home_list_style.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/screens/folders/folder_editor.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// Only the look of the create button at the limit; the button stays sensitive, and its click
// handler does the refusing.
constexpr double kCreateDimmed = 0.45;

// The create button: the brand gradient behind a centred icon and label.
class CreateFace : public Gtk::Box {
 public:
  CreateFace() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
    set_app_paintable(true);
    set_size_request(-1, 48);
    auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    // Only the inner box is centred; the outer one fills the button, so the gradient spans the
    // full width.
    inner->set_halign(Gtk::ALIGN_CENTER);
    inner->pack_start(*folderGlyph("create_new_folder", "folder-create"), Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label(std::string(tr("Tạo thư mục"))));
    text->get_style_context()->add_class("folder-create");
    inner->pack_start(*text, Gtk::PACK_SHRINK);
    pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double r = 14;
    addRoundedRect(cr, 0, 0, w, h, r);
    const LinearGradient gradient = palette::brandGradient();
    // Any direction other than topLeftToBottomRight is drawn from left to right. On a 300 by 48
    // face the gradient line ends at (300, 48) for the diagonal and at (300, 0) otherwise.
    const bool diagonal = gradient.direction == GradientDirection::topLeftToBottomRight;
    auto pattern = Cairo::LinearGradient::create(0, 0, w, diagonal ? h : 0);
    const Rgba from = toRgba(gradient.from);
    const Rgba to = toRgba(gradient.to);
    pattern->add_color_stop_rgba(0, from.red, from.green, from.blue, from.alpha);
    pattern->add_color_stop_rgba(1, to.red, to.green, to.blue, to.alpha);
    cr->set_source(pattern);
    cr->fill();
    // The icon and label are drawn last, over the gradient.
    return Gtk::Box::on_draw(cr);
  }
};

}  // namespace

// `to` is the index the folder has in the result, because it is applied after the removal. Moving
// index 0 to 2 in 10, 20, 30, 40 leaves 20, 30, 40 and then gives 20, 30, 10, 40. A `to` past the
// end puts the folder last; a `from` past the end returns the list as it came.
std::vector<int64_t> movedFolders(std::vector<int64_t> ids, size_t from, size_t to) {
  if (from >= ids.size()) return ids;
  const int64_t moving = ids[from];
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(from));
  ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(std::min(to, ids.size())), moving);
  return ids;
}

FoldersScreen::FoldersScreen(AppState& state, bool asPanel, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _avatars(avatars),
      _guard(state.environment().clock()) {
  installFolderStyles();
  // The row menus look like the home screen's menus.
  useHomeListStyle();
  toolkit::setControlKey(*this, "folders-screen");
  get_accessible()->set_name(std::string(tr("Thư mục chat")));

  // The bar: a close button at the end for a panel, else the back arrow first.
  _barButton.add(*folderGlyph(asPanel ? "close" : "arrow_back"));
  _barButton.set_relief(Gtk::RELIEF_NONE);
  const std::string barName(asPanel ? tr("Đóng") : tr("Quay lại"));
  _barButton.set_tooltip_text(barName);
  _barButton.get_accessible()->set_name(barName);
  toolkit::setControlKey(_barButton, asPanel ? "folders-close" : "folders-back");
  _barButton.signal_clicked().connect(_guard.unlessOpen([this] {
    toolkit::Route* route = toolkit::Route::of(*this);
    // The route is looked up at each click, since the screen is not yet placed in one while it is
    // being constructed. The pop is asked of the navigator rather than of this route, so isCurrent
    // keeps a click from popping another route lying on top.
    if (route != nullptr && route->isCurrent() && route->navigator() != nullptr) route->navigator()->maybePop();
  }));
  _title.set_text(std::string(tr("Thư mục chat")));
  _title.set_xalign(0);
  _title.get_style_context()->add_class("folder-bar-title");
  _bar.set_margin_top(8);
  _bar.set_margin_bottom(8);
  _bar.set_margin_start(asPanel ? 16 : 6);
  _bar.set_margin_end(8);
  if (!asPanel) _bar.pack_start(_barButton, Gtk::PACK_SHRINK);
  _bar.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  if (asPanel) _bar.pack_end(_barButton, Gtk::PACK_SHRINK);
  pack_start(_bar, Gtk::PACK_SHRINK);

  _create.add(*Gtk::manage(new CreateFace()));
  _create.get_style_context()->add_class("folder-flat");
  _create.get_accessible()->set_name(std::string(tr("Tạo thư mục")));
  toolkit::setControlKey(_create, "folders-create");
  _create.signal_clicked().connect(_guard.unlessOpen([this] {
    // Reads the state at the moment of the click instead of relying on what the last rebuild
    // showed.
    if (_state.folderState().folders().size() >= kMostFolders) return;
    openFolderEditor(*this, _state, FolderEditScreen::Inputs{.avatars = _avatars});
  }));
  _create.set_margin_top(8);
  _list.pack_start(_create, Gtk::PACK_SHRINK);
  _list.pack_start(*Gtk::manage(new FolderSectionLabel(std::string(tr("Thư mục của tôi")))), Gtk::PACK_SHRINK);
  _list.pack_start(_block, Gtk::PACK_SHRINK);
  _note.set_xalign(0);
  _note.set_line_wrap(true);
  _note.set_margin_top(12);
  _note.set_margin_start(4);
  _note.get_style_context()->add_class("folder-note");
  toolkit::setControlKey(_note, "folders-note");
  _list.pack_start(_note, Gtk::PACK_SHRINK);
  _list.set_margin_start(16);
  _list.set_margin_end(16);
  _list.set_margin_bottom(24);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_list);
  // Escape and a pop of the panel close an open row menu first; a press outside one only closes it.
  pack_start(*_guard.keepsRoute(*_guard.escapeCloses(*_guard.covers(_scroll))), Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // Both sources lead to the same check, and _changed drops the signals that left the folder list
  // as it was.
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.folderState().changes(), [this] { _changed(); });
  // The first fill. It comes after show_all, so _rebuild has to show the block's new widgets
  // itself.
  _rebuild();
}

// Watching stops first, so that no change signal can start a rebuild while the menus and rows are
// being taken down.
FoldersScreen::~FoldersScreen() {
  _stateChanged.stop();
  _guard.closeAll();
  _dropRows();
}

// Ends the helpers and menu controllers of the rows but leaves their widgets alone: those belong
// to _block, and _rebuild deletes them afterwards. The helpers are attached to these widgets and
// so must go before them.
void FoldersScreen::_dropRows() {
  // The drag helpers go first: a gesture cancelled as it goes reports to rows that must still exist,
  // and is not taken as a drop.
  _tearing = true;
  for (auto& row : _rows) {
    row->drag.reset();
    row->hold.reset();
  }
  for (auto& row : _rows) {
    // The guard was given a reference to this controller in _rebuild and must let go of it before
    // clear() destroys the row.
    if (row->menu) _guard.forget(*row->menu);
  }
  _rows.clear();
  _tearing = false;
}

// Gives the folder's card, or null for an id without a row; the card of all chats has none. The
// pointer holds only until the next rebuild.
Gtk::Widget* FoldersScreen::rowOf(int64_t folderId) {
  for (auto& row : _rows) {
    if (row->id == folderId) return row->widget;
  }
  return nullptr;
}

Gtk::Widget* FoldersScreen::handleOf(int64_t folderId) {
  for (auto& row : _rows) {
    if (row->id == folderId) return row->handle;
  }
  return nullptr;
}

// Starts the write of a new order and moves nothing on screen; the cards change places once the
// state reports the new list. Until then, or if the order does not change in the state, _ids and
// the rows stay as they are.
void FoldersScreen::moved(size_t from, size_t to) {
  if (from == to || from >= _ids.size()) return;
  std::vector<int64_t> ids = movedFolders(_ids, from, to);
  // Catches a target beyond the end when the folder is already last: with three folders, moving 2
  // to 9 is cut back to 2 and gives the same list, so nothing is written.
  if (ids == _ids) return;
  // The lambda captures nothing and takes its data as parameters, because parameters are kept in
  // the coroutine's frame. Captures would live in this temporary lambda, which is gone when the
  // coroutine resumes after a suspension.
  _steps.add([](AppState& state, std::vector<int64_t> order) -> async::Task<void> {
    co_await state.owned(state.folderState().orderFolders(std::move(order)));
  }(_state, std::move(ids)));
}

void FoldersScreen::_changed() {
  // Without this test any unrelated change would rebuild the rows, closing an open menu and
  // cutting off a drag in progress.
  if (_state.folderState().folders() == _built) return;
  _rebuild();
}

// The order matters: close the menus, drop the helpers and controllers, delete the widgets, and
// only then replace _built and _ids. Afterwards index i means the same folder in _built, _ids and
// _rows, which the drag handlers depend on.
void FoldersScreen::_rebuild() {
  _guard.closeAll();
  _dropRows();
  // get_children returns a separate list, so deleting the widgets, which takes them out of _block,
  // does not disturb the loop.
  for (Gtk::Widget* child : _block.get_children()) delete child;
  _built = _state.folderState().folders();
  _ids.clear();
  for (const ChatFolder& folder : _built) _ids.push_back(folder.id);

  const size_t count = _built.size();
  const bool canCreate = count < kMostFolders;
  _create.set_opacity(canCreate ? 1 : kCreateDimmed);
  if (canCreate) {
    // With 18 folders k is 2. The subtraction is unsigned but cannot wrap, since this branch runs
    // only while count is below kMostFolders.
    _note.set_text(trf("Còn tạo được {k} thư mục.", {{"k", static_cast<int64_t>(kMostFolders - count)}}) + "\n\n" +
                   std::string(tr("Một chat có thể ở nhiều thư mục; xoá thư mục không xoá chat.")));
  } else {
    // The 20 is written out in the text, so it has to change together with kMostFolders.
    _note.set_text(std::string(tr("Đã đủ 20 thư mục")) + "\n\n" +
                   std::string(tr("Một chat có thể ở nhiều thư mục; xoá thư mục không xoá chat.")));
  }

  // The card of all chats: always first, never moved.
  auto* all = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  all->set_margin_start(10);
  all->set_margin_end(12);
  all->set_margin_top(12);
  all->set_margin_bottom(12);
  auto* forum = folderGlyph("forum", "folder-muted");
  // The same width and start margin as the folder icons below, so that all the titles line up.
  forum->set_size_request(32, -1);
  all->pack_start(*forum, Gtk::PACK_SHRINK);
  auto* allTexts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* allTitle = Gtk::manage(new Gtk::Label(std::string(tr("Tất cả chat"))));
  allTitle->set_xalign(0);
  allTitle->get_style_context()->add_class("folder-title");
  auto* allNote = Gtk::manage(new Gtk::Label(std::string(tr("Luôn đứng đầu"))));
  allNote->set_xalign(0);
  allNote->get_style_context()->add_class("folder-note");
  allTexts->pack_start(*allTitle, Gtk::PACK_SHRINK);
  allTexts->pack_start(*allNote, Gtk::PACK_SHRINK);
  all->pack_start(*allTexts, Gtk::PACK_EXPAND_WIDGET);
  all->pack_end(*folderGlyph("lock", "folder-muted"), Gtk::PACK_SHRINK);
  // Has the rounded top of the block, and the rounded bottom as well when there are no folders
  // under it.
  auto* allCard = Gtk::manage(new FolderCard(*all, true, count == 0));
  toolkit::setControlKey(*allCard, "folders-all");
  _block.pack_start(*allCard, Gtk::PACK_SHRINK);

  for (size_t i = 0; i < count; ++i) {
    const ChatFolder& folder = _built[i];
    auto row = std::make_unique<Row>();
    row->id = folder.id;
    const std::string idText = std::to_string(folder.id);

    auto* tap = Gtk::manage(new Gtk::Button());
    tap->get_style_context()->add_class("folder-flat");
    tap->get_accessible()->set_name(folder.title);
    toolkit::setControlKey(*tap, "folder-row-" + idText);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->set_margin_start(10);
    line->set_margin_top(10);
    line->set_margin_bottom(10);
    Gtk::Label* face = folderIcon(&folder);
    face->set_size_request(32, -1);
    line->pack_start(*face, Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label(folder.title));
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->get_style_context()->add_class("folder-title");
    auto* chats = Gtk::manage(new Gtk::Label(trf("{n} chat", {{"n", static_cast<int64_t>(folder.chats.size())}})));
    chats->set_xalign(0);
    chats->get_style_context()->add_class("folder-note");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*chats, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    tap->add(*line);
    // The handlers keep their own copy because `folder` refers into _built, which the next rebuild
    // replaces.
    const ChatFolder copy = folder;
    tap->signal_clicked().connect(_guard.unlessOpen([this, copy] { _edit(copy); }));

    // The row's menu: edit, delete.
    row->menu = std::make_unique<toolkit::MenuController>();
    toolkit::MenuController* menuController = row->menu.get();
    auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    // The lambda captures by reference, which holds because it is called only within this pass of
    // the loop. The click handler it connects lives longer and so takes the controller pointer and
    // the action by value.
    auto entry = [&](const char* key, const char* iconName, std::string text, bool danger,
                     std::function<void()> action) {
      auto* button = Gtk::manage(new Gtk::Button());
      auto* entryRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      Gtk::Label* mark = folderGlyph(iconName);
      entryRow->pack_start(*mark, Gtk::PACK_SHRINK);
      auto* label = Gtk::manage(new Gtk::Label(text));
      label->set_xalign(0);
      entryRow->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      button->add(*entryRow);
      button->get_style_context()->add_class("tile-menu-entry");
      if (danger) {
        mark->get_style_context()->add_class("danger");
        label->get_style_context()->add_class("danger");
      }
      button->get_accessible()->set_name(text);
      toolkit::setControlKey(*button, key);
      button->signal_clicked().connect([menuController, action] {
        // The menu closes before the action runs, so the editor or the delete question does not
        // open with the menu still up.
        menuController->close();
        action();
      });
      menu->pack_start(*button, Gtk::PACK_SHRINK);
    };
    entry("folders-row-edit", "edit", std::string(tr("Sửa")), false, [this, copy] { _edit(copy); });
    entry("folders-row-delete", "delete", std::string(tr("Xoá")), true, [this, copy] {
      // Context, state and folder are passed as parameters for the same reason as in moved(): they
      // must last while the question waits for its answer.
      _steps.add([](Gtk::Widget& context, AppState& state, ChatFolder folder) -> async::Task<void> {
        co_await confirmDeleteFolder(context, state, std::move(folder));
      }(*this, _state, copy));
    });
    menu->show_all();
    // The menu's content is handed over to the anchor, which also wraps the tap button; from here
    // on it is the anchor that gets packed into the row.
    toolkit::MenuAnchor* anchor = _guard.anchor(*row->menu, std::move(menu), *tap);
    tap->add_events(Gdk::BUTTON_RELEASE_MASK);
    tap->signal_button_release_event().connect(
        [this, menuController](GdkEventButton* event) {
          // Button 3 is the secondary button. Other releases return false and go on to the
          // button's own handler; since this one is connected to run before it, true ends the
          // event here.
          if (event->button != 3) return false;
          if (!_guard.menuOpen()) menuController->open();
          return true;
        },
        false);

    // A held row opens its menu at the row; the release then finds the menu open and opens nothing.
    row->hold = std::make_unique<toolkit::LongPressHelper>(
        *tap, toolkit::LongPressHelper::Handlers{.pressed = [this, menuController](double, double) {
          if (!_guard.menuOpen()) menuController->open();
        }});
    auto* holder = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    holder->pack_start(*anchor, Gtk::PACK_EXPAND_WIDGET);
    // A label has no window of its own to receive pointer events, so an event box carries the drag
    // handle.
    auto* handleBox = Gtk::manage(new Gtk::EventBox());
    handleBox->add(*folderGlyph("drag_handle", "folder-muted"));
    handleBox->set_margin_start(8);
    handleBox->set_margin_end(8);
    handleBox->set_valign(Gtk::ALIGN_CENTER);
    handleBox->get_accessible()->set_name(folder.title);
    toolkit::setControlKey(*handleBox, "folder-handle-" + idText);
    // The handle keeps its presses (its drag gesture has seen them by now): one passed on would reach
    // the panel's barrier in this window's coordinates and close the panel.
    handleBox->signal_button_press_event().connect([](GdkEventButton*) { return true; });
    holder->pack_end(*handleBox, Gtk::PACK_SHRINK);
    // `first` is false for every folder, since the card of all chats sits above them.
    auto* card = Gtk::manage(new FolderCard(*holder, false, i + 1 == count));
    row->widget = card;
    row->handle = handleBox;
    // Pressing and moving the handle drags the row at once; the drop puts it where it was let go.
    row->drag = std::make_unique<toolkit::DragHelper>(
        *handleBox, toolkit::DragPointers::Any,
        toolkit::DragHelper::Handlers{
            .start = [this, card](double, double) {
              // Returning false turns the drag down, so a row cannot be lifted while a menu is
              // open.
              if (_guard.menuOpen()) return false;
              // Each update adds its step to this sum, so it has to start from zero or the
              // previous drag would count towards this one.
              _dragged = 0;
              card->get_style_context()->add_class("folder-lifted");
              toolkit::setControlKey(*card, "folder-row-lifted");
              return true;
            },
            // The row stays in place while it is lifted: moving it would move the handle under the
            // pointer, and the gesture measures from the handle.
            .update = [this](double, double dy) { _dragged += dy; },
            .end = [this, i](toolkit::VelocityTracker::Velocity) { _dragEnd(i, _dragged); },
            .cancel = [this, i] { _dragEnd(i, 0); },
        });
    _block.pack_start(*card, Gtk::PACK_SHRINK);
    _rows.push_back(std::move(row));
  }
  _block.show_all();
}

// Ends both drops and cancelled drags. A cancel passes 0, which gives a shift of 0, so the card
// only loses its lifted look and moved() returns at once.
void FoldersScreen::_dragEnd(size_t from, double dy) {
  // Destroying a helper in the middle of a drag may report a cancel; while _tearing is set that
  // report is ignored.
  if (_tearing || from >= _rows.size()) return;
  Gtk::Widget* card = _rows[from]->widget;
  card->get_style_context()->remove_class("folder-lifted");
  toolkit::setControlKey(*card, "folder-card-" + std::to_string(_rows[from]->id));
  // The dragged card's own height serves as the size of one step. The minimum of 1 avoids dividing
  // by zero when the card has no height yet.
  const double height = std::max(1, card->get_allocated_height());
  // Half a card is enough to move one place, as lround rounds halves away from zero. With a height
  // of 56, a drag of 90 is about 1.6 cards and shifts by 2, while one of 20 shifts by 0.
  const long shift = std::lround(dy / height);
  // Worked out in signed numbers because the sum can fall below zero: row 0 dragged up by two
  // gives -2, which is held at 0, where size_t would wrap. The upper bound is the last row.
  const long to = std::clamp<long>(static_cast<long>(from) + shift, 0, static_cast<long>(_rows.size()) - 1);
  moved(from, static_cast<size_t>(to));
}

void FoldersScreen::_edit(const ChatFolder& folder) {
  openFolderEditor(*this, _state, FolderEditScreen::Inputs{.folder = folder, .avatars = _avatars});
}

void openFoldersPage(Gtk::Widget& context, AppState& state, AvatarSources avatars) {
  // showPanel tells the factory whether it is building a panel, which decides between the close
  // button and the back arrow. The state is captured by reference and must outlive the screen; the
  // avatar sources are captured by value.
  showPanel(context, [&state, avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<FoldersScreen>(state, asPanel, avatars);
  });
}

}  // namespace plimo
