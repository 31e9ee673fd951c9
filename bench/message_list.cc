// Figures of the message list's pure core, printed one per line (median of several runs):
//  - cutting a 1 MB text of mixed prose, marks, code blocks and emoji into segments, cold (a new
//    cache) and again from the cache;
//  - building the rows of a chat with 500 loaded messages (a few of them long texts), the first build
//    and a rebuild with the segments cached;
//  - parsing the rich text of those 500 messages.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/message_list/message_rows.h"
#include "app/message_list/rich_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using plimo::ChatMessage;
using namespace plimo::message_list;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <class Body>
double medianMs(int runs, Body body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(msSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string mixedText(size_t bytes) {
  const char* pieces[] = {"Xin chào các bạn, đây là một đoạn văn khá dài để thử cách cắt. ",
                          "**Chữ đậm** và `mã ngắn` với https://example.com/duong-dan?x=1 ",
                          "@someone hỏi /help về 😀 biểu tượng.\n",
                          "\n```python\nfor i in range(10):\n    print(i)\n```\n\n",
                          "# Tiêu đề\n",
                          "Một dòng không có dấu cách:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"};
  std::string text;
  size_t i = 0;
  while (text.size() < bytes) text += pieces[(i++ * 7) % std::size(pieces)];
  return text;
}

}  // namespace

int main() {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(mixedText(1 << 20));
  size_t segments = 0;
  const double cold = medianMs(5, [&] {
    SegmentCache cache;
    segments = cache.segmentsFor(1, std::nullopt, text)->size();
  });
  SegmentCache warm;
  warm.segmentsFor(1, std::nullopt, text);
  const double cached = medianMs(20, [&] { warm.segmentsFor(1, std::nullopt, text); });
  std::printf("segments of a 1 MB mixed text: %zu\n", segments);
  std::printf("cut cold: %.2f ms\n", cold);
  std::printf("cut from the cache: %.3f ms\n", cached);

  std::vector<ChatMessage> history;
  for (int64_t id = 1; id <= 500; ++id) {
    std::string body = id % 50 == 0 ? mixedText(12000) : mixedText(40 + (id * 37) % 400);
    history.push_back(ChatMessage{.id = id, .botId = 1, .fromBot = id % 3 == 0, .text = body, .date = {}});
  }
  size_t rowCount = 0;
  const double firstBuild = medianMs(5, [&] {
    SegmentCache cache;
    MessageRows rows(cache);
    rowCount = rows.build(history).size();
  });
  SegmentCache cache;
  MessageRows rows(cache);
  rows.build(history);
  const double rebuild = medianMs(20, [&] { rows.build(history); });
  const TokenSupport tokens{[](const std::string&, const std::optional<std::string>&) { return std::optional<std::string>("/x"); }};
  const double parse = medianMs(5, [&] {
    for (const ChatMessage& m : history) parseRichText(m.text, &tokens);
  });
  std::printf("rows of 500 messages: %zu\n", rowCount);
  std::printf("rows, first build: %.2f ms\n", firstBuild);
  std::printf("rows, rebuild with cached segments: %.2f ms\n", rebuild);
  std::printf("rich text of 500 messages: %.2f ms\n", parse);
  return 0;
}
