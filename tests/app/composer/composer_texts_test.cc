/*
 * Pins down the wording the composer shows: the placeholder hint for its present state, and the
 * message after a failed send. Each test walks a table of inputs and compares whole strings, so a
 * change to a text must be made here too.
 */
#include "app/composer/composer_texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace plimo::composer {
namespace {

TEST(ComposerTextsTest, TheHintIsTheFirstThatApplies) {
  struct Case {
    // Rows name only the facts that matter to them; the others keep the defaults of HintFacts.
    HintFacts facts;
    const char* expected;
  };
  // The first rows set several facts at once to fix the precedence: editing, then a picked option,
  // then pending files, then the chat kind. The key help appears for Saved at width 600 but not at
  // 599, and enterSends decides which keys it names. The group hint keeps its "@" advice even at
  // 300, and the Person hint stays short even at 900.
  const std::vector<Case> cases = {
      {{.editing = true, .optionPicked = true, .filesPending = true}, "Sửa tin — Enter để lưu, ✕ để thôi"},
      {{.optionPicked = true, .filesPending = true}, "Thêm lời nhắn (không bắt buộc) — Enter để gửi"},
      {{.filesPending = true, .chat = ChatKind::Saved}, "Ghi chú cho tệp (không bắt buộc)"},
      {{.chat = ChatKind::Saved, .windowWidth = 600, .enterSends = true},
       "Ghi chú cho chính mình…  (Enter gửi, Shift+Enter xuống dòng, dán hoặc thả ảnh vào đây)"},
      {{.chat = ChatKind::Saved, .windowWidth = 900, .enterSends = false},
       "Ghi chú cho chính mình…  (Ctrl+Enter gửi, Enter xuống dòng, dán hoặc thả ảnh vào đây)"},
      {{.chat = ChatKind::Saved, .windowWidth = 599}, "Ghi chú cho chính mình…"},
      {{.chat = ChatKind::Group, .windowWidth = 300}, "Nhắn vào nhóm…  (gõ @ để gọi một thành viên)"},
      {{.chat = ChatKind::Bot, .windowWidth = 800, .enterSends = true},
       "Nhắn cho bot…  (Enter gửi, Shift+Enter xuống dòng, dán hoặc thả ảnh vào đây)"},
      {{.chat = ChatKind::Bot, .windowWidth = 800, .enterSends = false},
       "Nhắn cho bot…  (Ctrl+Enter gửi, Enter xuống dòng, dán hoặc thả ảnh vào đây)"},
      {{.chat = ChatKind::Bot, .windowWidth = 400}, "Nhắn cho bot…"},
      {{.chat = ChatKind::Person, .windowWidth = 900}, "Nhắn tin"},
  };
  for (const Case& c : cases) EXPECT_EQ(composerHint(c.facts), c.expected);
}

TEST(ComposerTextsTest, AFailedSendSaysWhyAndAVanishedReplyIsDropped) {
  struct Case {
    const char* code;
    bool isGroup;
    // Tells whether the reply target is still the one the failed send used; only then may the
    // error clear it.
    bool current;
    const char* text;
    bool clearReply;
  };
  const std::vector<Case> cases = {
      {"reply_not_found", false, true, "Tin được trả lời không còn nữa — bấm Gửi để gửi không kèm trả lời.", true},
      // A reply target chosen since the failed send stays.
      {"reply_not_found", false, false, "Tin được trả lời không còn nữa — bấm Gửi để gửi không kèm trả lời.", false},
      {"consent_required", true, true, "Chưa gửi: cần đồng ý thì mới nhắn được vào nhóm này.", false},
      {"consent_required", false, true, "Chưa gửi: cần đồng ý thì mới nhắn được cho bot này.", false},
      {"rate_limited", false, true, "Chậm lại chút", false},
  };
  for (const Case& c : cases) {
    // The second argument is the fallback text. It comes back unchanged for "rate_limited", while
    // the other two codes replace it with their own wording.
    const SendErrorText said = sendErrorText(c.code, "Chậm lại chút", c.isGroup, c.current);
    EXPECT_EQ(said.text, c.text) << c.code;
    EXPECT_EQ(said.clearReply, c.clearReply) << c.code;
  }
}

}  // namespace
}  // namespace plimo::composer
