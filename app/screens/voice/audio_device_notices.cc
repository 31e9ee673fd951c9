/*
 * Words the device notices and shows them in two independent ways. AudioDeviceToasts reacts to
 * each notice as it is made and pops a toast unless the open voice chat panel covers it;
 * AudioDeviceNoticeLine reads the latest notice the devices keep and shows it until it is 6 s old.
 * Both take their texts from deviceNoticeTexts. The line's whole state is settled in _sync, which
 * runs at construction, on a device change and after a clock tick.
 */
#include "app/screens/voice/audio_device_notices.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "app/controls/paced_loop.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/screens/voice/voice_text_style.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "app/state/app_environment.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

using voice::DeviceKind;
using voice::DeviceNotice;

// A reused device gives a title alone: for the label "USB" it is "Đã dùng lại USB" with an empty
// detail. Any other type is worded as a loss, the kind choosing between microphone and speaker in
// the title.
DeviceNoticeTexts deviceNoticeTexts(const DeviceNotice& notice) {
  if (notice.type == DeviceNotice::Type::reused) {
    return {trf("Đã dùng lại {name}", {{"name", notice.label}}), ""};
  }
  return {std::string(notice.kind == DeviceKind::input ? tr("Đã chuyển về micro mặc định")
                                                       : tr("Đã chuyển về loa mặc định")),
          trf("{name} vừa ngắt. Cắm lại là tự dùng lại.", {{"name", notice.label}})};
}

std::string deviceNoticeToast(const DeviceNotice& notice) {
  DeviceNoticeTexts texts = deviceNoticeTexts(notice);
  return texts.detail.empty() ? texts.title : texts.title + "\n" + texts.detail;
}

// No notice counts as not shown, and the limit itself is excluded: at an age of 5999 ms the notice
// shows, at 6000 ms it does not.
bool deviceNoticeShown(const std::optional<DeviceNotice>& latest, int64_t nowMs) {
  return latest && nowMs - latest->at < AudioDeviceNoticeLine::kShownMs;
}

// ---- Toasts ----

AudioDeviceToasts::AudioDeviceToasts(AppState& state, Gtk::Widget& child) : _state(state) {
  add(child);
  _link = _state.playback().audioDevices().notices().connect(sigc::mem_fun(*this, &AudioDeviceToasts::_notice));
}

AudioDeviceToasts::~AudioDeviceToasts() { _link.disconnect(); }

void AudioDeviceToasts::_notice(const DeviceNotice& notice) {
  const voice_chat::VoiceChatDriver* voiceChat = _state.voiceChats().voiceChat();
  const Gtk::Widget* window = get_toplevel();
  // Without a window the width counts as 0, which is under the limit, so the toast is shown.
  const int width = window != nullptr ? window->get_allocated_width() : 0;
  // All conditions must hold to stay silent: with an unfinished, unminimized voice chat, a window
  // 1000 wide shows no toast, one 999 wide does.
  if (voiceChat != nullptr && !voiceChat->finished() && !_state.voiceChats().voiceChatMinimized().value() &&
      width >= kPanelBesideWidth) {
    return;
  }
  toast(*this, deviceNoticeToast(notice));
}

// ---- The notice line ----

AudioDeviceNoticeLine::AudioDeviceNoticeLine(AppState& state, PacedBeat& beat)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2), _state(state), _clock(beat.second()) {
  toolkit::setControlKey(*this, "voice-chat-device-notice");
  get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  // The texts contain device names, so markup is off and characters such as "&" or "<" appear as
  // they are.
  for (Gtk::Label* label : {&_title, &_detail}) {
    label->set_use_markup(false);
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
  }
  // The first line: an information mark before the title, both in the accent colour, centred.
  setIcon(_mark, "info", &PlimoPalette::teal, 16);
  toolkit::setControlKey(_mark, "voice-chat-device-notice-mark");
  _mark.set_valign(Gtk::ALIGN_CENTER);
  _headline.pack_start(_mark, Gtk::PACK_SHRINK);
  _headline.pack_start(_title, Gtk::PACK_SHRINK);
  _headline.set_halign(Gtk::ALIGN_CENTER);
  pack_start(_headline, Gtk::PACK_SHRINK);
  pack_start(_detail, Gtk::PACK_SHRINK);
  styleText(_title, &PlimoPalette::teal, 13, true);
  styleText(_detail, &PlimoPalette::muted, 12);
  // Keeps a parent's show_all from revealing the line when there is no notice; _sync alone
  // decides, and therefore shows the children itself.
  set_no_show_all(true);
  _link = _state.playback().audioDevices().signalChanged().connect([this] { _sync(); });
  // Picks up a notice made before this line existed: one 4 s old still shows for its remaining 2
  // s.
  _sync();
}

AudioDeviceNoticeLine::~AudioDeviceNoticeLine() {
  _link.disconnect();
  // The queued check and the clock's listener both hold a plain pointer to this line, so both must
  // be gone before it is.
  _resync.disconnect();
  if (_ticking) _clock.removeListener(*_ticking);
}

void AudioDeviceNoticeLine::_sync() {
  const std::optional<DeviceNotice>& latest = _state.playback().audioDevices().lastNotice();
  const bool shown = deviceNoticeShown(latest, _state.environment().clock().wallMs());
  if (shown) {
    const DeviceNoticeTexts texts = deviceNoticeTexts(*latest);
    _title.set_text(texts.title);
    _detail.set_text(texts.detail);
    // The detail lies outside the headline, so the show_all below does not touch it and a
    // title-only notice takes no second row.
    _detail.set_visible(!texts.detail.empty());
    _headline.show_all();
    show();
  } else {
    hide();
  }
  // Only a shown line follows the clock, to hide itself once the notice is old.
  if (shown && !_ticking) {
    // The clock's own turn may not change its listeners: the check runs right after it.
    _ticking = _clock.addListener([this] {
      // At most one check waits at a time; returning false ends the idle source after a single
      // run.
      if (!_resync.connected()) _resync = Glib::signal_idle().connect([this] {
        _sync();
        return false;
      });
    });
  } else if (!shown && _ticking) {
    // Resetting the id lets a later notice attach to the clock again.
    _clock.removeListener(*_ticking);
    _ticking.reset();
  }
}

}  // namespace plimo::voice_views
