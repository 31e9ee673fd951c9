/*
 * Lets the user pick the voice that reads aloud and listen to a sample of each one. State changes
 * arrive in _changed(), which rebuilds the rows only when the voice list or its failure changed,
 * and then has _refresh() bring the chosen mark and the sample's progress up to date. A pick goes
 * out to the account settings and comes back as a state change, so the screen holds no choice of
 * its own. Samples run as coroutines that share one player and one sound output; after each wait
 * they check, by _alive and _generation, that the screen still stands and that no later press has
 * replaced them.
 */
#include "app/state/account/account_prefs.h"
#include "app/screens/settings/voice_picker_screen.h"

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <cmath>
#include <utility>

#include "app/api/avatar_ids.h"
#include "app/api/media_api.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/state/app_environment.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/app_audio_output.h"
#include "app/voice/speech_plan.h"
#include "app/voice/voice_names.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/pass_through.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {

namespace {

// The row's own background tells the choice, not the theme's pressed look.
constexpr const char* kStyle =
    "#voice-picker { background-color: @plimo_ink; }"
    "#voice-picker button.voice-row, #voice-picker button.voice-row:checked, #voice-picker button.voice-sample {"
    " background-image: none; background-color: transparent; box-shadow: none; border-color: transparent;"
    " padding: 0; }";

// The new sub-path keeps cairo from drawing a line from the current point to the start of the arc.
void circle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double r) {
  cr->begin_new_sub_path();
  cr->arc(x, y, r, 0, 2 * M_PI);
}

}  // namespace

// A hash of the id, 31 times the value so far plus the next unit, reduced below 2^30 at each step
// so that the product stays far inside 64 bits. "ab" gives 97 * 31 + 98 = 3105. An empty id gives
// 0.
int64_t voiceHue(std::string_view id) {
  int64_t value = 0;
  const Glib::ustring text{std::string(id)};
  for (gunichar c : text) {
    // Counted in UTF-16 units: a character beyond the basic plane is its surrogate pair.
    if (c >= 0x10000) {
      // For U+1F50A, v is 0xF50A, which gives the units 0xD83D and 0xDD0A; each goes through the
      // hash as a step of its own.
      const gunichar v = c - 0x10000;
      value = (value * 31 + (0xD800 + (v >> 10))) % (int64_t{1} << 30);
      value = (value * 31 + (0xDC00 + (v & 0x3FF))) % (int64_t{1} << 30);
    } else {
      value = (value * 31 + c) % (int64_t{1} << 30);
    }
  }
  return value;
}

// What one voice's row shows, with pointers to the widgets that show it. The widgets belong to
// their GTK containers, not to the Row. Signal handlers keep the Row's raw address, so it is held
// by unique_ptr in _rows and does not move when that vector grows.
struct VoicePickerScreen::Row {
  std::string id;
  std::string name;
  std::string subtitle;
  Gtk::ToggleButton* button = nullptr;
  chat::RoundedBox* face = nullptr;
  Gtk::Label* subtitleLabel = nullptr;
  Gtk::Button* sample = nullptr;
  Gtk::Label* sampleIcon = nullptr;
  Gtk::Spinner* spinner = nullptr;
  Gtk::DrawingArea* ring = nullptr;
  Gtk::DrawingArea* mark = nullptr;
  bool chosen = false;
  std::optional<bool> sampling;  // none until first shown
  double progress = 0;
  // Set while the code itself moves the toggle, so that the toggled handler does not take this for
  // a press by the user.
  bool syncing = false;
};

