// What the voice chat panel and bar say, in Vietnamese and English: the call clock, titles, lines,
// hints, cards, the bar's words, and the cut of a reply into the segments the voice player reads.

#include <glib.h>
#include <gtest/gtest.h>

#include "app/localisation/localisation.h"
#include "app/screens/voice_chat/voice_chat_texts.h"

namespace plimo::voice_chat_views {
namespace {

using Spans = std::vector<std::pair<int, int>>;

// Checks the words of the panel and the bar as plain functions: a PanelInputs goes in, and a
// title, clock line, hint, card or list of lines comes out, with no window involved. The same
// inputs are often changed step by step, so the order of the checks within a test matters. Texts
// follow a process-wide language, which this guard switches for its scope; its destructor goes
// back to Vietnamese, not to whatever was set before. The reading tests measure text in UTF-16
// units, not bytes.
struct Language {
  explicit Language(const char* code) { setCurrentLanguage(code); }
  ~Language() { setCurrentLanguage("vi"); }
};

TEST(ClockLabel, Table) {
  // Part seconds are dropped, so 59.9 s reads 0:59, and negative times read 0:00. Hours appear
  // when needed: 3723 s is 1:02:03. 400000 s would be 111 hours and is held at 99:59:59.
  struct Case {
    int64_t micros;
    const char* text;
  } cases[] = {{-3000000, "0:00"}, {59900000, "0:59"}, {5000000, "0:05"},        {754000000, "12:34"},
               {3600000000, "1:00:00"}, {3723000000, "1:02:03"}, {400000000000, "99:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(clockLabel(c.micros), c.text) << c.micros;
}

// Spans are half-open, so each one starts where the last ended and no unit is lost. The first
// segment takes up to 120 units and later ones up to 300: 500 letters give 0-120, 120-420 and
// 420-500.
TEST(ReadingSpans, CutsAtMarksSpacesAndWindows) {
  const std::string plain(121, 'a');
  std::string dot = plain;
  // The mark stays with the text before it, so the cut falls at 81, not 80.
  dot[80] = '.';
  std::string space = plain;
  // This space sits just past the 120-unit window. The first segment takes it in and ends at 121,
  // so no segment is left holding a lone space.
  space[120] = ' ';
  std::string early = plain;
  early[30] = '.';  // a mark within the first third is not a cut
  struct Case {
    std::string text;
    Spans spans;
  } cases[] = {
      {"", {}},
      {"Xin chào.", {{0, 9}}},
      {std::string(120, 'a'), {{0, 120}}},
      {plain, {{0, 120}, {120, 121}}},
      {dot, {{0, 81}, {81, 121}}},
      {space, {{0, 121}}},
      {early, {{0, 120}, {120, 121}}},
      {std::string(500, 'b'), {{0, 120}, {120, 420}, {420, 500}}},
  };
  for (const auto& c : cases) EXPECT_EQ(readingSpans(c.text), c.spans) << c.text;
}

TEST(ReadingSpans, NeverSplitsAnEmoji) {
  // 119 letters, then an emoji (two UTF-16 units: 119 and 120), then more letters: the window end
  // at 120 falls between the halves, so the cut moves back and the emoji stays whole.
  const std::string text = std::string(119, 'a') + "😀" + std::string(10, 'a');
  const Spans spans = readingSpans(text);
  ASSERT_EQ(spans, (Spans{{0, 119}, {119, 131}}));
  // Spans count UTF-16 units while std::string counts bytes, so a span end must be converted
  // before it is used with substr(). Here both are 119, as the text before the emoji is ASCII.
  const size_t cut = byteOfUnit(text, spans[0].second);
  EXPECT_EQ(cut, 119u);
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(cut), nullptr));
  EXPECT_EQ(text.substr(cut, 4), "😀");
}

// The letters and the emoji take 1, 2, 4 and 1 bytes but 1, 1, 2 and 1 units, so unit 4 is byte 7.
// An index past the end gives the size of the text, 8.
TEST(ByteOfUnit, CountsUtf16Units) {
  const std::string text = "aé😀b";
  EXPECT_EQ(byteOfUnit(text, 0), 0u);
  EXPECT_EQ(byteOfUnit(text, 1), 1u);
  EXPECT_EQ(byteOfUnit(text, 2), 3u);
  EXPECT_EQ(byteOfUnit(text, 4), 7u);
  EXPECT_EQ(byteOfUnit(text, 99), text.size());
}

// 100000 - 95000 ms puts the call clock at 0:05 in the tests that use these inputs.
PanelInputs inputs(VoiceChatState state) {
  PanelInputs in;
  in.state = state;
  in.botName = "Echo";
  in.nowMs = 100000;
  in.connectedAt = 95000;
  return in;
}

TEST(PanelTitle, ByStateInBothLanguages) {
  struct Case {
    VoiceChatState state;
    bool calling;
    const char* vi;
    const char* en;
  } cases[] = {
      {VoiceChatState::speaking, true, "Đang gọi…", "Calling…"},
      {VoiceChatState::listening, false, "Đang nghe...", "Listening..."},
      {VoiceChatState::capturing, false, "Đang nghe...", "Listening..."},
      {VoiceChatState::sending, false, "Đang chuyển chữ...", "Transcribing..."},
      {VoiceChatState::waitingBot, false, "Echo đang làm việc · 0:07", "Echo is working · 0:07"},
      {VoiceChatState::speaking, false, "Echo đang nói", "Echo is speaking"},
      {VoiceChatState::paused, false, "Tạm dừng", "Paused"},
      {VoiceChatState::offline, false, "Mất kết nối — đang thử lại", "Connection lost — retrying"},
      {VoiceChatState::ended, false, "Đã kết thúc", "Ended"},
  };
  for (const auto& c : cases) {
    PanelInputs in = inputs(c.state);
    in.calling = c.calling;
    // Set for each row, though the waitingBot title alone shows it: 100000 - 93000 ms is 0:07. The
    // clock line would count from connectedAt and say 0:05.
    in.waitingSince = 93000;
    EXPECT_EQ(panelTitle(in), c.vi);
    // Declared after the Vietnamese check and destroyed at the end of the pass, so the next row
    // starts in Vietnamese again.
    Language en("en");
    EXPECT_EQ(panelTitle(in), c.en);
  }
}

TEST(ClockLine, CallingThenCounting) {
  PanelInputs in = inputs(VoiceChatState::listening);
  EXPECT_EQ(clockLine(in), "Gọi thoại · 0:05");
  EXPECT_EQ(barWords(in), "Echo · đang nghe · 0:05");
  // `calling` is still false here: a missing connection time is enough for the clock line to say
  // that the call is being placed.
  in.connectedAt.reset();
  EXPECT_EQ(clockLine(in), "Gọi thoại · Đang gọi…");
  in.calling = true;
  EXPECT_EQ(barWords(in), "Echo · Đang gọi…");
  Language en("en");
  EXPECT_EQ(clockLine(in), "Voice call · Calling…");
}

TEST(PanelLines, StatusJobsAndNotices) {
  PanelInputs in = inputs(VoiceChatState::waitingBot);
  // A status of bare dots says nothing, so it gets no line of its own and the jobs come first.
  in.botStatus = "…";
  // Four jobs go in and three come out. Job 2 has an empty status, so its line ends after the
  // title with no separator.
  for (int i = 1; i <= 4; ++i) {
    WorkJob job;
    job.title = "việc " + std::to_string(i);
    job.status = i == 2 ? "" : "bước";
    in.jobs.push_back(job);
  }
  in.notice = VoiceChatNotice::sendFailed;
  const std::vector<PanelLine> want = {{"• việc 1 · bước", LineTone::muted},
                                       {"• việc 2", LineTone::muted},
                                       {"• việc 3 · bước", LineTone::muted},
                                       {"Chưa gửi được — tin chờ trong chat", LineTone::warning}};
  EXPECT_EQ(panelLines(in), want);
  // A real status takes the first line, ahead of the jobs, while the notice keeps the last one.
  in.botStatus = "Đang tìm";
  in.notice = VoiceChatNotice::sentMore;
  EXPECT_EQ(panelLines(in).front().text, "Đang tìm");
  EXPECT_EQ(panelLines(in).back(), (PanelLine{"Đã gửi thêm — bot sẽ làm sau", LineTone::accent}));

  PanelInputs listening = inputs(VoiceChatState::listening);
  EXPECT_EQ(panelLines(listening).at(0).text, "Nói tự nhiên. Ngừng một chút là em gửi.");
  listening.holdToTalk = true;
  EXPECT_EQ(panelLines(listening).at(0).text, "Giữ nút micro để nói");
  // While the call is being placed, even the hold-to-talk line gives way and the list is empty.
  listening.calling = true;
  EXPECT_TRUE(panelLines(listening).empty());

  PanelInputs paused = inputs(VoiceChatState::paused);
  paused.waitsForTap = true;
  EXPECT_EQ(panelLines(paused).at(0), (PanelLine{"Chạm để tiếp tục", LineTone::accent}));
}

// Docked hints name the Space key and covering ones a tap; speaking is offered as a way to
// interrupt when barge-in is on. The same inputs in the listening state give an empty hint.
TEST(PanelHint, DockedCoveringAndBargeIn) {
  struct Case {
    bool docked, bargeIn;
    const char* text;
  } cases[] = {{true, true, "Nói hoặc nhấn Space để ngắt"},
               {true, false, "Nhấn Space hoặc chạm để ngắt"},
               {false, true, "Nói hoặc chạm để ngắt lời"},
               {false, false, "Chạm để ngắt lời"}};
  for (const auto& c : cases) {
    PanelInputs in = inputs(VoiceChatState::speaking);
    in.docked = c.docked;
    in.bargeIn = c.bargeIn;
    EXPECT_EQ(panelHint(in), c.text);
    in.state = VoiceChatState::listening;
    EXPECT_EQ(panelHint(in), "");
  }
}

TEST(PanelCard, Choice) {
  PanelInputs in = inputs(VoiceChatState::sending);
  EXPECT_EQ(panelCard(in).kind, CardKind::none);  // sending without a transcript
  in.transcript = "xin chào";
  EXPECT_EQ(panelCard(in).kind, CardKind::transcript);
  EXPECT_EQ(panelCard(in).label, "ANH");
  // The transcript is still set, so this shows that while the bot speaks its reply takes the card
  // from the user's words.
  in.state = VoiceChatState::speaking;
  in.readingText = "Chào anh";
  EXPECT_EQ(panelCard(in).kind, CardKind::reading);
  EXPECT_EQ(panelCard(in).label, "ECHO");
  in.state = VoiceChatState::listening;
  // The reply text stays in the inputs after the reading stops, and this flag keeps it on the card
  // although the state is listening again. The label is the bot's name in capitals plus a stopped
  // mark.
  in.readingStopped = true;
  const Card stopped = panelCard(in);
  EXPECT_EQ(stopped.kind, CardKind::stopped);
  EXPECT_EQ(stopped.label, "ECHO · ĐÃ DỪNG");
  EXPECT_EQ(stopped.text, "Chào anh");
  Language en("en");
  EXPECT_EQ(panelCard(in).label, "ECHO · STOPPED");
}

// Idle shares its wording with listening, so the bar makes no difference between them. The ended
// text starts with a capital, unlike the other activities.
TEST(BarWords, ActivityByState) {
  struct Case {
    VoiceChatState state;
    const char* vi;
  } cases[] = {{VoiceChatState::idle, "đang nghe"},     {VoiceChatState::sending, "đang gửi"},
               {VoiceChatState::waitingBot, "đang làm"}, {VoiceChatState::speaking, "đang nói"},
               {VoiceChatState::paused, "tạm dừng"},     {VoiceChatState::offline, "mất kết nối"},
               {VoiceChatState::ended, "Đã kết thúc"}};
  for (const auto& c : cases) EXPECT_EQ(activityOf(c.state), c.vi);
  EXPECT_EQ(voiceChatSubtitle(), "đang gọi thoại");
  Language en("en");
  EXPECT_NE(voiceChatSubtitle(), "đang gọi thoại");
  EXPECT_EQ(barWords(inputs(VoiceChatState::speaking)), "Echo · speaking · 0:05");
}

}  // namespace
}  // namespace plimo::voice_chat_views
