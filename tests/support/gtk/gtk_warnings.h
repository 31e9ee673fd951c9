#pragma once

// Counts the warnings and criticals that GTK and GDK log while a counter lives, so a test can fail on
// a layout GTK complains about ("Negative content width ..."). GTK 3 logs them as structured
// messages, which handlers set with g_log_set_handler never see: the first counter installs, once per
// process, a log writer that counts them and then writes every message as GLib's default writer does.
// Main thread only.

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace plimo::testing {

class GtkWarnings {
 public:
  GtkWarnings() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(&GtkWarnings::_write, nullptr, nullptr); });
    _active() = this;
  }
  ~GtkWarnings() {
    if (_active() == this) _active() = nullptr;
  }
  GtkWarnings(const GtkWarnings&) = delete;
  GtkWarnings& operator=(const GtkWarnings&) = delete;

  size_t count() const { return _messages.size(); }
  // The messages counted, one a line, for a failure's text.
  std::string text() const {
    std::string all;
    for (const std::string& message : _messages) all += message + "\n";
    return all;
  }

 private:
  static GtkWarnings*& _active() {
    static GtkWarnings* active = nullptr;
    return active;
  }

  static GLogWriterOutput _write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (GtkWarnings* counter = _active();
        counter != nullptr && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) {
      std::string domain;
      std::string message;
      for (gsize i = 0; i < count; ++i) {
        const auto* value = static_cast<const char*>(fields[i].value);
        if (value == nullptr) continue;
        const size_t length = fields[i].length < 0 ? std::strlen(value) : static_cast<size_t>(fields[i].length);
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain.assign(value, length);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message.assign(value, length);
      }
      if (domain == "Gtk" || domain == "Gdk") counter->_messages.push_back(domain + ": " + message);
    }
    return g_log_writer_default(level, fields, count, data);
  }

  std::vector<std::string> _messages;
};

}  // namespace plimo::testing
