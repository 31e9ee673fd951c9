/*
 * Drives an end book through online and offline stretches and checks which call_end and
 * call_resume frames it hands to its send callback. The fixture's callback appends each frame to
 * one vector, and takeSent empties that vector, so a comparison covers just the frames since the
 * last look. Time comes from a virtual clock, so a case can age an end by a minute without
 * waiting.
 */
#include "app/calls/end_book.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"

namespace plimo::calls {
namespace {

class EndBookTest : public ::testing::Test {
 protected:
  std::vector<Json> takeSent() { return std::exchange(sent, {}); }
  static Json end(const std::string& id, const std::string& reason) {
    return Json{{"type", "call_end"}, {"call_id", id}, {"reason", reason}};
  }
  static Json resume(const std::string& id) {
    return Json{{"type", "call_resume"}, {"call_id", id}, {"device_id", "DEVICE01"}};
  }

  // Declared ahead of the book, which is given the clock and whose callback writes to `sent`:
  // members are built in this order and destroyed in reverse.
  async::VirtualClock clock;
  std::vector<Json> sent;
  EndBook book{clock, [this](const Json& frame) { sent.push_back(frame); }, "DEVICE01"};
};

TEST_F(EndBookTest, AnEndMadeOfflineIsOwedUnlessItSaysFailed) {
  book.sendEnd("a", "hangup", {.owe = true, .resume = true});
  book.sendEnd("b", "failed", {.owe = false});
  // No options given: the expected frames show that such an end is owed but goes out without a
  // call_resume before it.
  book.sendEnd("c", "busy");
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(book.wasEnded("b"));
  book.connected();
  EXPECT_EQ(takeSent(), (std::vector<Json>{resume("a"), end("a", "hangup"), end("c", "busy")}));
  book.lost();
  book.connected();
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(EndBookTest, AnEndSentJustBeforeALossIsResentOnceWithinAMinute) {
  struct Case {
    int64_t ageMs;
    bool resent;
  };
  // Both cases reuse one book and the id "x", so the first must leave nothing behind that the
  // second would send.
  for (const Case& c : {Case{59000, true}, Case{61000, false}}) {
    book.connected();
    takeSent();
    book.sendEnd("x", "hangup", {.owe = true, .resume = true});
    EXPECT_EQ(takeSent(), (std::vector<Json>{end("x", "hangup")}));
    clock.advance(async::Millis(c.ageMs));
    book.lost();
    book.connected();
    std::vector<Json> expected;
    if (c.resent) expected = {resume("x"), end("x", "hangup")};
    EXPECT_EQ(takeSent(), expected) << c.ageMs;
    book.lost();
    book.connected();
    EXPECT_TRUE(takeSent().empty()) << c.ageMs;
  }
}

TEST_F(EndBookTest, ConfirmationsForgetTheRecords) {
  book.sendEnd("owed", "hangup");
  book.confirm("owed");
  book.confirm("unknown");
  book.connected();
  book.sendEnd("sent", "hangup");
  book.sendEnd("other", "decline");
  takeSent();
  book.resumed();  // both were sent on this connection
  book.lost();
  book.connected();
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(book.wasEnded("owed"));
}

TEST_F(EndBookTest, TheSeventeenthEndForgetsTheOldestId) {
  for (int i = 0; i < 17; ++i) book.addEnded("id" + std::to_string(i));
  // Sixteen ids are kept: id0 to id16 are seventeen, so id0 went. Adding id16 again must not count
  // as new, or id1 would go too.
  book.addEnded("id16");
  EXPECT_FALSE(book.wasEnded("id0"));
  EXPECT_TRUE(book.wasEnded("id1"));
  EXPECT_TRUE(book.wasEnded("id16"));
}

TEST_F(EndBookTest, EveryConnectRaisesTheEpoch) {
  EXPECT_EQ(book.epoch(), 0);
  EXPECT_FALSE(book.online());
  book.connected();
  book.lost();
  book.connected();
  // Two connects with a loss between them give 2, so the loss itself does not count.
  EXPECT_EQ(book.epoch(), 2);
  EXPECT_TRUE(book.online());
}

}  // namespace
}  // namespace plimo::calls
