/*
 * Builds the views of the home screen's slots and ties them to the HomeSlots they are given. User
 * actions go out through the slots' callbacks or open a dialog, while news comes in by two roads:
 * the state's change watches rerun a section's `_follow`, and the slots' signals reach a view
 * through connections tracked to it. `_follow` rereads the state in full, so it serves both for
 * the first fill at construction and for a later wake, without being told what changed. The slots
 * are held by reference and must outlive the views. Where a factory's callback needs the view
 * itself, it keeps a plain pointer, because the owning one is returned.
 */
#include "app/screens/home/home_sections.h"

#include <atk/atk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/adaptors/track_obj.h>

#include <exception>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/async/change_watch.h"
#include "app/controls/brand_mark.h"
#include "app/controls/theme_css.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/calls/calls_tab.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/folders/chat_picker.h"
#include "app/screens/folders/folder_editor.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/screens/groups/group_preview_dialog.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/home/chat_list_section.h"
#include "app/screens/home/folder_rail.h"
#include "app/screens/home/home_frame_styles.h"
#include "app/screens/home/section_frame.h"
#include "app/screens/home/update_bar.h"
#include "app/screens/people/new_message_screen.h"
#include "app/state/app_environment.h"
#include "app/state/folders/folders_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/update/update_state.h"
#include "app/state/prefs/prefs_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"

namespace plimo {
namespace {

// Both sizes are in pixels. The mark is centred in the plate, so (152 - 86) / 2 = 33 remain on
// each side of it.
constexpr double kMarkCircle = 152;
constexpr double kMarkSize = 86;

// The palette's page colour under a view's children (a box draws no background of its own).
void paintInk(const Cairo::RefPtr<Cairo::Context>& cr) {
  setSourceColour(cr, PlimoPalette::current().ink);
  cr->paint();
}

class InkBox : public Gtk::Box {
 public:
  explicit InkBox(Gtk::Orientation orientation, int spacing = 0) : Gtk::Box(orientation, spacing) {
    // Any box of this kind can then use the style classes of the home frame, whichever view is
    // built first.
    installHomeFrameStyles();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The ink goes first and the base class then draws the children over it; the other way round
    // the fill would cover them.
    paintInk(cr);
    return Gtk::Box::on_draw(cr);
  }
};

Gtk::Label* iconLabel(const char* name) {
  auto* icon = Gtk::manage(new Gtk::Label(name));
  icon->get_style_context()->add_class("plimo-icon");
  return icon;
}

// A chat section: its app bar, its chat list, and the update bar at the bottom while a newer build is
// offered.
class ChatsSection : public InkBox {
 public:
  // The members are built in the order of their declaration, not of this list. `_slots` is
  // declared first because the update bar's callback reads it through `this`.
  ChatsSection(HomeSlots& slots, HomeTab tab)
      : InkBox(Gtk::ORIENTATION_VERTICAL),
        _slots(slots),
        _bar(slots.state, *slots.accountMenu(), homeTabTitle(tab)),
        _list(makeChatList(slots, tab)),
        _update(
            slots.guard, slots.state.environment().clock(), [this] { return _slots.state.updates().applyUpdate(); },
            updateBarInputs(slots.state)) {
    toolkit::setControlKey(*this, "home-section-" + std::string(homeTabName(tab)));
    if (tab == HomeTab::people) _addNewMessage();
    if (tab == HomeTab::bot) _addFindBot();
    pack_start(_bar, Gtk::PACK_SHRINK);
    pack_start(*_list, Gtk::PACK_EXPAND_WIDGET);
    pack_end(_update, Gtk::PACK_SHRINK);
    // A show_all from a parent would otherwise reveal the bar with no update on offer. With this
    // flag its visibility is left to `_follow`.
    _update.set_no_show_all(true);
    // Runs once by hand, since the watches below tell only of later changes. The actions are added
    // above, so the new-message button already exists when its visibility is set here.
    _follow();
    // The core (the account's features) and the update check; ends with the section.
    _stateChanged.watch(slots.state.coreChanges(), [this] { _follow(); });
    _stateChanged.watch(slots.state.updates().changes(), [this] { _follow(); });
  }

