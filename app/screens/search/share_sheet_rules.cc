/*
 * Derives the sheet's values and texts from what is passed in, touching no widget and keeping
 * nothing between calls but constant tables. resolveAlbum gathers the loaded messages that carry
 * the file, decides whether they point at a single album, and only then counts and sums that
 * album's files. The other functions turn a link, a failure or typed text into something to show
 * or send, and answer with none or a generic text when nothing more exact fits.
 */
#include "app/screens/search/share_sheet_rules.h"

#include <glibmm/ustring.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/records/share_password_length.h"

namespace plimo {

AlbumResolution resolveAlbum(const std::vector<ChatMessage>& loaded, const ChatFile& file,
                             const std::optional<ChatMessage>& picked, int64_t givenCount,
                             std::optional<int64_t> givenBytes) {
  std::vector<const ChatMessage*> candidates;
  for (const ChatMessage& m : loaded) {
    if (m.file && m.file->id == file.id && !m.pending && !m.file->gone && m.album && !m.album->empty()) {
      candidates.push_back(&m);
    }
  }
  // The search starts from the picked message, so only a candidate with a higher id displaces it;
  // older copies of the file in other albums are ignored.
  const ChatMessage* newest = picked ? &*picked : nullptr;
  for (const ChatMessage* m : candidates) {
    if (newest == nullptr || m->id > newest->id) newest = m;
  }
  bool ambiguous = false;
  if (!picked) {
    // With no picked message, the file must lie in one album on one side of the chat. The same
    // album id seen from both the bot and the user counts as two sides and is ambiguous.
    std::set<std::pair<std::string, bool>> sides;
    for (const ChatMessage* m : candidates) sides.insert({*m->album, m->fromBot});
    ambiguous = sides.size() > 1;
  } else if (newest != nullptr && newest != &*picked) {
    ambiguous = newest->album != picked->album || newest->fromBot != picked->fromBot;
  }
  AlbumResolution out{.count = givenCount, .bytes = givenBytes};
  // An ambiguous file drops even the opener's count and bytes, since they may describe another
  // album than the one meant.
  if (ambiguous) {
    out.count = 0;
    out.bytes.reset();
    return out;
  }
  const ChatMessage* chosen = picked ? &*picked : newest;
  if (chosen != nullptr) out.message = *chosen;
  if (chosen == nullptr || !chosen->album || chosen->album->empty()) return out;
  // Keyed by file id, so a file sent twice in the album counts once, with the size from the
  // message met last.
  std::map<std::string, int64_t> files;
  for (const ChatMessage& m : loaded) {
    if (m.album != chosen->album || m.fromBot != chosen->fromBot || m.pending || !m.file || m.file->gone) continue;
    files[m.file->id] = m.file->size;
  }
  // Fewer files than the opener knew of means the album is only partly loaded, so the given
  // figures stay: 3 loaded of 5 given keeps 5, while 6 loaded gives 6 and their summed size.
  if (!files.empty() && int64_t(files.size()) >= givenCount) {
    out.count = int64_t(files.size());
    int64_t sum = 0;
    for (const auto& [id, size] : files) sum += size;
    out.bytes = sum;
  }
  return out;
}

std::optional<std::string> shareCodeText(const std::string& code) {
  static const std::map<std::string, const char*> kTexts = {
      {"share_off", "Tính năng chưa mở cho tài khoản này."},
      {"share_banned", "Tài khoản đã bị cấm tạo liên kết do vi phạm."},
      {"bad_password", "Mật khẩu phải có từ 4 đến 64 ký tự."},
      {"bad_expiry", "Hạn liên kết không hợp lệ."},
      {"target_banned", "Tệp này đã bị tắt chia sẻ do vi phạm."},
      {"file_gone", "Tệp không còn để chia sẻ."},
      {"home_unreachable", "Máy chủ giữ tệp chưa trả lời. Thử lại sau."},
      {"too_many", "Đã đạt giới hạn 5 000 liên kết đang chạy."},
      {"no_link", "Không có liên kết."},
  };
  if (auto found = kTexts.find(code); found != kTexts.end()) return std::string(tr(found->second));
  return std::nullopt;
}

std::string shareErrorText(std::exception_ptr failure) {
  try {
    // Rethrowing a null exception_ptr is undefined, so a null failure skips to the generic text.
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    // The status is tested before the code, so a 429 shows the rate text whatever code it carries.
    if (e.status == 429) return std::string(tr("Tạo liên kết quá nhiều lần. Thử lại sau."));
    if (std::optional<std::string> text = shareCodeText(e.code)) return *text;
  } catch (...) {
  }
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

std::optional<int64_t> expiryChoice(const std::optional<ShareTime>& expiresAt, ShareTime now) {
  if (!expiresAt) return std::nullopt;
  // The cast drops the part hour: 24 h 59 min left counts as 24 and gives 1, 25 h gives 7, 169 h
  // gives 30. A time already past is zero or negative and gives 1.
  const int64_t hours = std::chrono::duration_cast<std::chrono::hours>(*expiresAt - now).count();
  if (hours <= 24) return 1;
  if (hours <= 168) return 7;
  return 30;
}

std::string shareTimeText(ShareTime time, bool date) {
  const std::time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  if (date) {
    std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                  local.tm_min);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  }
  return text;
}

std::optional<std::string> alertText(const ShareLink& link) {
  if (link.alert.empty()) return std::nullopt;
  if (link.alert == "daily_cap") return std::string(tr("Đã tải quá 100 GB hôm nay — tạm dừng tới 0:00."));
  // Every alert other than daily_cap is worded as a password lock; without an end time the text
  // names a fixed hour.
  if (!link.lockedUntil) return std::string(tr("Có người nhập sai mật khẩu nhiều lần — đã khoá 1 giờ"));
  return trf("Có người nhập sai mật khẩu nhiều lần — liên kết khoá tới {time}.",
             {{"time", shareTimeText(*link.lockedUntil, false)}});
}

std::optional<int64_t> albumCountOf(const ShareLink& link) {
  if (link.count) return link.count;
  static const std::string kHead = "Album · ";
  static const std::string kTail = " tệp";
  const std::string& t = link.title;
  // Sizes are in bytes on both sides, so the multi-byte "·" and "ệ" compare correctly. The length
  // test comes first, so the tail's offset cannot underflow or overlap the head.
  if (t.size() <= kHead.size() + kTail.size() || t.compare(0, kHead.size(), kHead) != 0 ||
      t.compare(t.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return std::nullopt;
  }
  const std::string digits = t.substr(kHead.size(), t.size() - kHead.size() - kTail.size());
  // At most 18 digits always fit an int64_t, so stoll cannot throw; any sign, space or separator
  // yields none.
  if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  return std::stoll(digits);
}

bool validSharePassword(const std::string& typed) {
  const size_t length = sharePasswordLength(typed);
  return length >= 4 && length <= 64;
}

std::string middleShortened(const std::string& url, int width) {
  // Counted and cut in characters, not bytes, so a multi-byte character is never split.
  const Glib::ustring text(url);
  const int length = int(text.size());
  // Allows 8 px a character, at least 9 characters. At 200 px, 60 characters become c = 25 and h =
  // 12: 12 from the head, "…" and 12 from the tail.
  const int c = std::min(std::max(width / 8, 9), length);
  if (c >= length) return url;
  const int h = (c - 1) / 2;
  return (text.substr(0, h) + "…" + text.substr(length - h)).raw();
}

}  // namespace plimo
