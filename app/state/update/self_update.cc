#include "app/state/update/self_update.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "app/async/gio_call.h"
#include "app/async/soup.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/state/origins/origins_state.h"

namespace plimo {
namespace {

std::optional<int64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A text member; "" when absent; FormatError for another type.
std::string textOf(const Json& manifest, const char* key) { return kit::optString(manifest, key).value_or(""); }

// The record of an install that was started, in the update folder: one line, the release.
constexpr const char* kInstallRecord = "installing-release";

// The release of an installer at installerPath(): its version folder's name without the build.
std::optional<std::string> installerRelease(const std::filesystem::path& file) {
  const std::string version = file.parent_path().filename().string();
  if (!Release::parse(version)) return std::nullopt;
  return version.substr(0, version.find('+'));
}

}  // namespace

std::optional<Release> Release::parse(std::string_view text) {
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!number(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  Release release;
  int64_t* parts[] = {&release.major, &release.minor, &release.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::optional<int64_t> value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return release;
}

bool releaseNewer(std::string_view offered, std::string_view current) {
  std::optional<Release> a = Release::parse(offered);
  std::optional<Release> b = Release::parse(current);
  return a && b && *a > *b;
}

std::string installerFileName(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  std::string name;
  for (char c : file) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '+';
    name.push_back(plain ? c : '_');
  }
  // No hidden name, no option-looking name, never "." or "..".
  while (!name.empty() && (name.front() == '.' || name.front() == '-')) name.erase(name.begin());
  if (name.size() > 120) name.resize(120);
  if (name.empty()) name = "plimochat";
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".deb") != 0) name += ".deb";
  return name;
}

std::optional<InstallerOffer> installerOffer(const Json& manifest) {
  InstallerOffer offer;
  offer.version = textOf(manifest, "version");
  const std::string url = textOf(manifest, "url");
  const std::string fallback = textOf(manifest, "fallback_url");
  offer.sha256 = textOf(manifest, "sha256");
  offer.file = installerFileName(kit::optString(manifest, "file").value_or("plimochat.deb"));
  if (!Release::parse(offer.version)) {
    logLine("update", "manifest refused: version");
    return std::nullopt;
  }
  if (!hex64(offer.sha256)) {
    logLine("update", "manifest refused: sha256");
    return std::nullopt;
  }
  offer.sha256 = lower(offer.sha256);
  for (const std::string& address : {url, fallback}) {
    if (address.empty()) continue;
    std::optional<std::string> origin = OriginsState::acceptedOrigin(address);
    if (!origin || address.compare(0, origin->size(), *origin) != 0) {
      logLine("update", "manifest refused: address");
      return std::nullopt;
    }
    offer.urls.push_back(address);
  }
  if (offer.urls.empty()) {
    logLine("update", "manifest refused: no address");
    return std::nullopt;
  }
  return offer;
}

std::filesystem::path installerPath(const std::filesystem::path& folder, const InstallerOffer& offer) {
  // The version checked out as digits, dots and "+": one plain folder name.
  return folder / offer.version / installerFileName(offer.file);
}

namespace {

// Why `folder` may not hold a package to install, "" when it may: a real folder, not a link, of this
// user, that no one else can write to. Anyone who could write there could swap the package between
// the last check and the installer reading it as root.
std::string folderProblem(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return "Update folder is missing";
  if (S_ISLNK(info.st_mode)) return "Update folder is a symbolic link";
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    return "Update folder is not private";
  }
  return "";
}

// The digest of the package at `path`, opened without following a link; UpdateFailed when it is a
// link, not a regular file of this user, writable by others, or unreadable.
std::string packageDigest(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the loop.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw UpdateFailed(errno == ELOOP ? "Update installer is a symbolic link" : "Update installer is missing");
  }
  struct stat info {};
  const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                     (info.st_mode & 022) == 0;
  kit::Sha256 hash;
  bool read = plain;
  std::string buffer(1 << 16, '\0');
  while (read) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      read = got == 0;
      break;
    }
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  ::close(fd);
  if (!plain) throw UpdateFailed("Update installer is not private");
  if (!read) throw UpdateFailed("Update installer is missing");
  return hash.finishHex();
}