VoicePickerScreen::VoicePickerScreen(AppState& state, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _close(std::move(close)) {
  toolkit::addScreenStyle(kStyle);
  set_name("voice-picker");
  const std::string title(tr("Giọng đọc"));
  get_accessible()->set_name(title);

  // The bar: back when there is somewhere to go back to, the title, and the cross in the dialog form.
  auto bar = std::make_unique<SettingsBar>(title, "voices", false);
  _back = &bar->button();
  // Keeps the show_all() below from revealing the button; _refresh() alone decides whether it is
  // visible.
  _back->set_no_show_all(true);
  _bar = std::move(bar);
  if (_close) {
    const std::string closeText(tr("Đóng"));
    _closeButton.set_label("close");
    _closeButton.get_style_context()->add_class("plimo-icon");
    _closeButton.set_relief(Gtk::RELIEF_NONE);
    _closeButton.set_tooltip_text(closeText);
    _closeButton.get_accessible()->set_name(closeText);
    toolkit::setControlKey(_closeButton, "voices-close");
    _closeButton.signal_clicked().connect([this] {
      // The action pops this screen: nothing of it is used afterwards.
      std::function<void()> close = _close;
      // Called through the local copy because _close may be destroyed, along with the screen,
      // while the call is still running.
      close();
    });
    _bar->pack_end(_closeButton, Gtk::PACK_SHRINK);
  }
  pack_start(*_bar, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _list.set_margin_bottom(16);
  _scroll.add(_list);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  _links.push_back(_state.signalChanged().connect(sigc::mem_fun(*this, &VoicePickerScreen::_changed)));
  VoiceState& playback = _state.playback();
  // A list that is already there is used as it is; it is fetched only when there is none or the
  // last attempt failed.
  if (!playback.voiceList() || playback.voiceListFailed()) _tasks.add(_state.owned(playback.loadVoices()));
  // Whether there is a way back is known once the screen stands on its navigator.
  signal_map().connect(sigc::mem_fun(*this, &VoicePickerScreen::_refresh));
  // Fills the screen from the state as it stands now, without waiting for the first signal.
  _changed();
}

// Expiring _alive tells a suspended _sample() not to touch the screen again. The connections are
// cut before the player is handed on, as it outlives the screen for a while and its progress would
// otherwise call _refresh() on a destroyed object.
VoicePickerScreen::~VoicePickerScreen() {
  _alive.reset();
  ++_generation;
  for (auto& link : _links) link.disconnect();
  _progress.disconnect();
  _tasks.cancelAll();
  // The sample stops and its player goes after the screen; the sound output ends either way.
  std::shared_ptr<std::function<void()>> end = std::exchange(_outputEnd, nullptr);
  std::shared_ptr<voice::SamplePlayer> player = std::move(_player);
  if (player || end) {
    // The player and the output's end are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while the lambda object is gone after this statement. The frame
    // thus keeps the player alive until dispose() is through.
    async::spawn(
        [](std::shared_ptr<voice::SamplePlayer> p, std::shared_ptr<std::function<void()>> e) -> async::Task<void> {
          try {
            if (p) co_await p->dispose();
          } catch (const std::exception& error) {
            logLine("voice picker", std::string("sample player: ") + error.what());
          }
          // Stands outside the try, so the output is ended even when disposing of the player
          // failed.
          if (e && *e) (*e)();
        }(player, end),
        "voice picker");
  }
}

// Makes the player on first use, so a screen on which nobody listens to a sample never has one.
voice::SamplePlayer& VoicePickerScreen::_samples() {
  if (!_player) {
    AppState& state = _state;
    // The engine factory captures the state and not the screen, because the player can still be at
    // work after the screen has gone.
    _player = std::make_unique<voice::SamplePlayer>(state.environment().clock(),
                                                    [&state] { return state.playback().newVoiceEngine(); });
    // Each step of the progress goes through _refresh(), which moves the ring of the row being
    // sampled.
    _progress = _player->progress().changed().connect([this](const double&) { _refresh(); });
  }
  return *_player;
}

// Runs from the state's notification: nothing may unwind through it.
void VoicePickerScreen::_changed() {
  try {
    const VoiceState& playback = _state.playback();
    // A failure counts only while there is no list. When a later load fails with a list on show,
    // the shape stays the same and the rows are kept.
    auto shape = std::make_pair(playback.voiceList(), playback.voiceListFailed() && !playback.voiceList());
    // The state signals many kinds of change. Comparing first means that a saved voice, for
    // example, only moves the mark and does not throw away every row and the focus in it.
    if (_shape != shape) {
      _shape = std::move(shape);
      _build();
    }
    _refresh();
  } catch (const std::exception& e) {
    logError("voice picker", e);
  }
}

void VoicePickerScreen::_build() {
  // The widgets go before the Row records, since their draw and click handlers hold raw pointers
  // to those records.
  for (Gtk::Widget* child : _list.get_children()) delete child;
  _rows.clear();
  const PlimoPalette& palette = PlimoPalette::current();
  Gtk::Label* note = chat::plainLabel(
      std::string(tr("Giọng đọc lưu theo tài khoản: điện thoại, máy tính và web đều đọc cùng một giọng. "
                     "Nút loa 🔊 và Gọi thoại dùng giọng này.")),
      palette.muted, 13.5);
  note->set_line_wrap(true);
  note->set_max_width_chars(50);
  note->set_xalign(0);
  note->set_margin_start(16);
  note->set_margin_end(16);
  note->set_margin_top(8);
  note->set_margin_bottom(8);
  toolkit::setControlKey(*note, "voices-note");
  _list.pack_start(*note, Gtk::PACK_SHRINK);

  const std::optional<VoiceList>& list = _state.playback().voiceList();
  // One of three forms: a retry when loading failed, a spinner while there is no answer yet, or
  // the rows. The first two return early and leave _rows empty, so _refresh() then has only the
  // back button to set.
  if (!list && _state.playback().voiceListFailed()) {
    auto* failed = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    toolkit::setControlKey(*failed, "voices-error");
    failed->set_margin_top(40);
    failed->pack_start(*chat::plainLabel(std::string(tr("Chưa tải được danh sách giọng")), palette.muted, 14),
                       Gtk::PACK_SHRINK);
    auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
    retry->set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*retry, "voices-retry");
    retry->signal_clicked().connect([this] { _tasks.add(_state.owned(_state.playback().loadVoices())); });
    failed->pack_start(*retry, Gtk::PACK_SHRINK);
    _list.pack_start(*failed, Gtk::PACK_SHRINK);
    _list.show_all();
    return;
  }
  if (!list) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(28, 28);
    spinner->set_margin_top(40);
    spinner->start();
    _list.pack_start(*spinner, Gtk::PACK_SHRINK);
    _list.show_all();
    return;
  }
  const std::string language(currentLanguage());
  // Adds the voices of one gender in the order the list has them. The heading is made at the first
  // match, so a gender without voices leaves no empty heading.
  auto section = [&](bool female) {
    bool headed = false;
    for (const VoiceChoice& voice : list->voices) {
      if (voice.female() != female) continue;
      if (!headed) {
        headed = true;
        Gtk::Label* title =
            chat::plainLabel(std::string(tr(female ? "Giọng nữ" : "Giọng nam")), palette.teal, 13.5, true);
        title->set_xalign(0);
        title->set_margin_start(16);
        title->set_margin_top(14);
        title->set_margin_bottom(6);
        title->get_accessible()->set_role(Atk::ROLE_HEADING);
        _list.pack_start(*title, Gtk::PACK_SHRINK);
      }
      auto row = std::make_unique<Row>();
      Row& r = *row;
      r.id = voice.id;
      r.name = voice.name;
      r.subtitle = voice::voiceSubtitle(voice, language);
      r.button = Gtk::make_managed<Gtk::ToggleButton>();
      r.button->get_style_context()->add_class("voice-row");
      r.button->set_relief(Gtk::RELIEF_NONE);
      toolkit::setControlKey(*r.button, "voice-row-" + voice.id);
      // The toggle is announced as a radio button, since choosing one voice unchooses the other.
      r.button->get_accessible()->set_role(Atk::ROLE_RADIO_BUTTON);
      r.button->get_accessible()->set_name(voice.name + ", " + r.subtitle);
      r.face = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 12, 0,
                                                   message_list::Corners{12, 12, 12, 12});
      // The row: its pick button (the avatar and the names), the sample button and the mark side by
      // side, not one inside the other, so that assistive tools reach both buttons.
      auto* pick = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      r.button->add(*pick);
      r.face->pack_start(*r.button, Gtk::PACK_EXPAND_WIDGET);
      auto* avatar = Gtk::make_managed<Gtk::DrawingArea>();
      avatar->set_size_request(40, 40);
      avatar->set_valign(Gtk::ALIGN_CENTER);
      // Worked out from the id alone, so a voice keeps its colour when it is renamed or moves in
      // the list. The draw handler holds copies of colour and initials and does not depend on the
      // VoiceChoice, which a reload may replace.
      const uint32_t colour = avatarColor(voiceHue(voice.id));
      const std::string initials = voice::voiceInitials(voice);
      avatar->signal_draw().connect([avatar, colour, initials](const Cairo::RefPtr<Cairo::Context>& cr) {
        circle(cr, 20, 20, 20);
        chat::setSource(cr, colour);
        cr->fill();
        auto layout = avatar->create_pango_layout(initials);
        Pango::FontDescription font;
        // An absolute size is in device units, so the initials are 15 pixels high at any font
        // resolution and keep fitting the 40 pixel disc.
        font.set_absolute_size(15 * PANGO_SCALE);
        font.set_weight(Pango::WEIGHT_MEDIUM);
        layout->set_font_description(font);
        int w = 0, h = 0;
        layout->get_pixel_size(w, h);
        cr->set_source_rgb(1, 1, 1);
        // Centres the text on the disc's middle: a layout of 18 by 20 starts at 11, 10.
        cr->move_to(20 - w / 2.0, 20 - h / 2.0);
        layout->show_in_cairo_context(cr);
        return true;
      });
      pick->pack_start(*avatar, Gtk::PACK_SHRINK);
      auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      texts->set_valign(Gtk::ALIGN_CENTER);
      Gtk::Label* name = chat::plainLabel(voice.name, palette.text, 16, true);
      name->set_xalign(0);
      name->set_ellipsize(Pango::ELLIPSIZE_END);
      texts->pack_start(*name, Gtk::PACK_SHRINK);
      r.subtitleLabel = chat::plainLabel(r.subtitle, palette.muted, 13.5);
      r.subtitleLabel->set_xalign(0);
      r.subtitleLabel->set_ellipsize(Pango::ELLIPSIZE_END);
      texts->pack_start(*r.subtitleLabel, Gtk::PACK_SHRINK);
      pick->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

      // The sample button: play on a light accent disc; while sampling, stop on the full accent,
      // ringed by the progress (a spinner until the sample has started).
      r.sample = Gtk::make_managed<Gtk::Button>();
      r.sample->get_style_context()->add_class("voice-sample");
      r.sample->set_relief(Gtk::RELIEF_NONE);
      r.sample->set_valign(Gtk::ALIGN_CENTER);
      r.sample->set_tooltip_text(trf("Nghe thử {name}", {{"name", voice.name}}));
      r.sample->get_accessible()->set_name(r.sample->get_tooltip_text());
      toolkit::setControlKey(*r.sample, "voice-sample-" + voice.id);
      auto* overlay = Gtk::make_managed<Gtk::Overlay>();
      Row* raw = &r;
      auto* disc = Gtk::make_managed<Gtk::DrawingArea>();
      disc->set_size_request(40, 40);
      disc->signal_draw().connect([raw](const Cairo::RefPtr<Cairo::Context>& cr) {
        const PlimoPalette& p = PlimoPalette::current();
        circle(cr, 20, 20, 18);
        // Before the first _refresh() the flag has no value, which counts as not sampling.
        chat::setSource(cr, raw->sampling.value_or(false) ? p.teal : chat::withAlpha(p.teal, 0.12));
        cr->fill();
        return true;
      });
      overlay->add(*disc);
      r.sampleIcon = Gtk::make_managed<Gtk::Label>();
      r.sampleIcon->set_halign(Gtk::ALIGN_CENTER);
      r.sampleIcon->set_valign(Gtk::ALIGN_CENTER);
      toolkit::addPassThroughLayer(*overlay, *r.sampleIcon);
      r.spinner = Gtk::make_managed<Gtk::Spinner>();
      r.spinner->set_size_request(40, 40);
      // Spinner and ring are left out of the show_all() at the end of _build(); _refresh() shows
      // at most one of them.
      r.spinner->set_no_show_all(true);
      toolkit::addPassThroughLayer(*overlay, *r.spinner);
      r.ring = Gtk::make_managed<Gtk::DrawingArea>();
      r.ring->set_no_show_all(true);
      r.ring->signal_draw().connect([raw](const Cairo::RefPtr<Cairo::Context>& cr) {
        const PlimoPalette& p = PlimoPalette::current();
        cr->set_line_width(2);
        chat::setSource(cr, p.teal);
        // Runs clockwise from the top: a progress of 0.25 goes from -90 to 0 degrees, from twelve
        // to three o'clock. Radius 19 and half of the line width of 2 just reach the edge of the
        // 40 pixel square.
        cr->arc(20, 20, 19, -M_PI / 2, -M_PI / 2 + 2 * M_PI * raw->progress);
        cr->stroke();
        return true;
      });
      toolkit::addPassThroughLayer(*overlay, *r.ring);
      r.sample->add(*overlay);
      // The handler has its own copy of the id, so it needs neither the list nor the Row.
      r.sample->signal_clicked().connect([this, id = voice.id] { sample(id); });
      r.face->pack_start(*r.sample, Gtk::PACK_SHRINK);

      r.mark = Gtk::make_managed<Gtk::DrawingArea>();
      r.mark->set_size_request(20, 20);
      r.mark->set_valign(Gtk::ALIGN_CENTER);
      r.mark->signal_draw().connect([raw](const Cairo::RefPtr<Cairo::Context>& cr) {
        const PlimoPalette& p = PlimoPalette::current();
        cr->set_line_width(2);
        circle(cr, 10, 10, 9);
        chat::setSource(cr, raw->chosen ? p.teal : p.muted);
        cr->stroke();
        if (raw->chosen) {
          circle(cr, 10, 10, 5);
          chat::setSource(cr, p.teal);
          cr->fill();
        }
        return true;
      });
      // A press on the mark picks too.
      auto* markArea = Gtk::make_managed<Gtk::EventBox>();
      markArea->set_visible_window(false);
      markArea->add(*r.mark);
      // Passes the release on as a click of the row's button, so that both ways of picking run
      // through the one toggled handler.
      markArea->signal_button_release_event().connect([raw](GdkEventButton*) {
        raw->button->clicked();
        return true;
      });
      r.face->pack_start(*markArea, Gtk::PACK_SHRINK);
      r.face->set_margin_start(8);
      r.face->set_margin_end(8);
      r.face->set_margin_top(2);
      r.face->set_margin_bottom(2);
      r.face->set_border_width(0);
      r.mark->set_margin_end(8);
      // GTK has already flipped the button when this runs. On a row not chosen, active went to
      // true and is set back to false; the toggled signal from that ends at the syncing test, and
      // only then is the pick sent. A press on the chosen row is set back to true in the same way.
      r.button->signal_toggled().connect([this, raw] {
        if (raw->syncing) return;
        // The mark moves when the state has the saved voice, not on the press.
        raw->syncing = true;
        raw->button->set_active(raw->chosen);
        raw->syncing = false;
        _pick(raw->id);
      });
      _list.pack_start(*r.face, Gtk::PACK_SHRINK);
      _rows.push_back(std::move(row));
    }
  };
  section(true);
  section(false);
  _list.show_all();
}

