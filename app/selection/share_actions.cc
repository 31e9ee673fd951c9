/*
 * Finds which messages of a group carry a file that can be shared, settles on one of them, and
 * hands the share-link sheet a request built from it. Each of the two coroutines takes a session
 * key at its start and compares it again after its waits, so an answer that arrives under another
 * account or session is dropped. Failures in their server steps are caught there and turned into
 * one warning text, looked up by status and then by code. The sheet's `locate` hook leads from the
 * first coroutine into the second, which asks where the link's message is and requests that chat.
 */
#include "app/selection/share_actions.h"

#include <glib.h>

#include <set>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/selection/download_actions.h"
#include "app/state/search/share_links_state.h"
#include "app/state/sections/home_sections.h"

namespace plimo::selection {

namespace {

// Who was signed in when a step began: a step goes on only while the same account and session hold.
struct SessionKey {
  std::optional<int64_t> account;
  // Compared together with the account, so signing in again as the same user under a new
  // generation does not match an old key.
  uint64_t generation = 0;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

SessionKey keyOf(const AppState& state) {
  const Account* user = state.user();
  return {user ? std::optional<int64_t>(user->id) : std::nullopt, state.generation()};
}

bool shareCurrent(const FileActionContext& context, AppState& state, const SessionKey& key) {
  return context.isShown() && keyOf(state) == key && state.shares().enabled() && context.isOnCurrentPage();
}

// Called from the catch blocks, so a failure that arrives after the view or session changed is
// dropped silently.
void warnIfCurrent(const FileActionContext& context, AppState& state, const SessionKey& key, const std::exception_ptr& error) {
  if (shareCurrent(context, state, key)) context.tell(shareWarning(error), true);
}

// Carries the code "no_link", so shareWarning finds its text in the same table as a server's
// answer.
ApiException noLink() { return ApiException(404, std::string(tr("Không có liên kết.")), std::nullopt, false, false, "no_link"); }

}  // namespace

std::vector<ChatMessage> shareableMessages(AppState& state, const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> out;
  for (const ChatMessage& m : messages) {
    if (!m.pending && m.file && !m.file->id.empty() && !fileMarkedGone(state, *m.file)) out.push_back(m);
  }
  return out;
}

std::optional<std::string> shareCodeText(const std::string& code) {
  static const std::vector<std::pair<std::string, const char*>> byCode = {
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
  for (const auto& [known, text] : byCode) {
    if (code == known) return std::string(tr(text));
  }
  return std::nullopt;
}

// A null error, an exception of another type and an unknown code all end in the general text.
std::string shareWarning(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // Tested before the code: a 429 with code "too_many" gives this text, not the one about 5 000
    // links.
    if (e.status == 429) return std::string(tr("Tạo liên kết quá nhiều lần. Thử lại sau."));
    if (std::optional<std::string> text = shareCodeText(e.code)) return *text;
  } catch (...) {
  }
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

std::optional<ChatMessage> sharedMessage(AppState& state, const std::vector<ChatMessage>& messages) {
  ShareLinksState& shares = state.shares();
  if (!shares.enabled()) return std::nullopt;
  for (const ChatMessage& m : shareableMessages(state, messages)) {
    // A person's chat is passed over even when its file has a link.
    if (state.api().isPerson(m.botId)) continue;
    if (shares.hasShareLink(m.file->botId, m.file->id)) return m;
  }
  return std::nullopt;
}

async::Task<void> showMessageShare(FileActionContext context, AppState& state, std::vector<ChatMessage> messages,
                                   bool album, bool existingOnly) {
  const SessionKey key = keyOf(state);
  if (!shareCurrent(context, state, key)) co_return;
  const std::vector<ChatMessage> shareable = shareableMessages(state, messages);
  std::optional<ChatMessage> chosen;
  if (existingOnly) {
    chosen = sharedMessage(state, messages);
  } else {
    for (const ChatMessage& m : shareable) {
      if (album && !(m.album && !m.album->empty())) continue;
      chosen = m;
      break;
    }
  }
  if (!existingOnly && !album && shareable.size() > 1) {
    std::vector<ShareFileChoice> choices;
    for (size_t i = 0; i < shareable.size(); ++i) {
      // Numbers count the shareable messages only: if the second of three is pending, the third is
      // offered as 2.
      choices.push_back({shareable[i].id, static_cast<int>(i + 1), shareable[i].file->name});
    }
    std::optional<int64_t> picked;
    if (context.pickFile) picked = co_await context.pickFile(std::move(choices));
    // Drops the first-file default, so a dismissed picker, or none connected, ends the step below
    // instead of sharing a file nobody chose.
    chosen.reset();
    for (const ChatMessage& m : shareable) {
      if (picked && m.id == *picked) chosen = m;
    }
    if (!shareCurrent(context, state, key)) co_return;
  }
  if (!chosen) co_return;
  const ChatFile file = *chosen->file;
  // The album's files: the same album (none counts as one) from the same side, one per file id.
  int64_t albumCount = 0;
  int64_t albumBytes = 0;
  std::set<std::string> seen;
  for (const ChatMessage& m : shareable) {
    // The id is inserted only after the album and side match, so a file from elsewhere never hides
    // one that counts. Files a, a and b of 5, 5 and 7 bytes give a count of 2 and 12 bytes.
    if (m.album != chosen->album || m.fromBot != chosen->fromBot || !seen.insert(m.file->id).second) continue;
    ++albumCount;
    albumBytes += m.file->size;
  }
  std::optional<ShareLink> link;
  try {
    if (existingOnly) {
      link = co_await state.owned(state.shares().client().shareLinkFor(file.botId, file.id));
      if (!shareCurrent(context, state, key)) co_return;
      // The file has no link of its own, so the link may belong to its album; that is asked for
      // second.
      if (!link && chosen->album && !chosen->album->empty()) {
        link = co_await state.owned(state.shares().client().shareLinkFor(file.botId, file.id, true));
        if (!shareCurrent(context, state, key)) co_return;
      }
      if (!link) {
        context.tell(std::string(tr("Không có liên kết.")), true);
        co_return;
      }
      // The link found decides the form of the sheet, whatever the caller passed.
      album = link->kind == "album";
    }
    // The file may have been marked gone during the waits above.
    if (!context.isShown() || !shareCurrent(context, state, key) || fileMarkedGone(state, file)) co_return;
    if (!context.shareSheet) {
      g_warning("plimochat: share: no share-link sheet is connected here");
      co_return;
    }
    ShareSheetRequest request;
    request.album = album;
    request.link = link;
    request.file = file;
    request.albumCount = albumCount;
    request.albumBytes = albumBytes;
    if (album && !existingOnly) request.albumMessage = chosen;
    AppState* statePointer = &state;
    // Keeps the key from the start of this run, so a sheet left open across a change of session no
    // longer jumps. The state is held by pointer and must outlive the hook.
    request.locate = [context, statePointer, key, album, link, file] {
      if (!shareCurrent(context, *statePointer, key)) return;
      async::spawn(openShareChat(context, *statePointer, album, link, file), "share");
    };
    co_await context.shareSheet(std::move(request));
  } catch (...) {
    warnIfCurrent(context, state, key, std::current_exception());
  }
}

async::Task<void> openShareChat(FileActionContext context, AppState& state, bool album, std::optional<ShareLink> link,
                                ChatFile file, std::function<void()> onLocated) {
  const SessionKey key = keyOf(state);
  if (!shareCurrent(context, state, key)) co_return;
  try {
    if (!link || link->status != ShareStatus::active) {
      std::optional<ShareLink> asked =
          co_await state.owned(state.shares().client().shareLinkFor(file.botId, file.id, album));
      if (!shareCurrent(context, state, key)) co_return;
      // When the server knows no link, an inactive one passed in is kept and still used to find
      // the message.
      if (asked) link = std::move(asked);
    }
    // Caught below, so it is told as a warning and does not reach the caller.
    if (!link) throw noLink();
    const auto [chat, message] = co_await state.owned(state.shares().client().shareLinkWhere(link->id));
    if (!shareCurrent(context, state, key)) co_return;
    if (onLocated) onLocated();
    state.sections().requestOpen(chat, message);
  } catch (...) {
    warnIfCurrent(context, state, key, std::current_exception());
  }
}

}  // namespace plimo::selection