// "Field: value" lines of `dpkg-deb -f`.
std::map<std::string, std::string> controlFields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

async::Task<ProgramResult> runProgram(std::vector<std::string> arguments) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  async::GObjectPtr<GSubprocess> process = async::GObjectPtr<GSubprocess>::adopt(
      g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
  if (!process) {
    logLine("update", std::string("cannot start ") + arguments.front() + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    throw UpdateFailed(std::string(tr("Không mở được bộ cài")));
  }
  GSubprocess* raw = process.get();
  async::GioStart begin = [raw](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_subprocess_communicate_utf8_async(raw, nullptr, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(begin));
  char* output = nullptr;
  const bool ended = g_subprocess_communicate_utf8_finish(raw, result.get(), &output, nullptr, &error);
  g_clear_error(&error);
  ProgramResult answer;
  if (output != nullptr) answer.output = output;
  g_free(output);
  if (ended && g_subprocess_get_if_exited(raw)) answer.code = g_subprocess_get_exit_status(raw);
  co_return answer;
}

bool startDetached(std::vector<std::string> arguments) {
  // The program is one instance per user: started while this process still holds the application's
  // name, it would only hand its start to this one and end. A shell waits for the end of its input,
  // a pipe whose other end only this process holds, and so for this process to end; then it becomes
  // the program.
  std::vector<std::string> waiting{"/bin/sh", "-c", "read -r _; exec \"$0\" \"$@\""};
  waiting.insert(waiting.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : waiting) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The process ending does not free the name at once: the bus lets go of it a moment later. The
  // restarted program waits for that itself (the runner reads this variable).
  char** environment = g_environ_setenv(g_get_environ(), "PLIMOCHAT_RESTARTED", "1", TRUE);
  GError* error = nullptr;
  int input = -1;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the program is nobody's child and outlives us.
  const bool started = g_spawn_async_with_pipes(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr,
                                                nullptr, &input, nullptr, nullptr, &error);
  g_strfreev(environment);
  if (!started) logLine("update", std::string("cannot restart: ") + (error ? error->message : "?"));
  g_clear_error(&error);
  // Kept open on purpose until the process ends; no later child inherits it.
  if (input >= 0) ::fcntl(input, F_SETFD, FD_CLOEXEC);
  return started;
}

void quitApplication(int code) {
  // The runner's application ends its loop and the process with it; the window and the tray keep
  // working until then, and for good when there is no application to quit.
  GApplication* application = g_application_get_default();
  if (application == nullptr) {
    logLine("update", "no application to quit");
    return;
  }
  (void)code;
  g_application_quit(application);
}

class DesktopSelfUpdate final : public SelfUpdate {
 public:
  DesktopSelfUpdate(SoupSession* client, std::filesystem::path folder, InstallSteps steps)
      : _client(client), _folder(std::move(folder)), _steps(std::move(steps)) {}

  std::filesystem::path folder() const override { return _folder; }

  bool canSelfUpdate() override {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !runsFromPackageFolder(self, _steps.program) || _steps.installer.empty()) return false;
    for (const std::string& word : _steps.installer) {
      if (!word.empty() && word.front() == '/' && access(word.c_str(), X_OK) != 0) return false;
    }
    return true;
  }

  async::Task<void> cleanupInstalledUpdates(std::string running) override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(_folder, ec)) {
      const std::string version = entry.path().filename().string();
      if (entry.is_directory(ec) && !releaseNewer(version, running)) std::filesystem::remove_all(entry.path(), ec);
    }
    co_return;
  }

  async::Task<void> downloadInstaller(std::vector<std::string> urls, std::string sha256, std::filesystem::path target,
                                      std::function<void(double)> onProgress) override {
    const kit::FileStatus made = kit::makePrivateDir(_folder);
    if (!made) throw UpdateFailed("Không tải được bản mới: thư mục tải về");
    const kit::FileStatus inner = kit::makePrivateDir(target.parent_path());
    if (!inner || !kit::checkTrustedFolders(_folder)) throw UpdateFailed("Không tải được bản mới: thư mục tải về");
    std::string reason = "không có địa chỉ";
    for (const std::string& url : urls) {
      try {
        co_await fetch(url, sha256, target, onProgress);
        _verified[target.lexically_normal()] = sha256;
        co_return;
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
    throw UpdateFailed("Không tải được bản mới: " + reason);
  }

  async::Task<std::optional<std::string>> takeFailedUpdate(std::string running) override {
    const std::filesystem::path record = _folder / kInstallRecord;
    struct stat info {};
    if (::lstat(record.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) co_return std::nullopt;
    const std::optional<std::string> text = kit::readFile(record, 64);
    if (::unlink(record.c_str()) != 0) logLine("update", "could not remove the install record");
    if (!text) co_return std::nullopt;
    const std::string release(kit::trimAscii(*text));
    if (release.find('+') != std::string::npos || !releaseNewer(release, running)) co_return std::nullopt;
    co_return release;
  }

  async::Task<void> reloadToLatest(std::string url) override {
    if (url.empty()) co_return;
    std::string why;
    try {
      if (!_steps.open) throw std::runtime_error("no launcher");
      co_await _steps.open(url);
      co_return;
    } catch (const std::exception& e) {
      why = e.what();
    }
    logLine("update", "could not open the download address: " + why);
    throw UpdateFailed("Không mở được " + url);
  }

  async::Task<void> installAndQuit(std::filesystem::path file, std::function<void()> onStarted,
                                   std::function<async::Task<void>()> beforeQuit) override {
    file = file.lexically_normal();
    const auto verified = _verified.find(file);
    if (verified == _verified.end()) throw UpdateFailed("Update installer was not verified");
    const std::string sha256 = verified->second;
    checkPackage(file, sha256);
    std::vector<std::string> fieldsOf{_steps.dpkgDeb, "-f", file.string(), "Package", "Architecture", "Version"};
    ProgramResult control = co_await _steps.run(std::move(fieldsOf));
    std::map<std::string, std::string> fields = controlFields(control.output);
    const auto& allowed = _steps.architectures;
    // The package is the release the server announced (its folder's name), never an older or another
    // one that the same digest would let through.
    const std::optional<Release> announced = Release::parse(file.parent_path().filename().string());
    const std::optional<Release> packaged = Release::parse(fields["Version"]);
    if (control.code != 0 || fields["Package"] != _steps.packageName ||
        std::find(allowed.begin(), allowed.end(), fields["Architecture"]) == allowed.end() || !announced ||
        packaged != announced) {
      throw UpdateFailed("Update installer is not a package of this program");
    }
    // Again right before the installer: what runs as root is exactly what was verified.
    checkPackage(file, sha256);
    // Read at the next start: the program installed in this one's place finds its own release there.
    const std::filesystem::path record = _folder / kInstallRecord;
    if (std::optional<std::string> release = installerRelease(file)) {
      if (const kit::FileStatus kept = kit::writeFileAtomic(record, *release + "\n", 0600); !kept) {
        logLine("update", "could not record the install: " + kept.message());
      }
    }
    std::vector<std::string> install = _steps.installer;
    install.push_back(file.string());
    async::Task<ProgramResult> installing = _steps.run(std::move(install));
    if (onStarted) onStarted();
    ProgramResult installed;
    try {
      installed = co_await std::move(installing);
    } catch (...) {
      // No installer ran: nothing was left half done.
      ::unlink(record.c_str());
      throw;
    }
    if (installed.code != 0) {
      throw UpdateFailed(trf("Cài bản mới không thành công (mã {code})", {{"code", installed.code}}));
    }
    // Installed: what the exit waits for (work begun while the password was asked for or the
    // package installed among it) ends now, right before the quit.
    if (beforeQuit) co_await beforeQuit();
    _steps.start({_steps.program});
    _steps.quit(0);
  }

 private:
  async::Task<void> fetch(std::string url, std::string sha256, std::filesystem::path target,
                          std::function<void(double)> onProgress) {
    async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw UpdateFailed("địa chỉ");
    async::HttpResponse response = co_await async::send(_client, message.get());
    if (response.status != 200) throw UpdateFailed("HTTP " + std::to_string(response.status));
    const int64_t total = soup_message_headers_get_content_length(response.headers.get());
    const std::filesystem::path partial = target.string() + ".part";
    std::error_code ec;
    try {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      if (!out) throw UpdateFailed("ghi tệp");
      int64_t received = 0;
      while (true) {
        std::string chunk = co_await async::readSome(response.body.get(), 65536);
        if (chunk.empty()) break;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) throw UpdateFailed("ghi tệp");
        received += static_cast<int64_t>(chunk.size());
        if (total > 0 && onProgress) onProgress(static_cast<double>(received) / static_cast<double>(total));
      }
    } catch (...) {
      // A cut connection or a full disk leaves no half installer behind.
      std::filesystem::remove(partial, ec);
      throw;
    }
    std::optional<std::string> digest = kit::sha256FileHex(partial);
    if (!digest || *digest != sha256) {
      std::filesystem::remove(partial, ec);
      throw UpdateFailed("SHA-256 khác: " + digest.value_or(""));
    }
    std::filesystem::rename(partial, target, ec);
    if (ec) throw UpdateFailed("ghi tệp");
  }

  // The package sits in the private update folder, in folders of this user only, below folders that
  // no one but this user and root can change, and still has the digest it was verified with.
  void checkPackage(const std::filesystem::path& file, const std::string& sha256) const {
    const std::filesystem::path inside = file.lexically_relative(_folder.lexically_normal());
    if (inside.empty() || *inside.begin() == "..") throw UpdateFailed("Update installer is outside its folder");
    // Whoever could rename a folder above could swap the package while the administrator types.
    if (!kit::checkTrustedFolders(_folder)) throw UpdateFailed("Update folder is not private");
    for (std::filesystem::path folder = file.parent_path(); ; folder = folder.parent_path()) {
      const std::string problem = folderProblem(folder);
      if (!problem.empty()) throw UpdateFailed(problem);
      if (folder == _folder.lexically_normal()) break;
    }
    const std::string digest = packageDigest(file);
    if (digest != sha256) throw UpdateFailed("SHA-256 khác: " + digest);
  }

  SoupSession* _client;
  std::filesystem::path _folder;
  InstallSteps _steps;
  // The packages this object downloaded, with the digest each was verified against.
  std::map<std::filesystem::path, std::string> _verified;
};

// An absolute path of an existing program this user may run: no word found on PATH, no folder.
bool runnableProgram(const std::string& word) {
  if (word.empty() || word.front() != '/') return false;
  struct stat info {};
  return ::stat(word.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(word.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> installCommand(const char* text) {
  std::vector<std::string> words;
  std::istringstream split(text != nullptr ? text : "");
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) return InstallSteps{}.installer;
  // What runs with administrator rights is named exactly: the command and every program it hands on
  // to are absolute paths of existing programs; the other words are options.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0 && word.front() == '-') continue;
    if (!runnableProgram(word)) {
      logLine("update", "install command refused: " + word);
      return InstallSteps{}.installer;
    }
  }
  return words;
}

std::string updateErrorMessage(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

bool runsFromPackageFolder(const std::filesystem::path& program, const std::filesystem::path& installed) {
  if (!program.is_absolute()) return false;
  const std::filesystem::path folder = installed.lexically_normal().parent_path();
  const std::filesystem::path inside = program.lexically_normal().lexically_relative(folder);
  return !inside.empty() && *inside.begin() != ".." && *inside.begin() != ".";
}

InstallSteps systemInstallSteps() {
  InstallSteps steps;
  steps.installer = installCommand(std::getenv("PLIMOCHAT_INSTALLER"));
#if defined(__x86_64__)
  steps.architectures = {"amd64", "all"};
#elif defined(__aarch64__)
  steps.architectures = {"arm64", "all"};
#else
  steps.architectures = {"all"};
#endif
  steps.run = runProgram;
  steps.start = startDetached;
  steps.quit = quitApplication;
  steps.open = launchDefaultForUri;
  return steps;
}

std::unique_ptr<SelfUpdate> desktopSelfUpdate(SoupSession* client, std::filesystem::path folder, InstallSteps steps) {
  return std::make_unique<DesktopSelfUpdate>(client, std::move(folder), std::move(steps));
}

}  // namespace plimo
