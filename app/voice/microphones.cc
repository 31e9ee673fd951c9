/*
 * Runs pactl as a subprocess, waits for its output without blocking the loop, and turns the JSON
 * list of sources into microphones. Parsing is separate from running the tool, so it also works on
 * text alone. A source that doesn't qualify is skipped, while a failed run or a list that cannot
 * be parsed throws.
 */
#include "app/voice/microphones.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "app/async/gio_call.h"
#include "app/async/gobject_ptr.h"

namespace plimo::voice {
namespace {

// A missing key and a value that is not text both give "", so callers need no type checks.
std::string textOf(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// PulseAudio names the Bluetooth profile in "bluetooth.protocol" ("headset_head_unit", "a2dp_source",
// ...), PipeWire in "api.bluez5.profile" ("headset-head-unit", "a2dp-sink", "bap-duplex", ...).
MicKind kindOf(const nlohmann::json& properties, const std::string& id) {
  const std::string bus = textOf(properties, "device.bus"), form = textOf(properties, "device.form_factor");
  const std::string api = textOf(properties, "device.api");
  // The id prefix still marks a Bluetooth source when its properties are missing.
  if (bus == "bluetooth" || api == "bluez5" || id.rfind("bluez_", 0) == 0) {
    const std::string profile = textOf(properties, "bluetooth.protocol") + " " + textOf(properties, "api.bluez5.profile");
    if (has(profile, "a2dp")) return MicKind::bluetoothA2dp;
    if (has(profile, "bap") || has(profile, "le_audio") || has(profile, "le-audio")) return MicKind::bluetoothLe;
    // Headset profiles and unnamed ones end here: "headset-head-unit" contains none of the parts
    // tested above.
    return MicKind::bluetoothSco;
  }
  if (bus == "usb") return MicKind::usb;
  if (form == "internal" || bus == "pci" || bus == "platform") return MicKind::builtIn;
  return MicKind::unknown;
}

}  // namespace

std::vector<MicDevice> microphonesFromSourceList(std::string_view json) {
  // With exceptions off, malformed JSON gives a discarded value, which is no array and so throws
  // below.
  const nlohmann::json sources = nlohmann::json::parse(json, nullptr, false);
  if (!sources.is_array()) throw std::runtime_error("pactl: not a list");
  std::vector<MicDevice> out;
  for (const auto& s : sources) {
    if (!s.is_object()) continue;
    MicDevice d;
    d.id = textOf(s, "name");
    if (d.id.empty()) continue;
    d.label = textOf(s, "description");
    if (d.label.empty()) d.label = d.id;
    auto properties = s.find("properties");
    const bool described = properties != s.end() && properties->is_object();
    if (described && textOf(*properties, "device.class") == "monitor") continue;
    // Without properties the kind rests on the id alone: "bluez_input.x" gives bluetoothSco, other
    // names unknown.
    d.kind = kindOf(described ? *properties : nlohmann::json::object(), d.id);
    if (!isCaptureSource(d.id, d.label)) continue;
    out.push_back(std::move(d));
  }
  return out;
}

async::Task<std::vector<MicDevice>> listMicrophones() {
  async::ErrorHolder error;
  auto process = async::adoptGObject(g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), error.out(),
      "pactl", "--format=json", "list", "sources", nullptr));
  if (!process) throw std::runtime_error(error ? error->message : "pactl did not start");
  // The raw pointer stays valid across the await because `process` lives in the coroutine's frame.
  GSubprocess* p = process.get();
  async::GioStart start = [p](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_subprocess_communicate_utf8_async(p, nullptr, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  char* out = nullptr;
  const bool ran = g_subprocess_communicate_utf8_finish(p, result.get(), &out, nullptr, error.out());
  std::string text = out ? out : "";
  g_free(out);
  // `ran` only says that the output was read; the exit status is checked too. A non-zero exit sets
  // no GError, hence the fallback text.
  if (!ran || !g_subprocess_get_successful(p)) throw std::runtime_error(error ? error->message : "pactl failed");
  co_return microphonesFromSourceList(text);
}

}  // namespace plimo::voice
