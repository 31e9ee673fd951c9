#include "app/desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace plimo::desktop {

namespace {

constexpr std::string_view kSpecial = " \t\n\r\v\f\"'\\`$<>~|&;*?#()";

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

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void writeAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + path);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string autostartPath(const std::map<std::string, std::string>& environment) {
  std::string base;
  auto config = environment.find("XDG_CONFIG_HOME");
  if (config != environment.end() && !config->second.empty()) {
    base = config->second;
  } else {
    auto home = environment.find("HOME");
    base = (home == environment.end() ? std::string() : home->second) + "/.config";
  }
  return base + "/autostart/plimochat.desktop";
}

std::string desktopExecArg(const std::string& argument) {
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
  static const std::regex hidden(R"(^Hidden\s*=\s*true)");
  static const std::regex off(R"(^X-GNOME-Autostart-enabled\s*=\s*false)");
  std::string line;
  bool disabled = false;
  while (std::getline(in, line)) {
    if (std::regex_search(line, hidden) || std::regex_search(line, off)) disabled = true;
  }
  if (in.bad()) fail("read " + _path);
  return !disabled;
}

void LinuxAutostart::set(bool on) const {
  namespace fs = std::filesystem;
  if (!on) {
    if (::unlink(_path.c_str()) != 0 && errno != ENOENT) fail("remove " + _path);
    return;
  }
  fs::create_directories(fs::path(_path).parent_path());
  std::string temp = _path + ".new";
  // O_NOFOLLOW | O_EXCL: a link or file planted at the temporary name is never written through.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) fail("create " + temp);
  try {
    writeAll(fd, autostartEntry(_executable), temp);
    if (::fsync(fd) != 0) fail("flush " + temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    fail("close " + temp);
  }
  // rename() replaces a link at the path itself rather than writing to its target.
  if (::rename(temp.c_str(), _path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    fail("rename " + temp);
  }
}

}  // namespace plimo::desktop