 private:
  // Runs from the state's notification: nothing may unwind through it.
  void _follow() {
    try {
      // The inputs are refreshed before the bar is shown, so it does not appear with those of an
      // earlier state.
      _update.setInputs(updateBarInputs(_slots.state));
      _update.set_visible(_slots.state.updates().updateAvailable());
      // Only the people section creates this button; in the bot section the pointer stays null and
      // the step is skipped.
      if (_newMessage != nullptr) {
        const Account* user = _slots.state.user();
        // With no user there are no features to read, and the button is hidden.
        _newMessage->set_visible(user != nullptr && user->features.peopleChat);
      }
    } catch (const std::exception& e) {
      logError("home", e);
    }
  }

  // An icon action of the bar (an edit icon in `colour`); like every action of the bar, it does
  // nothing while one of the home screen's menus is open.
  Gtk::Button* _addAction(const char* colour, const std::string& text, const char* key, std::function<void()> action) {
    auto* button = Gtk::manage(new Gtk::Button());
    Gtk::Label* icon = iconLabel("edit");
    icon->get_style_context()->add_class(colour);
    button->add(*icon);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_tooltip_text(text);
    // The button holds only an icon, whose label text is the icon's name, so assistive tools are
    // given the readable text instead.
    button->get_accessible()->set_name(text);
    toolkit::setControlKey(*button, key);
    button->signal_clicked().connect(_slots.guard.unlessOpen(std::move(action)));
    _bar.addAction(*button);
    return button;
  }

  // The people section's new-message action, shown while the account has people chat.
  void _addNewMessage() {
    installGroupStyles();
    _newMessage = _addAction("group-accent", std::string(tr("Tin nhắn mới")), "new-message", [this] {
      async::spawn(openNewMessage(*this, _slots.state, _slots.avatars), "home");
    });
    // Set after `_addAction`, because the bar calls show_all on each action it takes. With the
    // flag already set that call would do nothing and leave the icon inside the button hidden.
    // From here on `_follow` alone shows or hides the button.
    _newMessage->set_no_show_all(true);
  }

  // The bots section's action: the focus goes into its search field, to find a bot.
  void _addFindBot() {
    _addAction("dim-label", std::string(tr("Tìm bot")), "new-bot-chat", [this] { _slots.botSearch.focus(); });
  }

