/*
 * Checks how a reply quote and a forward origin are read from JSON, written back and turned into
 * display text. Parsing picks one of several quote forms (full, deleted, hidden or id only), and
 * the write tests show that the stored form keeps less than the in-memory one. Other tests build a
 * quote from a chat message, decide whether a message may be replied to, and pick the author and
 * preview line to show. Equality between whole quotes is used where each field must match.
 */
#include "app/records/reply_ref.h"

#include <string>

#include <gtest/gtest.h>

#include "app/kit/text.h"
#include "app/records/chat_message.h"

namespace plimo {
namespace {

// Parses literal JSON with a fixed bot id of 42, which is the value the file tests expect to find
// on a parsed file. The optional reply id only matters when the reply itself is null.
std::optional<ReplyRef> read(const char* reply, std::optional<int64_t> replyTo = std::nullopt) {
  return ReplyRef::fromJson(Json::parse(reply), 42, replyTo);
}

// An object must carry a positive integer id: 0, text and negatives are refused even when a reply
// id of 9 is at hand. An array is refused too.
TEST(ReplyRefJson, FormsByPrecedence) {
  EXPECT_FALSE(read(R"({"id": 0})", 9));
  EXPECT_FALSE(read(R"({"id": "3"})", 9));
  EXPECT_FALSE(read(R"({"id": -3})"));
  EXPECT_FALSE(read("[1]", 9));
  // A null reply with a usable reply id becomes the id-only form; a reply id of 0 gives nothing to
  // point at.
  EXPECT_EQ(read("null", 9), ReplyRef::idOnlyRef(9));
  EXPECT_FALSE(read("null", 0));
  // Deleted is tested before hidden, and both before the content, so the text "x" is dropped here.
  EXPECT_EQ(read(R"({"id": 3, "deleted": true, "hidden": true, "text": "x"})"), ReplyRef::deletedRef(3));
  // A flag counts only as the literal true. The number 1 does not mark the quote deleted, so the
  // hidden flag decides.
  EXPECT_EQ(read(R"({"id": 3, "deleted": 1, "hidden": true})"), ReplyRef::hiddenRef(3));
  // "yes" is not a true flag either, so this reads as a full quote. A name of the wrong type
  // becomes empty instead of failing the quote, and a card object is kept only as a yes/no flag.
  std::optional<ReplyRef> full = read(R"({"id": 3, "deleted": "yes", "sender": "bot", "name": 5, "text": "t",
                                          "album": true, "card": {"type": "plan"}})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->fromBot);
  EXPECT_EQ(full->name, "");
  EXPECT_EQ(full->text, "t");
  EXPECT_TRUE(full->album && full->card);
  EXPECT_FALSE(full->deleted || full->hidden || full->idOnly);
}

TEST(ReplyRefJson, ReducedFile) {
  // A quoted file is a reduced record: the mime and size present in this JSON are ignored, and the
  // bot id comes from the caller, not from the JSON.
  std::optional<ReplyRef> r = read(R"({"id": 3, "file": {"id": "f", "kind": "audio", "duration_ms": 3000,
                                       "mime": "audio/mpeg", "size": 9, "thumb": true}})");
  ASSERT_TRUE(r && r->file);
  EXPECT_EQ(r->file->botId, 42);
  EXPECT_EQ(r->file->mime, "");
  EXPECT_EQ(r->file->size, 0);
  EXPECT_TRUE(r->file->hasThumb);
  ASSERT_TRUE(r->file->voice);
  EXPECT_EQ(*r->file->voice, VoiceInfo{.durationMs = 3000});

  // A duration makes voice info only for suitable kinds, so a document with one gets none. A
  // fractional duration such as 3.5 is not accepted even for a voice file.
  r = read(R"({"id": 3, "file": {"id": "f", "kind": "document", "duration_ms": 3000}})");
  EXPECT_FALSE(r->file->voice);
  r = read(R"({"id": 3, "file": {"id": "f", "kind": "voice", "duration_ms": 3.5}})");
  EXPECT_FALSE(r->file->voice);
  // A file without a text id is dropped, but the quote around it still reads.
  r = read(R"({"id": 3, "file": {"id": 5, "kind": "photo"}})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->file);
  r = read(R"({"id": 3, "file": {"id": "f"}})");
  EXPECT_EQ(r->file->kind, "document");
  EXPECT_EQ(r->file->name, "");
}

