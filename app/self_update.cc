/*
 * Checks an update manifest and fetches the installer it offers. installerOffer turns the manifest
 * into an offer or refuses it whole, installerPath places the file in a folder named after the
 * version, and DesktopSelfUpdate downloads it, trying the addresses in turn until one yields the
 * expected digest. cleanupInstalledUpdates reads versions back from folder names, so it and
 * installerPath must change together.
 */
#include "app/self_update.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <system_error>

#include "app/app_state.h"
#include "app/async/soup.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"

namespace plimo {
namespace {

std::optional<int64_t> number(std::string_view text) {
  // Nine digits at most, so the value cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12a" is caught by the end test; it also takes a
  // minus sign, hence the test for negatives.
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

}  // namespace

std::optional<Release> Release::parse(std::string_view text) {
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    // The part after "+" must be a number but is not kept, so "1.2.3+4" and "1.2.3+5" parse to the
    // same release.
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
  // A version that does not parse on either side is never newer, so it cannot trigger an update.
  return a && b && *a > *b;
}

std::string installerFileName(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  // Only the part after the last slash or backslash counts, so the name cannot lead out of its
  // folder: "../a b.deb" ends as "a_b.deb".
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  std::string name;
  for (char c : file) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '+';
    name.push_back(plain ? c : '_');
  }
  // No hidden name, no option-looking name, never "." or "..".
  while (!name.empty() && (name.front() == '.' || name.front() == '-')) name.erase(name.begin());
  // Cut before the suffix is added, so a long name still ends in ".deb" and has at most 124
  // characters.
  if (name.size() > 120) name.resize(120);
  if (name.empty()) name = "plimochat";
  // The length test comes first because size() - 4 would wrap around for a shorter name and make
  // compare throw.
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
  // fetch compares digests as plain text, so the manifest's upper-case digits are folded here.
  offer.sha256 = lower(offer.sha256);
  // The main address goes first, which is the order of the download attempts. An empty one is
  // skipped, but one unacceptable address refuses the whole manifest, even when the other is good.
  for (const std::string& address : {url, fallback}) {
    if (address.empty()) continue;
    std::optional<std::string> origin = AppState::acceptedOrigin(address);
    // The address must begin with its origin exactly as acceptedOrigin spells it, so one written
    // differently is refused.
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

class DesktopSelfUpdate final : public SelfUpdate {
 public:
  DesktopSelfUpdate(SoupSession* client, std::filesystem::path folder) : _client(client), _folder(std::move(folder)) {}

  std::filesystem::path folder() const override { return _folder; }

  bool canSelfUpdate() override {
    // True only for a program running from under /opt/ with both pkexec and dpkg executable; an
    // unreadable link counts as no.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.string().rfind("/opt/", 0) != 0) return false;
    return access("/usr/bin/pkexec", X_OK) == 0 && access("/usr/bin/dpkg", X_OK) == 0;
  }

  async::Task<void> cleanupInstalledUpdates(std::string running) override {
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(_folder, ec)) {
      const std::string version = entry.path().filename().string();
      // The running version's folder goes too: with 1.4.0 running, 1.3.9 and 1.4.0 are removed and
      // 1.5.0 stays. Folders whose names are no version are removed as well.
      if (entry.is_directory(ec) && !releaseNewer(version, running)) std::filesystem::remove_all(entry.path(), ec);
    }
    co_return;
  }

  // The first address that delivers a verified file ends the run. Each failure replaces the reason
  // before it, so the error thrown at the end tells the last one, or that there was no address.
  async::Task<void> downloadInstaller(std::vector<std::string> urls, std::string sha256, std::filesystem::path target,
                                      std::function<void(double)> onProgress) override {
    const kit::FileStatus made = kit::makePrivateDir(_folder);
    if (!made) throw UpdateFailed("Không tải được bản mới: thư mục tải về");
    const kit::FileStatus inner = kit::makePrivateDir(target.parent_path());
    if (!inner) throw UpdateFailed("Không tải được bản mới: thư mục tải về");
    std::string reason = "không có địa chỉ";
    for (const std::string& url : urls) {
      try {
        co_await fetch(url, sha256, target, onProgress);
        co_return;
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
    throw UpdateFailed("Không tải được bản mới: " + reason);
  }

  void reloadToLatest(const std::string& url) override {
    if (url.empty()) return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      logLine("update", "could not open the download address");
      g_clear_error(&error);
    }
  }

  async::Task<void> installAndQuit(std::filesystem::path, std::function<void()>) override {
    // The installing step belongs to the desktop integration, which replaces this one.
    throw UpdateFailed("Cài bản mới không thành công (mã -1)");
    co_return;
  }

 private:
  // Streams the body into a ".part" file beside the target and renames it only after the digest
  // matched, so the target name never shows a partly written or unchecked download.
  async::Task<void> fetch(std::string url, std::string sha256, std::filesystem::path target,
                          std::function<void(double)> onProgress) {
    async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw UpdateFailed("địa chỉ");
    async::HttpResponse response = co_await async::send(_client, message.get());
    if (response.status != 200) throw UpdateFailed("HTTP " + std::to_string(response.status));
    // This is 0 when the server states no length; progress is then not reported, which also avoids
    // a division by zero.
    const int64_t total = soup_message_headers_get_content_length(response.headers.get());
    const std::filesystem::path partial = target.string() + ".part";
    std::error_code ec;
    try {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      if (!out) throw UpdateFailed("ghi tệp");
      int64_t received = 0;
      while (true) {
        std::string chunk = co_await async::readSome(response.body.get(), 65536);
        // An empty chunk marks the end of the body.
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
    // The stream was closed when the try block ended, so the hash covers what reached the disk,
    // and data lost in the last flush shows as a mismatch.
    std::optional<std::string> digest = kit::sha256FileHex(partial);
    if (!digest || *digest != sha256) {
      std::filesystem::remove(partial, ec);
      throw UpdateFailed("sai mã kiểm tra");
    }
    // Both names lie in the same folder, so this is a plain rename that replaces an installer
    // already there.
    std::filesystem::rename(partial, target, ec);
    if (ec) throw UpdateFailed("ghi tệp");
  }

  // Borrowed: the session must outlive this object and its running downloads.
  SoupSession* _client;
  std::filesystem::path _folder;
};

}  // namespace

std::unique_ptr<SelfUpdate> desktopSelfUpdate(SoupSession* client, std::filesystem::path folder) {
  return std::make_unique<DesktopSelfUpdate>(client, std::move(folder));
}

}  // namespace plimo