  HomeSlots& _slots;
  SectionAppBar _bar;
  // Owned here and not managed by GTK: the section's own destruction deletes the list.
  std::unique_ptr<Gtk::Widget> _list;
  UpdateBar _update;
  Gtk::Button* _newMessage = nullptr;
  // Declared last, so it is destroyed first: its callbacks use the widgets above and must end
  // before them.
  async::ChangeWatch _stateChanged;
};

// The round plate of the empty pane with the brand mark in its middle.
class MarkPlate : public Gtk::DrawingArea {
 public:
  MarkPlate() { set_size_request(static_cast<int>(kMarkCircle), static_cast<int>(kMarkCircle)); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double r = kMarkCircle / 2;
    // The centre comes from the allocated size, which may be larger than the requested 152, so the
    // plate stays round and in the middle of whatever room it gets.
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    setSourceColour(cr, PlimoPalette::current().panel);
    cr->arc(cx, cy, r, 0, 2 * G_PI);
    cr->fill();
    cr->save();
    // Moves the origin to the mark's top left corner, 43 left of and above the centre. The save
    // and restore around it keep the shift from reaching later drawing.
    cr->translate(cx - kMarkSize / 2, cy - kMarkSize / 2);
    paintBrandMark(cr, kMarkSize);
    cr->restore();
    return true;
  }
};

}  // namespace

std::unique_ptr<Gtk::Widget> makeChatsSection(HomeSlots& slots, HomeTab tab) {
  return std::make_unique<ChatsSection>(slots, tab);
}

std::unique_ptr<Gtk::Widget> makeChatList(HomeSlots& slots, HomeTab tab) {
  auto list = std::make_unique<ChatListSection>(slots.state, slots.avatars, slots.beat, tab, &slots.guard,
                                                tab == HomeTab::bot ? &slots.botSearch : &slots.peopleSearch);
  // The callbacks below capture this pointer. The unique_ptr is handed to the caller at the end,
  // but the object it points to does not move.
  ChatListSection* section = list.get();
  // Tracked: the connections end with the section.
  section->signal_open_chat().connect([&slots](int64_t chatId) { slots.open(chatId); });
  section->signal_preview_group().connect([&slots, section](const GroupPreview& group) {
    // The preview may stay open longer than the section lives. The weak token lets the coroutine
    // notice that after its wait without keeping the section alive.
    std::weak_ptr<bool> alive = section->aliveToken();
    // The lambda captures nothing and takes all it needs as parameters, because parameters are
    // kept in the coroutine's frame while the closure itself is gone once this statement ends.
    // `group` and `alive` are taken by value for the same reason: the signal's argument is only a
    // reference. After the wait the chat opens only if the preview gave one and the section still
    // exists.
    async::spawn(
        [](ChatListSection& context, HomeSlots& slots, GroupPreview group,
           std::weak_ptr<bool> alive) -> async::Task<void> {
          std::optional<BotInfo> chat = co_await previewGroup(context, slots.state, slots.avatars, group, "");
          if (chat && !alive.expired()) slots.open(chat->id);
        }(*section, slots, group, alive),
        "home");
  });
  section->signal_new_folder().connect([&slots, section](int64_t chatId) {
    openFolderEditor(*section, slots.state, {.preselect = {chatId}, .avatars = slots.avatars});
  });
  section->signal_edit_folder().connect([&slots, section](int64_t id) {
    // The signal carries only an id, so the folder is looked up at the moment of the click. If the
    // state no longer has it, nothing opens.
    if (const ChatFolder* folder = slots.state.folderState().folderById(id)) {
      openFolderEditor(*section, slots.state, {.folder = *folder, .avatars = slots.avatars});
    }
  });
  section->signal_delete_folder().connect([&slots, section](int64_t id) {
    if (const ChatFolder* folder = slots.state.folderState().folderById(id)) {
      async::spawn(confirmDeleteFolder(*section, slots.state, *folder), "folders");
    }
  });
  section->signal_manage_folders().connect([&slots] { slots.manageFolders(); });
  section->setChatPicker([&slots, section](std::vector<int64_t> current) {
    return pickChats(*section, slots.state, std::move(current), slots.avatars);
  });
  // Copies the layout and the selected chat from the slots into the list. Both are read again on
  // each run, as `paneChanged` does not say which of them changed.
  auto follow = [section, &slots] {
    section->setWide(slots.wide());
    section->setSelected(slots.selectedChat());
  };
  follow();
  // The signal belongs to the slots, which outlive the list. Tracking the section drops the
  // connection when it is destroyed; a bare lambda would be called later with a dangling pointer.
  // The re-tap connection below is tracked for the same reason.
  slots.paneChanged.connect(sigc::track_obj(follow, *section));
  slots.retapped.connect(sigc::track_obj(
      [section, tab](HomeTab tapped) {
        // The signal reaches the lists of both chat sections, so each answers only for its own
        // tab: a re-tap of people leaves the bot list where it is.
        if (tapped == tab) section->toTopOrNext();
      },
      *section));
  return list;
}

std::unique_ptr<Gtk::Widget> makeFolderRail(HomeSlots& slots) {
  auto rail = std::make_unique<FolderRail>(slots.state, &slots.guard);
  rail->signal_settings().connect([&slots] { slots.state.prefsState().requestSettings(); });
  rail->signal_select_tab().connect([&slots](HomeTab tab) { slots.selectTab(tab); });
  rail->signal_manage().connect([&slots] { slots.manageFolders(); });
  // Plays the part `section` has in makeChatList: a plain pointer for the callbacks, valid after
  // the unique_ptr is returned. It gives the folder dialogs the widget they are opened from.
  FolderRail* context = rail.get();
  rail->signal_edit_folder().connect([&slots, context](int64_t id) {
    if (const ChatFolder* folder = slots.state.folderState().folderById(id)) {
      openFolderEditor(*context, slots.state, {.folder = *folder, .avatars = slots.avatars});
    }
  });
  rail->signal_delete_folder().connect([&slots, context](int64_t id) {
    if (const ChatFolder* folder = slots.state.folderState().folderById(id)) {
      async::spawn(confirmDeleteFolder(*context, slots.state, *folder), "folders");
    }
  });
  return rail;
}

std::unique_ptr<Gtk::Widget> makeChatView(AppState& state, int64_t chatId, bool embedded,
                                          std::function<void()> onClose, AvatarSources avatars,
                                          std::function<void(int64_t)> onOpenChat) {
  // The pane's close callback is the gone-chat hand-back; a page closes by its own Back.
  return std::make_unique<chat::ChatScreen>(state, chatId,
                                            chat::ChatScreen::Options{.embedded = embedded,
                                                                      .onGone = std::move(onClose),
                                                                      .onOpenChat = std::move(onOpenChat),
                                                                      .avatars = std::move(avatars)});
}

std::unique_ptr<Gtk::Widget> makePanelPage(const std::string& key, const std::string& title) {
  auto page = std::make_unique<InkBox>(Gtk::ORIENTATION_VERTICAL);
  toolkit::setControlKey(*page, key);
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bar->get_style_context()->add_class("chat-page-bar");
  auto* back = Gtk::manage(new Gtk::Button());
  toolkit::setControlKey(*back, "panel-back");
  back->set_relief(Gtk::RELIEF_NONE);
  back->add(*iconLabel("arrow_back"));
  back->get_accessible()->set_name(std::string(tr("Quay lại")));
  Gtk::Widget* self = page.get();
  back->signal_clicked().connect([self] {
    // The navigator is looked up at the click, not now, because the page has no parent yet while
    // it is being built. Without a navigator above it the click does nothing.
    if (toolkit::Navigator* navigator = toolkit::Navigator::of(*self)) navigator->maybePop();
  });
  auto* label = Gtk::manage(new Gtk::Label(title));
  label->get_style_context()->add_class("chat-page-title");
  label->set_xalign(0);
  bar->pack_start(*back, Gtk::PACK_SHRINK);
  bar->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*bar, Gtk::PACK_SHRINK);
  page->set_hexpand(true);
  page->set_vexpand(true);
  return page;
}

