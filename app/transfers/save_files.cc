/*
 * Cleans file names, picks default save folders and extensions, and asks the desktop to open files
 * or folders. Name cleaning decodes UTF-8 into code points, so that replacing, trimming and
 * cutting work on whole characters, and encodes the result at the end. A default path joins the
 * cleaned name to the first folder available. Opening turns a path into a file URI and hands it to
 * a launcher coroutine; the URI step and the default launcher report failure as LaunchFailed.
 */
#include "app/transfers/save_files.h"

#include <gio/gio.h>
#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>

#include "app/async/gio_call.h"
#include "app/async/gobject_ptr.h"
#include "app/kit/text.h"
#include "app/kit/xdg.h"

namespace plimo {
namespace {

// Counted in UTF-8 bytes, not characters: a name of 100 two-byte letters has 200 bytes and is cut.
constexpr size_t kMaxNameBytes = 180;

std::u32string codePoints(std::string_view utf8) {
  const std::string clean = kit::sanitizeUtf8(utf8);
  std::u32string out;
  out.reserve(clean.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(clean.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(clean.data(), i, length, c);
    // U8_NEXT moves i past the sequence and sets c negative on an ill-formed one, so the
    // replacement character goes in before any cast to char32_t.
    out.push_back(c < 0 ? kit::kReplacementChar : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8Of(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) kit::appendUtf8(out, c);
  return out;
}

size_t utf8Bytes(char32_t c) { return static_cast<size_t>(U8_LENGTH(static_cast<UChar32>(c))); }

size_t utf8Bytes(std::u32string_view text) {
  size_t n = 0;
  for (char32_t c : text) n += utf8Bytes(c);
  return n;
}

// Zero-width characters and direction marks, which safeFileName drops instead of replacing. U+200D
// lies in the first range, so a joined emoji falls apart into its separate parts.
bool isInvisibleControl(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isReservedCharacter(char32_t c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      // Control characters count as reserved, so a tab or newline inside a name becomes an
      // underscore.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool isBlank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool isBlankOrDot(char32_t c) { return c == U'.' || isBlank(c); }

void trimEnd(std::u32string& text, bool (*drop)(char32_t)) {
  while (!text.empty() && drop(text.back())) text.pop_back();
}

void trimBoth(std::u32string& text, bool (*drop)(char32_t)) {
  size_t start = 0;
  while (start < text.size() && drop(text[start])) ++start;
  text.erase(0, start);
  trimEnd(text, drop);
}

char32_t asciiUpper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (with ¹, ² or ³ too) name devices on Windows, whatever
// their case, also with an extension.
bool isReservedDeviceName(std::u32string_view word) {
  std::u32string upper;
  for (char32_t c : word) upper.push_back(asciiUpper(c));
  if (upper == U"CON" || upper == U"PRN" || upper == U"AUX" || upper == U"NUL") return true;
  // Exactly four code points are needed, so COM10 is not reserved and upper[3] is in range.
  if (upper.size() != 4) return false;
  if (upper.compare(0, 3, U"COM") != 0 && upper.compare(0, 3, U"LPT") != 0) return false;
  const char32_t digit = upper[3];
  return (digit >= U'1' && digit <= U'9') || digit == U'¹' || digit == U'²' || digit == U'³';
}

// Whole code points from the start while their bytes fit in `limit`, then without trailing blanks
// and dots.
std::u32string utf8Prefix(std::u32string_view text, size_t limit) {
  std::u32string out;
  size_t used = 0;
  for (char32_t c : text) {
    const size_t n = utf8Bytes(c);
    // Stops at the first code point that does not fit instead of skipping it, so the result stays
    // a true prefix. With limit 4, "aéé" (1+2+2 bytes) gives "aé".
    if (used + n > limit) break;
    used += n;
    out.push_back(c);
  }
  trimEnd(out, isBlankOrDot);
  return out;
}

std::optional<std::filesystem::path> specialFolder(GUserDirectory which) {
  // GLib owns this string, so it is copied into the path and not freed; null means the folder is
  // not configured.
  const char* folder = g_get_user_special_dir(which);
  if (folder == nullptr || folder[0] == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace

// The order matters. Invisible marks go before the trim, or one at the end would shield a trailing
// dot; the device check follows the trim, which can expose a name such as CON; the length comes
// last, since the added underscore costs a byte. " a/b:c.pdf." becomes "a_b_c.pdf".
std::string safeFileName(std::string_view name) {
  std::u32string text;
  for (char32_t c : codePoints(name)) {
    if (isInvisibleControl(c)) continue;
    text.push_back(isReservedCharacter(c) ? U'_' : c);
  }
  trimBoth(text, isBlankOrDot);
  if (text.empty()) return "tep";

  // Only the part before the first dot is tested, less trailing blanks: "con .tar.gz" is checked
  // as "con" and gets the underscore.
  std::u32string word = text.substr(0, text.find(U'.'));
  trimEnd(word, isBlank);
  if (isReservedDeviceName(word)) text.insert(text.begin(), U'_');

  if (utf8Bytes(text) <= kMaxNameBytes) return utf8Of(text);

  const size_t dot = text.rfind(U'.');
  if (dot == std::u32string::npos || dot == 0) return utf8Of(utf8Prefix(text, kMaxNameBytes));
  const std::u32string extension = text.substr(dot);
  const size_t extensionBytes = utf8Bytes(extension);
  // Such an extension leaves no room for a stem, and the unsigned subtraction below would wrap, so
  // the name is cut as a whole.
  if (extensionBytes >= kMaxNameBytes) return utf8Of(utf8Prefix(text, kMaxNameBytes));
  // For 200 ASCII letters and ".pdf" the extension takes 4 bytes and the stem keeps 176.
  const std::u32string stem = utf8Prefix(std::u32string_view(text).substr(0, dot), kMaxNameBytes - extensionBytes);
  // The stem is empty when its first character is wider than the room left; an underscore then
  // keeps the name from starting with a dot.
  return (stem.empty() ? std::string("_") : utf8Of(stem)) + utf8Of(extension);
}

SaveRoute saveRouteFor(std::string_view, std::string_view, std::string_view, bool) { return SaveRoute::chosenPath; }

std::string fileExtension(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  // Cutting at the separator first keeps a folder's dot out: "/my.dir/notes" has no extension.
  const std::string_view segment = separator == std::string_view::npos ? name : name.substr(separator + 1);
  const size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size()) return {};
  return std::string(segment.substr(dot));
}

std::optional<SaveFilter> saveFilterFor(std::string_view suggestedName) {
  const std::string extension = fileExtension(suggestedName);
  if (extension.empty()) return std::nullopt;
  const std::string bare = extension.substr(1);
  return SaveFilter{kit::toUpper(bare), "*." + kit::toLower(bare)};
}

std::string withSuggestedExtension(std::string chosen, std::string_view suggestedName) {
  if (fileExtension(chosen).empty()) chosen += fileExtension(suggestedName);
  return chosen;
}

std::optional<std::filesystem::path> userDownloadsFolder() { return specialFolder(G_USER_DIRECTORY_DOWNLOAD); }
std::optional<std::filesystem::path> userDocumentsFolder() { return specialFolder(G_USER_DIRECTORY_DOCUMENTS); }

std::filesystem::path desktopDownloadPath(std::string_view name) {
  return desktopDownloadPath(name, userDownloadsFolder(), userDocumentsFolder(), kit::tempDir());
}

std::filesystem::path desktopDownloadPath(std::string_view name,
                                          const std::optional<std::filesystem::path>& downloads,
                                          const std::optional<std::filesystem::path>& documents,
                                          const std::filesystem::path& temporary) {
  // Refers to one of the caller's arguments without a copy.
  const std::filesystem::path& folder = downloads ? *downloads : documents ? *documents : temporary;
  return folder / safeFileName(name);
}

std::string fileUri(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  // A failed lookup of the working folder leaves the path relative; g_filename_to_uri then refuses
  // it and LaunchFailed follows.
  if (absolute.empty()) absolute = path;
  GError* error = nullptr;
  char* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    // Copied before g_clear_error frees the message.
    std::string why = error != nullptr ? error->message : "not a file path";
    g_clear_error(&error);
    throw LaunchFailed(why);
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

async::Task<void> launchDefaultForUri(std::string uri) {
  // The cancellable is left out on purpose: a launch once asked for is not taken back when its asker
  // goes away (the desktop may be starting the program already); only the answer is dropped then.
  async::GioStart start = [&uri](GCancellable*, GAsyncReadyCallback done, gpointer data) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  async::ErrorHolder error;
  if (!g_app_info_launch_default_for_uri_finish(result.get(), error.out())) {
    throw LaunchFailed(error ? error->message : "the desktop could not open the address");
  }
}

async::Task<void> openFileLink(std::function<async::Task<std::filesystem::path>()> pathSource,
                               UriLauncher launcher) {
  std::filesystem::path path = co_await pathSource();
  std::string uri = fileUri(path);
  co_await launcher(std::move(uri));
}

async::Task<void> browserDownload(std::string, std::string) {
  // The co_return below makes this a coroutine, so the exception is raised in its body and not as
  // an ordinary throw from the call.
  throw UnsupportedOperation("Browser downloads require the web");
  co_return;
}

async::Task<void> DeviceSaver::openFolderOf(std::filesystem::path path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  std::filesystem::path folder = absolute.parent_path();
  // A bare file name that could not be made absolute has no parent; the root stands in.
  if (folder.empty()) folder = "/";
  std::string uri = fileUri(folder);
  co_await _launcher(std::move(uri));
}

// The route alone decides the answer: no file is touched, and phone and browser routes give
// `failed`.
SaveResult DeviceSaver::keep(const std::filesystem::path&, std::string_view, std::string_view,
                             SaveRoute route) const {
  switch (route) {
    case SaveRoute::chosenPath:
    case SaveRoute::desktopDownloads:
      return SaveResult::desktop;
    default:
      return SaveResult::failed;
  }
}

}  // namespace plimo