// Brings the widgets in line with the state without rebuilding them. It runs on state changes, on
// each progress step and when the screen is mapped, so a row's widgets are touched only where a
// value differs from the one last shown.
void VoicePickerScreen::_refresh() {
  if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) {
    _back->set_visible(navigator->canPop());
  } else {
    _back->set_visible(false);
  }
  const PlimoPalette& palette = PlimoPalette::current();
  // Until a list has been loaded, the built-in one serves to work out the chosen voice.
  const VoiceList& list = _state.playback().voiceList() ? *_state.playback().voiceList() : VoiceList::builtIn();
  const std::string chosen = list.chosen(_state.accountPrefs().settings().ttsVoice);
  const double progress = _player ? _player->progress().value() : 0.0;
  for (auto& row : _rows) {
    const bool isChosen = row->id == chosen;
    const bool isSampling = _sampling == row->id;
    if (isChosen != row->chosen) {
      row->chosen = isChosen;
      // set_active() emits toggled. Without the guard, showing a saved voice would send it to be
      // saved again.
      row->syncing = true;
      row->button->set_active(isChosen);
      row->syncing = false;
      row->face->setColours(isChosen ? chat::withAlpha(palette.teal, 0.10) : 0, std::nullopt);
      row->mark->queue_draw();
      row->face->queue_draw();
      if (isChosen) {
        // The key is set on the chosen row's mark and cleared when the row loses the choice, so it
        // moves along with the mark.
        toolkit::setControlKey(*row->mark, "voice-picked-" + row->id);
      } else {
        toolkit::setControlKey(*row->mark, "");
      }
    }
    const double shownProgress = isSampling ? progress : 0.0;
    // An unset sampling flag differs from both true and false, so the first pass always gives the
    // row its icon and subtitle.
    if (isSampling != row->sampling || shownProgress != row->progress) {
      row->sampling = isSampling;
      row->progress = shownProgress;
      voice_views::setIcon(*row->sampleIcon, isSampling ? "stop" : "play_arrow",
                           isSampling ? palette.onTealFill : palette.teal, 22);
      row->subtitleLabel->set_text(isSampling ? row->subtitle + " · " + std::string(tr("đang nghe thử…"))
                                              : row->subtitle);
      // While sampling, progress 0 shows the spinner and anything above it the ring: at 0.25 the
      // spinner is stopped and hidden and a quarter of the ring is drawn. For the other rows
      // shownProgress is 0 and both are hidden.
      const bool spinning = isSampling && shownProgress <= 0;
      row->spinner->set_visible(spinning);
      if (spinning) {
        row->spinner->start();
      } else {
        row->spinner->stop();
      }
      row->ring->set_visible(isSampling && shownProgress > 0);
      row->ring->queue_draw();
      row->sample->queue_draw();
    }
  }
}