// ---- CallsSection --------------------------------------------------------------------------------

CallsSection::CallsSection(HomeSlots& slots)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _slots(slots), _state(slots.state) {
  installHomeFrameStyles();
  toolkit::setControlKey(*this, "home-section-calls");
  // Must exist before `_follow` runs, since the calls tab created there puts its actions into this
  // bar through the `header` callback.
  _bar = Gtk::manage(new SectionAppBar(slots.state, *slots.accountMenu(), std::string(tr("Cuộc gọi"))));
  pack_start(*_bar, Gtk::PACK_SHRINK);
  _follow();
  _listening.watch(_state.coreChanges(), [this] {
    // Counts each notification, even one that leaves the view as it is. The first `_follow` above
    // is not counted.
    ++_wakes;
    _follow();
  });
}

// Defined here because the header only forward-declares CallsTab, and destroying a unique_ptr
// needs the complete type.
CallsSection::~CallsSection() = default;

// Keeps exactly one of `_tab` and `_soon` alive, according to the account's calls feature. It may
// run any number of times: a view is built only when the feature has switched. Having no user
// counts as having no calls.
void CallsSection::_follow() {
  const Account* user = _state.user();
  _on = user != nullptr && user->features.calls;
  if (_on) {
    // The outgoing view is destroyed before the other is packed, so the two never share the box.
    // The other branch does the same with `_tab`.
    _soon.reset();
    // An unrelated change of the core ends here, and the tab on screen is kept rather than
    // rebuilt.
    if (_tab) return;
    _tab = std::make_unique<calls_view::CallsTab>(
        _state, calls_view::CallsTab::Inputs{
                    .avatars = _slots.avatars,
                    .guard = &_slots.guard,
                    .header =
                        [this](Gtk::Widget& newCall, Gtk::Widget& menu) {
                          _bar->addAction(newCall);
                          _bar->addAction(menu);
                        },
                    .openChat = [this](const BotInfo& profile) { _slots.open(profile.id); },
                    .showDetails =
                        [this](const BotInfo& profile) {
                          // An unset callback answers false, just as the narrow layout does, and
                          // the section then shows the card itself.
                          return _slots.showCallPeer ? _slots.showCallPeer(profile) : false;
                        },
                    .detailsId = [this] { return _slots.callPeer ? _slots.callPeer() : std::nullopt; }});
    pack_start(*_tab, Gtk::PACK_EXPAND_WIDGET);
    // The section may already be on screen when the feature switches on, and packing a widget does
    // not show it.
    _tab->show();
    // The row of the person the right pane shows is marked; the layout or the pane may change it.
    _slots.paneChanged.connect(sigc::track_obj(
        [this] {
          if (_tab) _tab->detailsChanged();
        },
        *_tab));
  } else {
    _tab.reset();
    if (_soon) return;
    // Chats picked here are opened by a request to the state's sections, whereas the calls tab
    // uses `slots.open` directly.
    _soon = std::make_unique<CallsSoon>(
        _state, [this](const BotInfo& profile) { _state.sections().requestOpen(profile.id); }, _slots.avatars);
    pack_start(*_soon, Gtk::PACK_EXPAND_WIDGET);
    _soon->show();
  }
}

