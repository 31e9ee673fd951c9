#pragma once

// The XDG autostart entry that starts the application hidden in the tray when the user signs in.

#include <map>
#include <string>
#include <vector>

namespace plimo::desktop {

// The entry's path: the configuration base ("XDG_CONFIG_HOME" when set and not empty, else "HOME"
// plus "/.config") and "/autostart/plimochat.desktop". `environment` maps variable names to values;
// a missing name is an unset variable.
std::string autostartPath(const std::map<std::string, std::string>& environment);

// The whole entry text for `executable`, every line ended by a line feed.
std::string autostartEntry(const std::string& executable);

// One argument quoted by the desktop entry rules.
std::string desktopExecArg(const std::string& argument);

// The Exec value of a command: quoted arguments joined by spaces, then escaped as a desktop entry
// string ("%" doubled, backslashes doubled, line feed, carriage return and tab written as escapes).
std::string desktopExecValue(const std::vector<std::string>& arguments);

class LinuxAutostart {
 public:
  LinuxAutostart(std::string path, std::string executable)
      : _path(std::move(path)), _executable(std::move(executable)) {}

  // The entry of this user (environment read now) and of the running program.
  static LinuxAutostart current();

  const std::string& path() const { return _path; }
  const std::string& executable() const { return _executable; }

  // False without a file and when a line starts with "Hidden=true" or
  // "X-GNOME-Autostart-enabled=false" (white space allowed around "="). Throws std::system_error when
  // the file exists but cannot be read.
  bool enabled() const;

  // Writes the entry (into a temporary file beside it, flushed, then renamed over the path, so a link
  // planted at the path is replaced, never followed) or removes it. Throws std::system_error.
  void set(bool on) const;

  // Writes the entry again, as set(true) does, when the file holds another text: an entry written
  // by another program (an earlier build, or a package since removed) starts this one from now on.
  // Nothing when the running program is unknown. Throws std::system_error.
  void refresh() const;

 private:
  std::string _path;
  std::string _executable;
};

}  // namespace plimo::desktop
