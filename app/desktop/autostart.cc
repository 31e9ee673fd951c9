/*
 * Builds the text of an autostart entry and creates, checks, rewrites or deletes the file that
 * holds it. current() takes the path from the environment and the program from the running
 * process. set() and refresh() both get their text from autostartEntry(), so refresh() can compare
 * the file with it byte for byte. Nothing is cached: enabled() reads the file on each call, so a
 * change made by another program shows at the next one.
 */
#include "app/desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "app/desktop/safe_write.h"

namespace plimo::desktop {

namespace {

// One of these characters is enough to put the argument in double quotes. Being listed here does
// not mean being escaped: desktopExecArg picks the few that also need a backslash.
constexpr std::string_view kSpecial = " \t\n\r\v\f\"'\\`$<>~|&;*?#()";

// Goes from left to right once and never searches the text it has just put in, so turning "%" into
// "%%" comes to an end. `from` must not be empty, or the position would never advance.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (true) {
    size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Reports errno as it stands, so call it straight after the operation that failed.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Whether `line` starts with `key`, then "=" with any white space around it, then `value` (which may
// run on, as a search anchored at the line's start would take it). Read by hand: the file may have
// been edited by anyone, and a pattern matcher that recurses per character is no reader for it.
bool entrySays(std::string_view line, std::string_view key, std::string_view value) {
  if (line.substr(0, key.size()) != key) return false;
  size_t at = key.size();
  auto blank = [&] {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
  };
  blank();
  if (at >= line.size() || line[at] != '=') return false;
  ++at;
  blank();
  // `at` is at most the line's length here, so substr cannot throw; a line that ends after "="
  // gives an empty text and no match.
  return line.substr(at, value.size()) == value;
}

}  // namespace

std::string autostartPath(const std::map<std::string, std::string>& environment) {
  return configBase(environment, "") + "/autostart/plimochat.desktop";
}

std::string desktopExecArg(const std::string& argument) {
  // An empty argument is quoted too, since a bare one would vanish between the joining spaces.
  if (!argument.empty() && argument.find_first_of(kSpecial) == std::string::npos) return argument;
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktopExecValue(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += desktopExecArg(argument);
  }
  // The order matters: the escapes written last must not be doubled by the backslash step.
  replaceAll(joined, "%", "%%");
  // This doubles the backslashes desktopExecArg added as well: the argument a$b is quoted as
  // "a\$b" and ends up in the file as "a\\$b".
  replaceAll(joined, "\\", "\\\\");
  replaceAll(joined, "\n", "\\n");
  replaceAll(joined, "\r", "\\r");
  replaceAll(joined, "\t", "\\t");
  return joined;
}

std::string autostartEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=PLIMO Chat\n"
         "Comment=PLIMO Chat chạy ở khay khi đăng nhập\n"
         "Exec=" +
         desktopExecValue({executable, "--hidden"}) +
         "\n"
         "Icon=com.brastell.plimochat\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=2\n";
}

LinuxAutostart LinuxAutostart::current() {
  std::map<std::string, std::string> environment;
  for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read the executable stays empty, which refresh() takes as "program
  // unknown".
  return LinuxAutostart(autostartPath(environment), error ? std::string() : self.string());
}

bool LinuxAutostart::enabled() const {
  std::error_code error;
  if (!std::filesystem::exists(_path, error)) {
    if (error) throw std::system_error(error, "stat " + _path);
    return false;
  }
  std::ifstream in(_path, std::ios::binary);
  if (!in) fail("read " + _path);
  std::string line;
  bool disabled = false;
  while (std::getline(in, line)) {
    // One such line anywhere is enough, whatever group it stands in, and no later line undoes it.
    if (entrySays(line, "Hidden", "true") || entrySays(line, "X-GNOME-Autostart-enabled", "false")) disabled = true;
  }
  if (in.bad()) fail("read " + _path);
  return !disabled;
}

void LinuxAutostart::set(bool on) const {
  if (!on) {
    // A file that is already absent counts as removed.
    if (::unlink(_path.c_str()) != 0 && errno != ENOENT) fail("remove " + _path);
    return;
  }
  writeFileReplacing(_path, autostartEntry(_executable), 0644);
}

void LinuxAutostart::refresh() const {
  if (_executable.empty()) return;
  const std::string wanted = autostartEntry(_executable);
  std::ifstream in(_path, std::ios::binary);
  // A missing file throws as well, so this is for an entry that exists.
  if (!in) fail("read " + _path);
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) fail("read " + _path);
  // The whole text counts: an empty file or an entry edited by hand is replaced, and with it a
  // line that had disabled the entry.
  if (text.str() != wanted) writeFileReplacing(_path, wanted, 0644);
}

}  // namespace plimo::desktop