TEST(ReplyRefJson, WritesItsFormsAndReadsBack) {
  // The exact dumps pin both the member order and the fact that these short forms carry nothing
  // but the id and their flag.
  EXPECT_EQ(ReplyRef::deletedRef(3).toJson().dump(), R"({"id":3,"deleted":true})");
  EXPECT_EQ(ReplyRef::hiddenRef(3).toJson().dump(), R"({"id":3,"hidden":true})");
  // Mime, size and waveform are filled in on purpose, so that their loss on the way through JSON
  // is visible below.
  ReplyRef full{.id = 4, .text = "x", .file = ChatFile{.botId = 42, .id = "f", .kind = "voice", .name = "v.ogg",
                                                     .mime = "audio/ogg", .size = 10, .hasThumb = false,
                                                     .voice = VoiceInfo{.durationMs = 5, .waveform = {1, 2}},
                                                     .gone = true}};
  // The duration is written flat inside the file object, and the file's bot id is not written at
  // all.
  EXPECT_EQ(full.toJson().dump(),
            R"({"id":4,"sender":"user","text":"x","file":{"id":"f","kind":"voice","name":"v.ogg","thumb":false,)"
            R"("gone":true,"duration_ms":5}})");
  // Since the bot id is not stored, the reader has to be given 42 again. Only the duration
  // survives from the voice info; the waveform comes back empty.
  std::optional<ReplyRef> back = ReplyRef::fromJson(full.toJson(), 42, std::nullopt);
  ASSERT_TRUE(back && back->file);
  EXPECT_EQ(back->file->mime, "");
  EXPECT_EQ(back->file->size, 0);
  EXPECT_EQ(back->file->voice, VoiceInfo{.durationMs = 5});
  EXPECT_TRUE(back->file->gone);
}

TEST(ReplyRefFromMessage, KeepsTwoHundredCodePoints) {
  std::string emoji;
  // Each emoji takes four bytes in UTF-8, so 250 of them make 1000 bytes. Cutting to 200 code
  // points must leave exactly 800 bytes, with no character split.
  for (int i = 0; i < 250; ++i) emoji += "😀";
  ChatMessage m{.id = 9, .botId = 42, .fromBot = true, .text = emoji, .card = PlanCardRef{"p"}};
  m.album = "a";
  m.file = ChatFile{.botId = 42, .id = "f", .kind = "photo"};
  const ReplyRef r = ReplyRef::fromMessage(m, "An");
  EXPECT_EQ(kit::codePointCount(r.text), 200u);
  EXPECT_EQ(r.text, emoji.substr(0, 200 * 4));
  EXPECT_EQ(r.id, 9);
  EXPECT_TRUE(r.fromBot && r.album && r.card);
  EXPECT_EQ(r.name, "An");
  // Taken straight from a message, the file is carried over whole, unlike the reduced one read
  // from JSON.
  EXPECT_EQ(r.file, m.file);
  EXPECT_EQ(ReplyRef::fromMessage(ChatMessage{.id = 1, .text = "ngắn"}, "").text, "ngắn");
}

TEST(CanReplyTo, RefusesStagedQuietAndBlocked) {
  // The starting message can be replied to, so each later refusal comes from the one thing changed
  // before it.
  ChatMessage m{.id = 5, .botId = 42, .text = "x"};
  EXPECT_TRUE(canReplyTo(m, false));
  EXPECT_FALSE(canReplyTo(m, true));
  m.kindHint = "receipt";
  EXPECT_FALSE(canReplyTo(m, false));
  m.kindHint = "status";
  EXPECT_FALSE(canReplyTo(m, false));
  m.kindHint = "note";
  EXPECT_TRUE(canReplyTo(m, false));
  m.id = -1;
  EXPECT_FALSE(canReplyTo(m, false));
  // The valid id is put back first, so that only the pending flag can cause the refusal.
  m.id = 5;
  m.pending = true;
  EXPECT_FALSE(canReplyTo(m, false));
}

TEST(ReplyAuthor, ByChatKindAndSide) {
  // With the last argument true the quote's own name is shown. With it false the side decides: the
  // user's own message gets a fixed phrase, and the bot's gets the name passed in, not the quote's
  // "Bình".
  ReplyRef r{.id = 1, .fromBot = false, .name = "Bình"};
  EXPECT_EQ(replyAuthor(r, "Bot", true), "Bình");
  EXPECT_EQ(replyAuthor(r, "Bot", false), "chính mình");
  r.fromBot = true;
  EXPECT_EQ(replyAuthor(r, "Bot", false), "Bot");
}

