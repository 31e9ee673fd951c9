/*
 * Turns the facts about one row into its context menu, joins the row's texts for copying, and
 * decides when an open menu has lost its ground. menuEntries appends entries in the order they
 * appear, so moving a test moves its entry on screen. The functions keep no state: each answer
 * depends on the arguments alone.
 */
#include "app/message_list/message_menu.h"

#include <algorithm>

#include "app/localisation/localisation.h"

namespace plimo::message_list {

namespace {

MenuEntry entry(std::string value, std::string_view label) {
  MenuEntry e;
  // The key is built before the move below, which leaves `value` unspecified.
  e.key = "bubble-" + value;
  e.value = std::move(value);
  e.label = std::string(label);
  return e;
}

}  // namespace

std::vector<MenuEntry> menuEntries(const MenuFacts& f) {
  std::vector<MenuEntry> out;
  const bool incoming = !f.own;
  if (f.canSelect) out.push_back(entry("select", tr("Chọn")));
  if (f.canReply) out.push_back(entry("reply", tr("Trả lời")));
  if (f.groupChat && f.own && !f.anyPending && f.seenByOffered) out.push_back(entry("seen", tr("Đã xem bởi")));
  const bool download = f.liveFiles > 0;
  if (download) out.push_back(entry("download", tr("Tải xuống")));
  const bool share = download && f.shareLinksOn && f.liveFileWithId && !f.personChat;
  if (share) {
    std::vector<MenuEntry> shares{entry("share", tr("Chia sẻ liên kết"))};
    if (f.inAlbum) shares.push_back(entry("share-album", tr("Chia sẻ album")));
    // A ban disables the share entries instead of dropping them. In an album both then carry the
    // same label, and only their values and keys tell them apart.
    for (MenuEntry& s : shares) {
      if (f.shareBanned) {
        s.label = std::string(tr("Tài khoản đã bị cấm tạo liên kết"));
        s.enabled = false;
      }
      out.push_back(std::move(s));
    }
  }
  // Joins the plain download entry rather than replacing it: one live file gives "download" alone,
  // three give both.
  if (f.liveFiles > 1) {
    out.push_back(entry("download-all", trf("Tải tất cả ({n})", {{"n", f.liveFiles}})));
  }
  if (f.canSpeak) out.push_back(entry("speak", tr("Đọc to")));
  if (f.canSaveToSaved && !f.savedChat && !f.anyPending) out.push_back(entry("save", tr("Lưu vào Tin nhắn lưu trữ")));
  if (f.hasCopyText) out.push_back(entry("copy", tr("Sao chép")));
  if (f.oneVoice && f.transcriptReady) out.push_back(entry("copy-words", tr("Chép chữ")));
  if (f.own && !f.anyPending && f.oneVoice && !f.groupChat && !f.personChat) {
    out.push_back(entry("edit-words", tr("Sửa chữ")));
  }
  if (f.canPin && !f.anyPending) {
    out.push_back(f.pinned ? entry("unpin", tr("Bỏ ghim")) : entry("pin", tr("Ghim")));
    if (f.pinned && f.canRemember) {
      MenuEntry remember = entry("remember", tr("Bot luôn nhớ"));
      // Set even when false: a filled `checked` is what makes this a check entry, and the other
      // entries leave it empty.
      remember.checked = f.remembered;
      out.push_back(std::move(remember));
    }
  }
  if (f.own && !f.anyPending && f.canEdit && f.hasCopyText && f.messages == 1) out.push_back(entry("edit", tr("Sửa")));
  if (f.canDelete) {
    MenuEntry del = entry("delete", tr("Xoá"));
    del.danger = true;
    out.push_back(std::move(del));
  }
  if (incoming) {
    MenuEntry report = entry("report", tr("Báo cáo"));
    report.danger = true;
    out.push_back(std::move(report));
  }
  return out;
}

std::string rowCopyText(const std::vector<ChatMessage>& row) {
  std::string text;
  for (const ChatMessage& m : row) {
    if (m.text.empty()) continue;
    // The break goes in only once something precedes it, so the texts "a", "" and "b" give two
    // lines with no blank one.
    if (!text.empty()) text += '\n';
    text += m.text;
  }
  return text;
}

bool menuClosesOn(int64_t chat, const std::vector<int64_t>& rowIds, const DeletedMessages& deleted) {
  if (deleted.chat != chat) return false;
  return std::any_of(rowIds.begin(), rowIds.end(), [&](int64_t id) {
    // The limit is inclusive: with `upTo` 50 a row holding message 50 closes the menu, while one
    // holding only 51 stays unless `ids` names it.
    return deleted.ids.contains(id) || (deleted.upTo && id <= *deleted.upTo);
  });
}

bool menuClosesOn(int64_t chat, const ChatGone& gone) { return gone.chatId == chat; }

}  // namespace plimo::message_list