void VoicePickerScreen::_pick(const std::string& id) {
  // Not waited for: the mark moves when the state tells of the saved voice; a refusal the state reports.
  async::spawn(_state.accountPrefs().saveVoiceSettings(Json{{"tts_voice", id}}), "voice picker");
}

void VoicePickerScreen::sample(const std::string& id) { _tasks.add(_sample(id)); }

// Plays the sample of one voice, or stops it when that voice is the one being sampled. The id is
// taken by value because the caller's string may be gone after the first wait.
async::Task<void> VoicePickerScreen::_sample(std::string id) {
  std::weak_ptr<char> alive = _alive;
  // Each press takes a new number, which makes the earlier runs stale. If A is run 1 and B is
  // pressed while A waits, the count becomes 2, and A finds on resuming that it is no longer
  // current and returns.
  const int generation = ++_generation;
  // _alive is tested first: once it has expired, the screen is gone and _generation must not be
  // read.
  auto current = [&] { return !alive.expired() && _generation == generation; };
  if (_sampling == id) {
    // Its stop button.
    co_await _stopSample();
    if (current()) {
      _sampling.reset();
      _refresh();
    }
    co_return;
  }
  // The earlier sample is stopped and the app's own playback paused before the new one starts, so
  // that they do not sound together.
  co_await _stopSample();
  if (!current()) co_return;
  co_await _state.owned(_state.playback().pausePlayback());
  if (!current()) co_return;
  // Set before the headers are fetched, so the row shows its stop button and spinner during that
  // wait too.
  _sampling = id;
  _refresh();
  voice::HeaderPairs headers = co_await voice::playerHeaders(_state.api());
  if (!current()) co_return;
  auto end = std::make_shared<std::function<void()>>(_state.playback().audioOutput().begin());
  // Held both here and in the member. Whoever takes it out of _outputEnd, be it this run,
  // _stopSample() or the destructor, calls it, so the output is ended once. A comparison of the
  // two pointers later tells whether this run still has it.
  _outputEnd = end;
  bool failed = false;
  try {
    co_await _samples().play(MediaApi::voiceSampleUrl(_state.api(), id), std::move(headers));
  } catch (const std::exception& error) {
    failed = true;
    logLine("voice picker", std::string("sample: ") + error.what());
  }
  if (alive.expired()) co_return;  // the screen's end took the output and stopped the sample
  // The player is shared, so after a failure it is stopped only while the output is still this
  // run's; otherwise the stop could cut off a sample started later.
  if (failed && _outputEnd == end) co_await _samples().stop();
  if (alive.expired()) co_return;
  // No message for a failure that a later press has already made irrelevant.
  if (failed && current()) toast(*this, std::string(tr("Chưa nghe thử được, thử lại sau")));
  // Asked again, because another press may have taken the output during the wait for stop().
  if (_outputEnd == end) {
    _outputEnd.reset();
    if (*end) (*end)();
  }
  // A later run has its own _sampling, which a stale one must not clear.
  if (current()) {
    _sampling.reset();
    _refresh();
  }
}