TEST(ReplyPreview, FallsThroughToWhatTheMessageCarried) {
  // Text comes first, with markup removed and the line break turned into a space. Outer spaces
  // stay as long as something visible remains.
  EXPECT_EQ(replyPreview(ReplyRef{.text = "**a**\nb"}), "a b");
  EXPECT_EQ(replyPreview(ReplyRef{.text = "  x  "}), "  x  ");
  // An empty code fence leaves no visible text, so the preview moves on to the album, and in the
  // next case a blank text moves on to the card.
  EXPECT_EQ(replyPreview(ReplyRef{.text = "```\n```", .album = true}), "Album");
  EXPECT_EQ(replyPreview(ReplyRef{.text = " ", .card = true}), "Kế hoạch");
  EXPECT_EQ(replyPreview(ReplyRef{}), "");
  auto withFile = [](ChatFile file) { return replyPreview(ReplyRef{.file = std::move(file)}); };
  EXPECT_EQ(withFile(ChatFile{.kind = "photo", .name = "a.jpg"}), "Ảnh");
  // The kind alone is enough for a video, while a document is recognised by its extension, as
  // "a.mp4" shows.
  EXPECT_EQ(withFile(ChatFile{.kind = "video", .name = "a"}), "Video");
  EXPECT_EQ(withFile(ChatFile{.kind = "document", .name = "a.mp4"}), "Video");
  // 65,000 ms is 1 minute 5 seconds, shown as 1:05. Without voice info a dash stands in for the
  // time.
  EXPECT_EQ(withFile(ChatFile{.kind = "voice", .voice = VoiceInfo{.durationMs = 65'000}}), "Tin thoại · 1:05");
  EXPECT_EQ(withFile(ChatFile{.kind = "voice"}), "Tin thoại · —");
  // Audio is shown as a named file even when it has a duration; only the voice kind gets the voice
  // label.
  EXPECT_EQ(withFile(ChatFile{.kind = "audio", .name = "bài.mp3", .voice = VoiceInfo{.durationMs = 1}}),
            "Tệp · bài.mp3");
  EXPECT_EQ(withFile(ChatFile{.kind = "document", .name = "hợp đồng.pdf"}), "Tệp · hợp đồng.pdf");
}

TEST(ForwardFrom, ReadsTolerantly) {
  EXPECT_FALSE(ForwardFrom::tryParse(Json(5)));
  // Wrong or fractional members do not fail the record: 7.9 is cut to 7, a numeric name becomes
  // empty, and the date is in seconds, so 1.5 becomes 1500 ms.
  std::optional<ForwardFrom> f = ForwardFrom::tryParse(Json::parse(R"({"id": 7.9, "name": 1, "date": 1.5})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, 7);
  EXPECT_EQ(f->name, "");
  EXPECT_EQ(f->date, instantFromMs(1500));
  // Zero, negative and unrepresentably large dates all leave the date unset.
  EXPECT_FALSE(ForwardFrom::tryParse(Json::parse(R"({"date": 0})")).value().date);
  EXPECT_FALSE(ForwardFrom::tryParse(Json::parse(R"({"date": -3})")).value().date);
  EXPECT_FALSE(ForwardFrom::tryParse(Json::parse(R"({"date": 1e300})")).value().date);
  // An id out of range is held at the nearest 64-bit limit. The last case is the largest unsigned
  // 64-bit value, which does not fit a signed one.
  EXPECT_EQ(ForwardFrom::tryParse(Json::parse(R"({"id": 1e300})")).value().id, INT64_MAX);
  EXPECT_EQ(ForwardFrom::tryParse(Json::parse(R"({"id": -1e300})")).value().id, INT64_MIN);
  EXPECT_EQ(ForwardFrom::tryParse(Json::parse(R"({"id": 18446744073709551615})")).value().id, INT64_MAX);
}

TEST(ForwardFrom, WritesAndNamesDeletedAccounts) {
  // 1999 ms is written as 1, because the date goes out in whole seconds, rounded down.
  ForwardFrom f{.id = 3, .name = "An", .kind = "bot", .date = instantFromMs(1999)};
  EXPECT_EQ(f.toJson().dump(), R"({"id":3,"name":"An","kind":"bot","date":1})");
  EXPECT_EQ(f.shownName(), "An");
  // Deletion changes only the shown name; the stored name is still written. An unset date is left
  // out of the JSON, not written as null.
  f.deleted = true;
  f.date.reset();
  EXPECT_EQ(f.toJson().dump(), R"({"id":3,"name":"An","kind":"bot","deleted":true})");
  EXPECT_EQ(f.shownName(), "Tài khoản đã xoá");
}

}  // namespace
}  // namespace plimo