// ---- EmptyPane -----------------------------------------------------------------------------------

EmptyPane::EmptyPane(std::function<void()> findBot, bool besideCalls)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _findBot(std::move(findBot)) {
  installHomeFrameStyles();
  toolkit::setControlKey(*this, "empty-pane");
  set_hexpand(true);
  set_vexpand(true);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  // Lets the column claim the pane's full height, in which the centre alignment then places it.
  column->set_vexpand(true);
  auto* plate = Gtk::manage(new MarkPlate());
  plate->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*plate, Gtk::PACK_SHRINK);
  // Beside the Calls section the pane speaks of calls: its list holds people, not chats.
  auto* title = Gtk::manage(new Gtk::Label(
      std::string(besideCalls ? tr("Chọn một cuộc gọi") : tr("Chọn một cuộc trò chuyện"))));
  toolkit::setControlKey(*title, "empty-pane-title");
  title->get_style_context()->add_class("empty-pane-title");
  title->set_margin_top(26);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  auto* help = Gtk::manage(new Gtk::Label(
      std::string(besideCalls ? tr("chọn một người trong danh sách để xem các cuộc gọi và gọi lại")
                              : tr("hoặc gõ tên bot vào ô tìm kiếm để bắt đầu"))));
  toolkit::setControlKey(*help, "empty-pane-help");
  help->get_style_context()->add_class("empty-pane-help");
  help->set_margin_top(8);
  help->set_justify(Gtk::JUSTIFY_CENTER);
  help->set_line_wrap(true);
  column->pack_start(*help, Gtk::PACK_SHRINK);
  auto* button = Gtk::manage(new Gtk::Button());
  toolkit::setControlKey(*button, "find-bot");
  button->get_style_context()->add_class("find-bot");
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_margin_top(24);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->pack_start(*iconLabel("search"), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new Gtk::Label(std::string(tr("Tìm bot")))), Gtk::PACK_SHRINK);
  button->add(*row);
  button->signal_clicked().connect([this] {
    try {
      // An empty callback makes the button do nothing. An exception from it is logged here so that
      // it does not leave the signal handler.
      if (_findBot) _findBot();
    } catch (const std::exception& e) {
      logError("home", e);
    }
  });
  column->pack_start(*button, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
}

bool EmptyPane::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // This class and CallsSection derive from Gtk::Box directly, not from InkBox, so each paints the
  // page colour itself before its children are drawn.
  paintInk(cr);
  return Gtk::Box::on_draw(cr);
}

bool CallsSection::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintInk(cr);
  return Gtk::Box::on_draw(cr);
}

}  // namespace plimo