// Stops the player and ends the sound output. The end is taken out of the member before the wait,
// so a _sample() that resumes meanwhile sees that it no longer has the output and does not end it
// a second time.
async::Task<void> VoicePickerScreen::_stopSample() {
  std::shared_ptr<std::function<void()>> end = std::exchange(_outputEnd, nullptr);
  if (_player) {
    try {
      co_await _player->stop();
    } catch (const std::exception& error) {
      logLine("voice picker", std::string("stop sample: ") + error.what());
    }
  }
  // Ended whether or not stopping failed, also when the screen went meanwhile.
  if (end && *end) (*end)();
}

// Opens the picker as a dialog or a page, by the window's width, and returns a result that settles
// when it is popped, or at once when there is no navigator.
async::Deferred<void> openVoicePicker(Gtk::Widget& context, AppState& state) {
  async::Deferred<void> closed;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    closed.resolve();
    return closed;
  }
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // Without a window the width counts as 0, which leads to the page form.
  const int width = window != nullptr ? window->get_allocated_width() : 0;
  std::unique_ptr<toolkit::Route> route;
  if (width >= kPanelDialogWidth) {
    // The cross closes the picker and then the panel it was opened from.
    std::function<void()> close = [navigator] {
      // Only the navigator is captured, as the first pop takes the picker itself away. The
      // canPop() test keeps the second pop from removing the last page.
      navigator->pop();
      if (navigator->canPop()) navigator->pop();
    };
    route = std::make_unique<toolkit::PopupRoute>(
        std::make_unique<PanelFrame>(std::make_unique<VoicePickerScreen>(state, std::move(close)), kPanelLimit),
        /*barrierDismissible=*/true, /*barrierOpacity=*/0.0);
  } else {
    // No close action is given here, so the page has no cross and relies on the back button and
    // the drag-back gesture.
    route = std::make_unique<toolkit::PageRoute>(std::make_unique<VoicePickerScreen>(state), /*swipeBack=*/true);
  }
  toolkit::Route& pushed = navigator->push(std::move(route));
  pushed.onPopped([closed](const std::any&) mutable { closed.resolve(); });
  return closed;
}

}  // namespace plimo
