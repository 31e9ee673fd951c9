/*
 * Maps the composer's state to localised Vietnamese text. The hint is picked by a chain in which a
 * pending action outranks the kind of chat, and a send failure is matched on its error code. Both
 * functions depend only on their arguments and the active localisation.
 */
#include "app/composer/composer_texts.h"

#include "app/localisation/localisation.h"

namespace plimo::composer {

std::string composerHint(const HintFacts& facts) {
  const bool wide = facts.windowWidth >= kWideHintWidth;
  std::string_view key;
  // The order is the precedence: while a message is edited, a picked option or pending files do
  // not change the hint.
  if (facts.editing) {
    key = "Sửa tin — Enter để lưu, ✕ để thôi";
  } else if (facts.optionPicked) {
    key = "Thêm lời nhắn (không bắt buộc) — Enter để gửi";
  } else if (facts.filesPending) {
    key = "Ghi chú cho tệp (không bắt buộc)";
  } else if (facts.chat == ChatKind::Saved) {
    // A narrow window drops the key help before `enterSends` is looked at. At 599 px the short
    // form shows, at 600 the long one.
    key = !wide ? "Ghi chú cho chính mình…"
          : facts.enterSends
              ? "Ghi chú cho chính mình…  (Enter gửi, Shift+Enter xuống dòng, dán hoặc thả ảnh vào đây)"
              : "Ghi chú cho chính mình…  (Ctrl+Enter gửi, Enter xuống dòng, dán hoặc thả ảnh vào đây)";
  } else if (facts.chat == ChatKind::Group) {
    key = "Nhắn vào nhóm…  (gõ @ để gọi một thành viên)";
  } else if (facts.chat == ChatKind::Bot) {
    key = !wide ? "Nhắn cho bot…"
          : facts.enterSends ? "Nhắn cho bot…  (Enter gửi, Shift+Enter xuống dòng, dán hoặc thả ảnh vào đây)"
                             : "Nhắn cho bot…  (Ctrl+Enter gửi, Enter xuống dòng, dán hoặc thả ảnh vào đây)";
  } else {
    key = "Nhắn tin";
  }
  return std::string(tr(key));
}

SendErrorText sendErrorText(std::string_view code, std::string_view errorText, bool isGroup,
                            bool targetIsCurrentReply) {
  if (code == "reply_not_found") {
    return {std::string(tr("Tin được trả lời không còn nữa — bấm Gửi để gửi không kèm trả lời.")),
            targetIsCurrentReply};
  }
  if (code == "consent_required") {
    return {std::string(isGroup ? tr("Chưa gửi: cần đồng ý thì mới nhắn được vào nhóm này.")
                                : tr("Chưa gửi: cần đồng ý thì mới nhắn được cho bot này."))};
  }
  // An unlisted code shows the server's text without passing through `tr`, and `clearReply` keeps
  // its default of false.
  return {std::string(errorText)};
}

}  // namespace plimo::composer
