// The resumable uploader over a scripted upload server on the virtual clock: chunks and probes,
// back-off and ticket renewals, the slow-link cap, receipts, and the resume records.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/async/sleep.h"
#include "app/async/soup.h"
#include "app/kit/base64.h"
#include "app/kit/sha256.h"
#include "app/transfers/store_upload.h"
#include "tests/app/transfers/transfer_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// One request to the upload URL as the scripted server saw it.
struct Call {
  std::string method;
  std::string ticket;
  // The Content-Range as sent, or empty for a probe.
  std::string range;
  int64_t start = 0;
  int64_t length = 0;
  // Virtual time at which the request arrived, taken before any scripted delay.
  int64_t atMs = 0;
};

// What the server does with one HEAD or PUT instead of its normal answer.
struct Fault {
  // pass uses up a place in the queue but gives the normal answer, transport throws as a broken
  // connection does, status answers with code and body, and offset answers 200 with a chosen
  // Upload-Offset.
  enum Kind { pass, transport, status, offset } kind = status;
  int code = 0;
  std::string offsetText;  // for `offset`: the "Upload-Offset" the probe answers ("" for none)
  std::string body;
};

// An upload server that keeps the bytes it was sent and answers as the service does, unless the test
// scripted a fault for the next request.
class ScriptedServer final : public UploadServer {
 public:
  explicit ScriptedServer(async::Clock& clock) : _clock(clock) {}

  kit::Origin origin() const override { return *kit::parseOrigin("https://chat.example"); }

  async::Task<Json> reserveUpload(int64_t, std::shared_ptr<IncomingFile> file, std::function<void()> check,
                                  std::string kind) override {
    // Counted before a refusal can be thrown, so refused attempts show up in the number too.
    ++reservations;
    kinds.push_back(kind);
    if (check) check();
    if (reserveFailure) throw *reserveFailure;
    size = file->size();
    // A new reservation starts with nothing held, under an id made from the count: "up1", then
    // "up2".
    held.clear();
    co_return answer("up" + std::to_string(reservations));
  }

  async::Task<Json> refreshUploadTicket(int64_t, std::string uploadId, std::function<void()>) override {
    ++ticketRequests;
    ticketIds.push_back(uploadId);
    if (ticketFailure) throw *ticketFailure;
    // A renewal leaves the held bytes alone and hands out the next ticket for the same upload.
    co_return answer(uploadId);
  }

  async::Task<UploadAnswer> uploadBytes(std::string method, std::string url, std::string ticket,
                                        async::AbortSignal abort, std::optional<async::BytesPtr> bytes,
                                        std::optional<std::string> range,
                                        std::function<void(uint64_t)> onBytesSent) override {
    Call call{method, ticket, range.value_or(""), 0, bytes ? static_cast<int64_t>(g_bytes_get_size(bytes->get())) : 0,
              _clock.monotonicMs()};
    // Reads the start out of a range such as "bytes 100-199/250": the prefix "bytes " has 6
    // characters and the dash is at 9, so 3 characters give 100.
    if (range) call.start = std::stoll(range->substr(6, range->find('-') - 6));
    // Recorded before delays and faults, so a request that fails or is aborted is listed as well.
    // From here on calls.size() is the number of this request, counted from 1 and with probes
    // included.
    calls.push_back(call);
    // Time on the wire: one step per slice of the upload client, each reported as it goes.
    int64_t sent = 0;
    const int64_t total = call.length;
    // Set once per request and for PUTs alone; a probe has no bytes to spend time on.
    const int64_t perSlice = method == "PUT" && sliceDelay ? sliceDelay(calls.size()) : 0;
    while (method == "PUT" && sent < total) {
      if (perSlice > 0) co_await async::sleepFor(_clock, std::chrono::milliseconds(perSlice), abort);
      // Also catches an abort when there is no delay. An abort leaves before the bytes are stored
      // below, so held does not change.
      if (abort.aborted()) throw async::AbortedError("upload aborted");
      // The report is the running total and not the size of the slice: a body of 300000 bytes is
      // reported as 262144 and then 300000.
      sent = std::min<int64_t>(sent + 262144, total);
      if (onBytesSent) onBytesSent(static_cast<uint64_t>(sent));
    }
    // Time between the last byte and the answer. It comes on top of the slice times and reports no
    // progress.
    if (method == "PUT" && putDelay) co_await async::sleepFor(_clock, std::chrono::milliseconds(putDelay(calls.size())), abort);
    // Separate queues, so the probe after a failed PUT does not use up a fault meant for the next
    // PUT.
    std::deque<Fault>& queue = method == "HEAD" ? probeFaults : faults;
    std::optional<Fault> scripted;
    if (!queue.empty()) {
      scripted = queue.front();
      queue.pop_front();
    }
    if (scripted && scripted->kind != Fault::pass) {
      Fault fault = *scripted;
      // Thrown before anything is stored, so the next probe reports the old offset.
      if (fault.kind == Fault::transport) throw async::TransportError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "reset");
      if (fault.kind == Fault::offset) {
        UploadAnswer odd{200, {}, ""};
        if (!fault.offsetText.empty()) odd.headers.push_back({"upload-offset", fault.offsetText});
        co_return odd;
      }
      co_return UploadAnswer{fault.code, {}, fault.body};
    }
    if (method == "HEAD") co_return UploadAnswer{200, {{"Upload-Offset", std::to_string(held.size())}}, ""};
    const std::string piece(async::bytesView(bytes->get()));
    // A chunk that starts beyond the held bytes would leave a hole. A start at or before the end
    // is accepted, which lets a chunk be sent again.
    if (call.start > static_cast<int64_t>(held.size())) co_return UploadAnswer{409, {}, R"({"error":"gap"})"};
    // Grows when needed and then overwrites in place. With 250 bytes held, a repeat of 150 to 249
    // leaves the size at 250.
    if (held.size() < static_cast<size_t>(call.start) + piece.size()) held.resize(call.start + piece.size());
    held.replace(static_cast<size_t>(call.start), piece.size(), piece);
    Json out{{"offset", held.size()}};
    // The receipt comes with a PUT that leaves the file complete, including a repeat of the last
    // chunk when all bytes were already there.
    if (static_cast<int64_t>(held.size()) == size && !withholdReceipt) out["receipt"] = receipt;
    co_return UploadAnswer{200, {}, kit::dumpJson(out)};
  }

  Json answer(const std::string& id) {
    // Reservations and renewals share one ticket counter, so "t2" in a test means that one ticket
    // was handed out before it.
    Json out{{"upload_id", id}, {"url", "https://store.example/u/" + id}, {"ticket", "t" + std::to_string(++tickets)}};
    // A discarded Json value leaves the field out of the answer altogether.
    if (!chunk.is_discarded()) out["chunk"] = chunk;
    return out;
  }

  std::vector<Call> puts() const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.method == "PUT") out.push_back(c);
    }
    return out;
  }
  // Whatever is not a PUT was a probe, because the upload address is called with these two
  // methods.
  size_t heads() const { return calls.size() - puts().size(); }

  int reservations = 0;
  int ticketRequests = 0;
  int tickets = 0;
  std::vector<std::string> kinds;
  std::vector<std::string> ticketIds;
  std::optional<ApiException> reserveFailure;
  std::optional<ApiException> ticketFailure;
  // Small enough to follow by hand: a file of 250 bytes goes out as 100, 100 and 50.
  Json chunk = 100;
  // Faults of the next PUTs and of the next probes, in order.
  std::deque<Fault> faults;
  std::deque<Fault> probeFaults;
  // Both hooks get the number of the request and return milliseconds, sliceDelay for a slice of
  // 262144 bytes and putDelay for the whole PUT.
  std::function<int64_t(size_t)> sliceDelay;
  std::function<int64_t(size_t)> putDelay;
  bool withholdReceipt = false;
  std::string receipt = "r.sig";
  int64_t size = 0;
  std::string held;
  std::vector<Call> calls;

 private:
  async::Clock& _clock;
};

// Two calls with the same size give different objects with equal bytes, which the restart tests
// need.
std::shared_ptr<IncomingFile> fileOf(int64_t size, std::string name = "a.pdf") {
  return IncomingFile::fromBytes(std::move(name), patternBytes(size), "application/pdf");
}

class StoreUploadTest : public LoopTest {
 protected:
  // The account id goes into the key of the resume record; an empty one turns record keeping off.
  std::unique_ptr<StoreUpload> uploader(std::optional<int64_t> account = 7) {
    return std::make_unique<StoreUpload>(server, account, clock, store);
  }

  // What the callbacks of one send collected. It is held by shared_ptr because the callbacks keep
  // it too and may outlast the call that made it.
  struct Run {
    std::vector<double> progress;
    int committed = 0;
    int sending = 0;
    std::vector<Json> remembered;
    std::shared_ptr<Outcome<std::string>> result;
  };

  // Starts a send of `file` into chat 42 and drives it to its end, moving virtual time as needed.
  std::shared_ptr<Run> send(StoreUpload& up, std::shared_ptr<IncomingFile> file, bool automatic = false,
                            bool watchSending = false, bool remember = false, std::optional<Json> resume = {},
                            async::AbortSignal abort = {}) {
    auto run = std::make_shared<Run>();
    StoreUpload::SendOptions options;
    options.progress = [run](double f) { run->progress.push_back(f); };
    // Set on request alone, because the presence of this hook changes the behaviour: with it the
    // uploader writes no record of its own to the device store.
    if (remember) options.remember = [run](const Json& j) { run->remembered.push_back(j); };
    options.resume = std::move(resume);
    StoreUpload::Callback sending;
    if (watchSending) sending = [run] { ++run->sending; };
    run->result = start(up.send(42, file, std::move(abort), automatic, checkFn(), "document",
                                [run] { ++run->committed; }, std::move(sending), std::move(options)));
    // Two hours of virtual time are far more than the back-offs and slow chunks of these tests
    // take, so reaching the limit means the send hangs.
    EXPECT_TRUE(clock.runUntil([run] { return run->result->done; }, std::chrono::hours(2)));
    return run;
  }

  // A new server and an empty device store, for the next case of a table.
  void fresh() {
    // uploader() passes on the server that is current at that moment, so fresh() has to come
    // before it. The clock is not reset, which is why tests in a loop measure from a time they
    // took themselves.
    server = std::make_shared<ScriptedServer>(clock);
    store = MemoryStore();
  }

  StoreUpload::Check checkFn() {
    return [this] {
      // The flag is read when the check runs, so a test can cancel a send that is already under
      // way.
      ++checks;
      if (failCheck) throw std::runtime_error("send cancelled");
    };
  }

  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>(clock);
  MemoryStore store;
  int checks = 0;
  bool failCheck = false;
};

TEST_F(StoreUploadTest, AnEmptyFileFailsBeforeAnyRequest) {
  auto up = uploader();
  auto run = send(*up, fileOf(0));
  auto error = run->result->errorAs<ApiException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 400);
  // The exception already carries the text for the user, in Vietnamese, though no server was
  // asked.
  EXPECT_EQ(error->error, "Tệp rỗng.");
  EXPECT_EQ(server->reservations, 0);
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(StoreUploadTest, SendsTheFileInChunksAndGivesTheReceipt) {
  auto up = uploader();
  auto file = fileOf(250);
  auto run = send(*up, file, false, false, true);
  EXPECT_EQ(run->result->get(), "r.sig");
  EXPECT_EQ(server->held, patternBytes(250));
  std::vector<std::string> ranges;
  for (const Call& c : server->puts()) ranges.push_back(c.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-99/250", "bytes 100-199/250", "bytes 200-249/250"}));
  EXPECT_EQ(server->heads(), 0u);
  for (const Call& c : server->calls) EXPECT_EQ(c.ticket, "t1");
  // 100, 200 and 250 bytes out of 250. The end is reported once, with the receipt.
  EXPECT_EQ(run->progress, (std::vector<double>{0.4, 0.8, 1.0}));
  EXPECT_EQ(run->committed, 4);  // the reservation, two chunks and the receipt
  // Called once, after the reservation, with all four fields needed to resume. The chunks do not
  // call it again, since the offset is asked from the server.
  ASSERT_EQ(run->remembered.size(), 1u);
  EXPECT_EQ(run->remembered[0], (Json{{"upload_id", "up1"}, {"url", "https://store.example/u/up1"}, {"ticket", "t1"},
                                      {"chunk", 100}}));
  auto upload = up->upload(42, file);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->id, "up1");
  EXPECT_EQ(upload->committed, 250);
  EXPECT_EQ(upload->receipt, "r.sig");
  EXPECT_EQ(server->kinds, std::vector<std::string>{"document"});
}

// onCommitted means the server took something new: a reservation, bytes beyond what it was known to
// hold, or a receipt not had before. Bytes it already held, probed or sent again, never count.
TEST_F(StoreUploadTest, OnCommittedComesOnlyForWhatTheServerTookAnew) {
  using Before = std::function<void(StoreUpload&, const std::shared_ptr<IncomingFile>&)>;
  // Brings the server or the uploader into the starting state of a case, with the same file object
  // that is then sent.
  struct Case {
    const char* what;
    Before before;
    std::optional<Json> resume;
    int committed;
  } cases[] = {
      {"a new upload", nullptr, std::nullopt, 4},
      {"a resumed upload the server holds whole: the probe and the receipt",
       [this](StoreUpload&, const std::shared_ptr<IncomingFile>&) {
         server->size = 250;
         // The resume data holds no offset, so the probe raises the known bytes from 0 to 250,
         // which counts once, and the receipt counts as the second.
         server->held = patternBytes(250);
       },
       Json{{"upload_id", "up9"}, {"url", "https://store.example/u/up9"}, {"ticket", "t"}, {"chunk", 100}}, 2},
      {"the same file again with its receipt: nothing",
       [this](StoreUpload& up, const std::shared_ptr<IncomingFile>& file) { send(up, file); }, std::nullopt, 0},
      {"a new delivery after the server lost the tail: only the new receipt",
       [this](StoreUpload& up, const std::shared_ptr<IncomingFile>& file) {
         send(up, file);
         server->held.resize(100);
         // The known offset stays at 250 while the server falls back to 100. Bytes 100 to 249 are
         // sent again below that mark and do not count, which leaves the receipt.
         up.upload(42, file)->resetForDelivery();
       },
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // Built after fresh() and used for the preparation too, because the last two cases depend on
    // what this uploader remembers.
    auto up = uploader();
    auto file = fileOf(250);
    if (c.before) c.before(*up, file);
    auto run = send(*up, file, false, false, false, c.resume);
    EXPECT_EQ(run->result->get(), "r.sig");
    EXPECT_EQ(server->held, patternBytes(250));
    EXPECT_EQ(run->committed, c.committed);
  }
}

TEST_F(StoreUploadTest, TheGrantedChunkIsReadByTheIntegerRuleAndCapped) {
  // 8388608 is both the default and the upper limit. Zero, negative, fractional, missing and text
  // values fall back to it, 20000000 is cut down to it, and 3000000 passes unchanged.
  struct Case {
    Json chunk;
    int64_t expected;
  } cases[] = {{0, 8388608}, {-1, 8388608}, {2.5, 8388608}, {Json(), 8388608}, {"100", 8388608},
               {20000000, 8388608}, {3000000, 3000000}};
  for (const Case& c : cases) {
    Json answer{{"upload_id", "u"}, {"url", "https://s.example/u"}, {"ticket", "t"}};
    // A null in the table stands for an answer without the field.
    if (!c.chunk.is_null()) answer["chunk"] = c.chunk;
    EXPECT_EQ(StoreUpload::Upload::fromJson(answer).chunk, c.expected) << c.chunk.dump();
  }
  for (const char* missing : {"upload_id", "url", "ticket"}) {
    Json answer{{"upload_id", "u"}, {"url", "https://s.example/u"}, {"ticket", "t"}};
    // Replaces one required field with a number: a value of the wrong type is a format error and
    // is not converted.
    answer[missing] = 5;
    EXPECT_THROW(StoreUpload::Upload::fromJson(answer), FormatError) << missing;
  }
  // The address comes from an answer, so its scheme is checked; a file URL is rejected like a
  // malformed field.
  EXPECT_THROW(StoreUpload::Upload::fromJson(Json{{"upload_id", "u"}, {"url", "file:///etc/passwd"}, {"ticket", "t"}}),
               FormatError);
}

TEST_F(StoreUploadTest, AProbeAtTheFullSizeSendsTheLastChunkAgainForTheReceipt) {
  auto up = uploader();
  server->size = 250;
  server->held = patternBytes(250);
  // The data a remember hook would have kept. It has no offset, so the send opens with a probe.
  Json resume{{"upload_id", "up9"}, {"url", "https://store.example/u/up9"}, {"ticket", "old"}, {"chunk", 100}};
  auto run = send(*up, fileOf(250), /*automatic=*/false, false, false, resume);
  EXPECT_EQ(run->result->get(), "r.sig");
  ASSERT_EQ(server->calls.size(), 2u);
  EXPECT_EQ(server->calls[0].method, "HEAD");
  // A send that is not automatic tries the stored ticket as it is and would renew it after a
  // refusal.
  EXPECT_EQ(server->calls[0].ticket, "old");
  // All bytes are there but the receipt comes with a PUT, so one chunk is sent again, counted back
  // from the end: 250 - 100 = 150.
  EXPECT_EQ(server->calls[1].range, "bytes 150-249/250");
  EXPECT_EQ(server->ticketRequests, 0);
  EXPECT_EQ(server->reservations, 0);
  // Progress from the probe stops short of the end until the receipt is in.
  EXPECT_EQ(run->progress, (std::vector<double>{249.0 / 250.0, 1.0}));
}

TEST_F(StoreUploadTest, AnAutomaticResumeFetchesATicketFirst) {
  auto up = uploader();
  server->size = 250;
  server->held = patternBytes(120);
  Json resume{{"upload_id", "up9"}, {"url", "https://store.example/u/up9"}, {"ticket", "old"}, {"chunk", 100}};
  auto run = send(*up, fileOf(250), /*automatic=*/true, false, true, resume);
  EXPECT_EQ(run->result->get(), "r.sig");
  // An automatic send does not try the stored ticket. It fetches a new one before the probe, and
  // the hook is told so that the caller stores the new one.
  EXPECT_EQ(server->ticketIds, std::vector<std::string>{"up9"});
  ASSERT_EQ(run->remembered.size(), 1u);
  EXPECT_EQ(run->remembered[0]["ticket"], "t1");
  EXPECT_EQ(server->calls[0].method, "HEAD");
  // The chunk starts where the server stands and not on a multiple of 100: from 120 it covers 120
  // to 219.
  EXPECT_EQ(server->calls[1].range, "bytes 120-219/250");
}

TEST_F(StoreUploadTest, ABadUploadOffsetIsA502ThatBacksOffAndProbesAgain) {
  // Beyond the file size, negative, not a number, missing, and too large for 64 bits. None of them
  // may be taken as a position in the file.
  for (const std::string bad : {"251", "-1", "abc", "", "99999999999999999999"}) {
    fresh();
    server->size = 250;
    server->held = patternBytes(100);
    server->probeFaults.push_back(Fault{Fault::offset, 0, bad});
    auto up = uploader();
    Json resume{{"upload_id", "u"}, {"url", "https://store.example/u/u"}, {"ticket", "t"}, {"chunk", 100}};
    const int64_t begun = clock.monotonicMs();
    auto run = send(*up, fileOf(250), false, false, false, resume);
    EXPECT_EQ(run->result->get(), "r.sig") << bad;
    ASSERT_GE(server->calls.size(), 2u);
    EXPECT_EQ(server->calls[1].method, "HEAD") << bad;
    // The first back-off step is one second, and after it the uploader probes again, because it
    // still does not know where to go on.
    EXPECT_EQ(server->calls[1].atMs - begun, 1000) << bad;
  }
}

TEST_F(StoreUploadTest, TransportFailuresBackOffOneTwoFourEightSixteenThenGiveUp) {
  auto up = uploader();
  // One failure more than there are back-off steps. The waits of 1, 2, 4, 8 and 16 s put the
  // attempts at 0, 1, 3, 7, 15 and 31 s, and the sixth failure ends the send.
  for (int i = 0; i < 6; ++i) server->faults.push_back(Fault{Fault::transport});
  const int64_t begun = clock.monotonicMs();
  auto run = send(*up, fileOf(250));
  EXPECT_TRUE(run->result->errorAs<StoreUnavailable>());
  std::vector<int64_t> at;
  for (const Call& c : server->puts()) at.push_back(c.atMs - begun);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000}));
  // A broken connection leaves it open how much arrived, so a probe comes before each of the five
  // repeats.
  EXPECT_EQ(server->heads(), 5u);
}

TEST_F(StoreUploadTest, AChunkThatGoesThroughStartsTheBackOffCountAgain) {
  auto up = uploader();
  // Three failures, one good chunk, then five more failures: still within the limit.
  for (int i = 0; i < 3; ++i) server->faults.push_back(Fault{Fault::transport});
  // Lets the first chunk through. Without a new count after it, the eight failures would add up to
  // more than the five that are allowed.
  server->faults.push_back(Fault{Fault::pass});
  for (int i = 0; i < 5; ++i) server->faults.push_back(Fault{Fault::status, 503});
  auto run = send(*up, fileOf(250));
  EXPECT_EQ(run->result->get(), "r.sig");
  EXPECT_EQ(server->held, patternBytes(250));
}

TEST_F(StoreUploadTest, ExpiredTicketsAreRenewedFiveTimesAtMost) {
  auto up = uploader();
  // The first PUT is refused, the ticket renewed, and the same chunk sent again, so two chunks
  // take three PUTs.
  server->faults.push_back(Fault{Fault::status, 401});
  auto run = send(*up, fileOf(150), false, false, true);
  EXPECT_EQ(run->result->get(), "r.sig");
  EXPECT_EQ(server->ticketRequests, 1);
  std::vector<std::string> tickets;
  for (const Call& c : server->puts()) tickets.push_back(c.ticket);
  EXPECT_EQ(tickets, (std::vector<std::string>{"t1", "t2", "t2"}));
  EXPECT_EQ(server->heads(), 0u);  // a PUT refused for its ticket is sent again without a probe
  // Once for the reservation and once for the renewal, so that the kept ticket is the one that
  // works.
  ASSERT_EQ(run->remembered.size(), 2u);
  EXPECT_EQ(run->remembered[1]["ticket"], "t2");

  fresh();
  // Five refusals are answered with a renewal each; the sixth is passed on to the caller as the
  // 401 it is.
  for (int i = 0; i < 6; ++i) server->faults.push_back(Fault{Fault::status, 401});
  auto again = uploader();
  auto refused = send(*again, fileOf(150));
  auto error = refused->result->errorAs<ApiException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 401);
  EXPECT_EQ(server->ticketRequests, 5);
}

TEST_F(StoreUploadTest, StatusesThatArePassedOnOrRetried) {
  struct Case {
    int status;
    int faults;
    bool succeeds;
    // The file of 150 bytes needs two good PUTs, so a send that succeeds takes the faults plus
    // two: 5 + 2 = 7 and 1 + 2 = 3. One that fails stops at its last fault.
    size_t puts;
  } cases[] = {
      {507, 1, false, 1},  // passed on at once
      {400, 1, false, 1},
      {409, 5, true, 7},   // five back-offs, then the chunk goes through (and the last one)
      {409, 6, false, 6},  // the sixth 409 is passed on
      {408, 1, true, 3},
      {500, 1, true, 3},
  };
  for (const Case& c : cases) {
    fresh();
    for (int i = 0; i < c.faults; ++i) server->faults.push_back(Fault{Fault::status, c.status});
    auto up = uploader();
    auto run = send(*up, fileOf(150));
    if (c.succeeds) {
      EXPECT_EQ(run->result->get(), "r.sig") << c.status;
    } else {
      auto error = run->result->errorAs<ApiException>();
      ASSERT_TRUE(error) << c.status;
      EXPECT_EQ(error->status, c.status);
    }
    EXPECT_EQ(server->puts().size(), c.puts) << c.status;
  }
}

TEST_F(StoreUploadTest, AnErrorAnswerCarriesTheServiceText) {
  UploadAnswer answer{413, {{"Retry-After", "7"}}, R"({"error":"Quá lớn"})"};
  try {
    // For an error status read() throws. The text comes from the "error" field of the body and the
    // wait from the Retry-After header, kept as a string.
    StoreUploadAccess::read(answer);
    FAIL();
  } catch (const ApiException& e) {
    EXPECT_EQ(e.status, 413);
    EXPECT_EQ(e.error, "Quá lớn");
    EXPECT_EQ(e.retryAfter, "7");
    EXPECT_FALSE(e.rejectedBeforeWrite);
  }
  try {
    // A body that is not JSON gives a general text with the status in it, so the page of a proxy
    // does not reach the user.
    StoreUploadAccess::read(UploadAnswer{500, {}, "<html>"});
    FAIL();
  } catch (const ApiException& e) {
    EXPECT_EQ(e.error, "Máy chủ báo lỗi 500.");
  }
  // A good status with a body that is no JSON object, or no valid text, gives an empty object.
  // Callers can look up fields without testing the type first.
  EXPECT_EQ(StoreUploadAccess::read(UploadAnswer{200, {}, "[1]"}), Json::object());
  EXPECT_EQ(StoreUploadAccess::read(UploadAnswer{200, {}, "\xff"}), Json::object());
}

TEST_F(StoreUploadTest, AnAutomaticSendPassesFailuresOnAtOnce) {
  for (Fault fault : {Fault{Fault::status, 401}, Fault{Fault::transport}, Fault{Fault::status, 503}}) {
    fresh();
    server->faults.push_back(fault);
    auto up = uploader();
    auto run = send(*up, fileOf(150), /*automatic=*/true);
    EXPECT_TRUE(run->result->error);
    // The error keeps its own type. StoreUnavailable is the answer after the repeats of a send
    // that is not automatic.
    EXPECT_FALSE(run->result->errorAs<StoreUnavailable>());
    EXPECT_EQ(server->ticketRequests, 0);
    // No renewal, no pause and no probe: one request and the failure goes back to the caller.
    EXPECT_EQ(server->calls.size(), 1u);
  }
}

TEST_F(StoreUploadTest, AnAutomaticSendReusesAValidReceiptWithoutARequest) {
  auto up = uploader();
  auto file = fileOf(150);
  // The expiry is 100 s ahead and 30 s are taken off as a margin, so the receipt can be reused for
  // at most 70 s. The later step of 71 s is just past that.
  const int64_t exp = clock.wallMs() / 1000 + 100;
  server->receipt = kit::base64UrlEncode(kit::dumpJson(Json{{"exp", exp}}));  // no "." at all
  auto first = send(*up, file);
  EXPECT_EQ(up->upload(42, file)->receiptExpiryMs, exp * 1000 - 30000);
  const size_t calls = server->calls.size();
  auto again = send(*up, file, /*automatic=*/true);
  EXPECT_EQ(again->result->get(), server->receipt);
  // The receipt is still valid, so the second send is answered from memory without even a probe.
  EXPECT_EQ(server->calls.size(), calls);

  // Once the receipt has run out, the server is asked again.
  clock.advance(std::chrono::seconds(71));
  auto late = send(*up, file, /*automatic=*/true);
  EXPECT_EQ(late->result->get(), server->receipt);
  EXPECT_GT(server->calls.size(), calls);
}

TEST_F(StoreUploadTest, ReceiptLifetimes) {
  const int64_t now = 1700000000000;
  // The expiry is in seconds and may have a fraction: 1700000600.5 s is 1700000600500 ms, less the
  // margin of 30000.
  const std::string claims = kit::base64UrlEncode(R"({"exp":1700000600.5})");
  EXPECT_EQ(StoreUpload::receiptUntil(claims + ".sig", now), 1700000600500 - 30000);
  EXPECT_EQ(StoreUpload::receiptUntil(claims, now), 1700000600500 - 30000);
  // When the claims cannot be decoded, or the expiry is no usable number, the receipt counts as
  // good for 300000 ms from now. That covers text, a value too large to convert, and JSON that is
  // no object.
  EXPECT_EQ(StoreUpload::receiptUntil("not base64!.x", now), now + 300000);
  EXPECT_EQ(StoreUpload::receiptUntil(kit::base64UrlEncode(R"({"exp":"soon"})") + ".x", now), now + 300000);
  EXPECT_EQ(StoreUpload::receiptUntil(kit::base64UrlEncode(R"({"exp":1e300})") + ".x", now), now + 300000);
  EXPECT_EQ(StoreUpload::receiptUntil(kit::base64UrlEncode("[1]"), now), now + 300000);
}

TEST_F(StoreUploadTest, TheReservationIsRefusedAsUnavailableOrPassedOn) {
  // A 404 with a code is a real refusal and is passed on; without one it means unavailable, for
  // automatic sends too. A 503 means unavailable unless the send is automatic. The 507 and 401
  // reach the caller unchanged.
  struct Case {
    int status;
    std::string code;
    bool automatic;
    bool unavailable;
  } cases[] = {
      {404, "bot_not_here", false, false}, {404, "", false, true}, {404, "", true, true},
      {503, "", false, true},              {503, "", true, false}, {0, "", false, true},
      {507, "", false, false},             {401, "", false, false}, {408, "", false, true},
  };
  for (const Case& c : cases) {
    fresh();
    ApiException refusal(c.status, "x");
    refusal.code = c.code;
    server->reserveFailure = refusal;
    auto up = uploader();
    auto run = send(*up, fileOf(10), c.automatic);
    EXPECT_EQ(bool(run->result->errorAs<StoreUnavailable>()), c.unavailable) << c.status << c.code << c.automatic;
    if (!c.unavailable) {
      // Whatever does not mean unavailable has to be an ApiException with the status of the
      // refusal.
      EXPECT_EQ(run->result->errorAs<ApiException>()->status, c.status);
    }
  }
}

TEST_F(StoreUploadTest, TheCheckRunsAfterEveryWaitAndItsFailureEndsTheSend) {
  auto up = uploader();
  server->faults.push_back(Fault{Fault::transport});
  auto run = std::make_shared<Outcome<std::string>>();
  auto file = fileOf(250);
  auto task = up->send(42, file, {}, false, checkFn(), "photo", nullptr, nullptr);
  run = start(std::move(task));
  // The first chunk fails; during the pause the send is cancelled by its owner.
  ASSERT_TRUE(waitReal([&] { return clock.pendingTimers() > 0; }));
  // Set before the clock moves, so the check finds it on waking; the wait of 1000 ms is the first
  // back-off step.
  failCheck = true;
  clock.advance(1000ms);
  ASSERT_TRUE(waitReal([&] { return run->done; }));
  auto error = run->errorAs<std::runtime_error>();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "send cancelled");
  // The check threw before the repeat, so the failed PUT stays the single one.
  EXPECT_EQ(server->puts().size(), 1u);
  EXPECT_GT(checks, 4);
}

TEST_F(StoreUploadTest, TheCallersAbortStopsAPauseAndIsPassedOn) {
  auto up = uploader();
  server->faults.push_back(Fault{Fault::transport});
  async::AbortTrigger abort;
  auto run = start(up->send(42, fileOf(250), abort.signal(), false, nullptr, "document", nullptr, nullptr));
  // Waits for the pause to begin. The clock is then left alone, so it is the abort and not the
  // timer that ends the pause.
  ASSERT_TRUE(waitReal([&] { return clock.pendingTimers() > 0; }));
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return run->done; }));
  // An abort by the caller is not counted as a transport failure: no repeat, and no change into
  // StoreUnavailable.
  EXPECT_TRUE(run->errorAs<async::AbortedError>());
}

// ---- The slow-link cap -------------------------------------------------------------------------

TEST_F(StoreUploadTest, AWholeChunkUnder400KbitsMakesTheNextOneOneMebibyte) {
  // 8 MiB are 67108864 bits. In 168 s that is about 399457 bit/s, under the limit of 400000, and
  // in 167 s about 401849, just over it.
  struct Case {
    int64_t firstMs;  // time of the first 8 MiB chunk
    int64_t nextLength;
  } cases[] = {{168000, 1048576}, {167000, 8388608}};
  for (const Case& c : cases) {
    fresh();
    server->chunk = 8388608;
    // No probe happens here, so request 1 is the first chunk. The lambda keeps its own copy of the
    // case.
    server->putDelay = [c](size_t n) { return n == 1 ? c.firstMs : 0; };
    auto up = uploader();
    auto run = send(*up, fileOf(8388608 + 2000000));
    EXPECT_EQ(run->result->get(), "r.sig");
    ASSERT_GE(server->puts().size(), 2u);
    // After the first chunk 2000000 bytes are left, so an uncapped second chunk is cut to that and
    // a capped one is 1048576.
    EXPECT_EQ(server->puts()[1].length, std::min<int64_t>(c.nextLength, 2000000)) << c.firstMs;
  }
}

TEST_F(StoreUploadTest, OneFastMebibyteLiftsTheCapAndASlowerOneKeepsIt) {
  // A chunk of 1 MiB has 8388608 bits. In 8388 ms that is just over 1000000 bit/s and lifts the
  // cap, in 8389 ms it is just under and the cap stays.
  struct Case {
    int64_t secondMs;
    int64_t thirdLength;
  } cases[] = {{8388, 3000000}, {8389, 1048576}};
  for (const Case& c : cases) {
    fresh();
    server->chunk = 3000000;
    // The first chunk of 3000000 bytes takes 100 s, or 240000 bit/s, which sets the cap that the
    // second chunk then tests.
    server->putDelay = [c](size_t n) { return n == 1 ? 100000 : n == 2 ? c.secondMs : 0; };
    auto up = uploader();
    // Sized so that an uncapped third chunk is exactly the remaining 3000000 bytes.
    auto run = send(*up, fileOf(3000000 + 1048576 + 3000000));
    EXPECT_EQ(run->result->get(), "r.sig");
    ASSERT_GE(server->puts().size(), 3u);
    EXPECT_EQ(server->puts()[1].length, 1048576);
    EXPECT_EQ(server->puts()[2].length, c.thirdLength) << c.secondMs;
  }
}

TEST_F(StoreUploadTest, ASlowSliceInsideALargeChunkStopsItAndGoesOnInMebibytes) {
  server->chunk = 4000000;
  // 262144 bytes in 6 s is under 400000 bit/s.
  server->sliceDelay = [](size_t n) { return n == 1 ? 6000 : 0; };
  auto up = uploader();
  auto file = fileOf(4000000);
  auto run = send(*up, file, false, /*watchSending=*/true);
  EXPECT_EQ(run->result->get(), "r.sig");
  auto puts = server->puts();
  ASSERT_GE(puts.size(), 2u);
  EXPECT_EQ(puts[0].length, 4000000);
  // The stopped chunk is followed by a probe at once and then chunks of 1 MiB.
  EXPECT_EQ(server->calls[1].method, "HEAD");
  // 12000 ms are two slow slices. The chunk is given up there and the probe follows at the same
  // moment, without a back-off pause.
  EXPECT_EQ(server->calls[1].atMs, server->calls[0].atMs + 12000);
  // The scripted server stores a body when it is complete, so nothing of the stopped chunk was
  // kept and the upload starts at 0 again.
  EXPECT_EQ(puts[1].start, 0);
  EXPECT_EQ(puts[1].length, 1048576);
  EXPECT_GT(run->sending, 0);
  EXPECT_EQ(server->held, patternBytes(4000000));
}

// ---- Resume records ------------------------------------------------------------------------------

TEST_F(StoreUploadTest, TheResumeKeyHashesTheNineFactsInOrder) {
  // Stand for the hashes of the first and last part of the file. They are passed in, so the key
  // can be built from a file whose sources are null.
  const std::string head = kit::sha256Hex("h"), tail = kit::sha256Hex("t");
  auto dated = IncomingFile::fromSource("bảng.pdf", instantFromMs(1700000000123), "application/pdf", nullptr, nullptr, 3);
  const std::string expected =
      R"([7,"https://chat.example:8443",42,"bảng.pdf",3,"application/pdf",1700000000123,")" + head + R"(",")" + tail +
      R"("])";
  // The facts form a compact JSON array with unescaped UTF-8, and its SHA-256 follows the prefix.
  // The path is dropped from the origin. A change of order, spacing or escaping would give other
  // keys, and stored records would no longer be found.
  EXPECT_EQ(StoreUpload::resumeKey(7, *kit::parseOrigin("https://chat.example:8443/x"), 42, *dated, head, tail),
            "plimochat.store_upload.v2." + kit::sha256Hex(expected));
  auto undated = IncomingFile::fromSource("a", std::nullopt, "x/y", nullptr, nullptr, 3);
  const std::string plain = R"([7,"http://h",-5,"a",3,"x/y",null,")" + head + R"(",")" + tail + R"("])";
  EXPECT_EQ(StoreUpload::resumeKey(7, *kit::parseOrigin("http://h:80"), -5, *undated, head, tail),
            "plimochat.store_upload.v2." + kit::sha256Hex(plain));
}

TEST_F(StoreUploadTest, TheSameFileAfterARestartContinuesWithoutANewReservation) {
  // A record under the older key form, without "v2.". The send clears it away, as checked below.
  store.set("plimochat.store_upload.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "{}");
  auto first = uploader();
  // The first chunk goes through, then the send is stopped by its owner (the app quits).
  auto file = fileOf(250);
  auto run = std::make_shared<Outcome<std::string>>();
  int committed = 0;
  auto task = first->send(42, file, {}, false, checkFn(), "document", [&] {
    // The reservation is the first call and the first chunk the second, so the next check stops
    // the send with 100 bytes on the server.
    if (++committed == 2) failCheck = true;
  }, nullptr);
  run = start(std::move(task));
  ASSERT_TRUE(clock.runUntil([&] { return run->done; }, std::chrono::hours(1)));
  ASSERT_TRUE(run->errorAs<std::runtime_error>());
  EXPECT_EQ(server->held.size(), 100u);
  EXPECT_FALSE(store.get("plimochat.store_upload.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));

  failCheck = false;
  auto restarted = uploader();
  // A new object with equal facts and bytes: the match is made through the resume key.
  auto sameBytes = fileOf(250);
  const size_t before = server->calls.size();
  auto again = send(*restarted, sameBytes);
  EXPECT_EQ(again->result->get(), "r.sig");
  EXPECT_EQ(server->reservations, 1);
  // The record holds just the upload id, so the restart has to ask for a ticket, and the answer
  // brings the address and chunk size as well.
  EXPECT_EQ(server->ticketIds, std::vector<std::string>{"up1"});
  ASSERT_GT(server->calls.size(), before + 1);
  EXPECT_EQ(server->calls[before].method, "HEAD");
  int64_t sent = 0;
  for (size_t i = before + 1; i < server->calls.size(); ++i) sent += server->calls[i].length;
  // 250 less the 100 bytes held. The sum starts after the probe.
  EXPECT_EQ(sent, 150);
  EXPECT_EQ(server->held, patternBytes(250));

  // forget() clears the record: the next send reserves anew.
  finish(completion(restarted->forget(42, sameBytes)));
  EXPECT_EQ(restarted->upload(42, sameBytes), nullptr);
  // A new uploader over the same store shows that the stored record was cleared and not just the
  // memory of the other one.
  auto fresh = send(*uploader(), fileOf(250));
  EXPECT_EQ(fresh->result->get(), "r.sig");
  EXPECT_EQ(server->reservations, 2);
}

TEST_F(StoreUploadTest, ARecordWhoseUploadIsGoneIsDroppedAndTheFileReservedAgain) {
  auto first = uploader();
  auto file = fileOf(150);
  send(*first, file);
  // The record still names an upload, but the server answers its ticket request with 404. The send
  // drops the record and reserves anew instead of failing.
  server->ticketFailure = ApiException(404, "gone");
  auto restarted = uploader();
  auto run = send(*restarted, fileOf(150));
  EXPECT_EQ(run->result->get(), "r.sig");
  EXPECT_EQ(server->reservations, 2);
  // One attempt with the old id and no second one before the new reservation.
  EXPECT_EQ(server->ticketRequests, 1);
}

TEST_F(StoreUploadTest, NoRecordIsKeptWithoutAnAccountOrWithARememberHook) {
  auto anonymous = uploader(std::nullopt);
  send(*anonymous, fileOf(150));
  EXPECT_EQ(store.size(), 0u);
  auto hooked = uploader();
  send(*hooked, fileOf(150), false, false, /*remember=*/true);
  // With the hook set the caller keeps the resume data itself, so the uploader leaves the store
  // alone.
  EXPECT_EQ(store.size(), 0u);
  auto keeping = uploader();
  send(*keeping, fileOf(150));
  // The record stays after a finished upload; it goes when the upload is forgotten.
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(StoreUploadTest, ForgetUploadForgetsEveryPairOfThatUpload) {
  auto up = uploader();
  auto a = fileOf(150, "a");
  send(*up, a);
  ASSERT_TRUE(up->upload(42, a));
  const std::string id = up->upload(42, a)->id;
  // A file of 150 bytes fits into the head part as a whole, so the tail is the hash of an empty
  // text.
  const std::string key = StoreUpload::resumeKey(7, server->origin(), 42, *a, kit::sha256Hex(patternBytes(150)),
                                                 kit::sha256Hex(""));
  // The record holds the id alone, without the ticket or the address.
  EXPECT_EQ(store.get(key), kit::dumpJson(Json{{"upload_id", id}}));
  // Takes the upload id and not a chat and file as forget() does, and clears both the pair in
  // memory and its stored record.
  finish(completion(up->forgetUpload(id)));
  EXPECT_EQ(up->upload(42, a), nullptr);
  EXPECT_EQ(store.get(key), "");
}

TEST_F(StoreUploadTest, AResetForDeliveryAsksForATicketAndForgetsTheReceipt) {
  auto up = uploader();
  auto file = fileOf(150);
  send(*up, file);
  auto upload = up->upload(42, file);
  // Set by hand, so that the reset has a cap to clear.
  upload->slowCap = 1048576;
  upload->resetForDelivery();
  EXPECT_FALSE(upload->receipt);
  EXPECT_TRUE(upload->needsTicket);
  // The server keeps its bytes, so the known offset is not reset and progress is marked from
  // there.
  EXPECT_EQ(upload->sentMark, upload->committed);
  EXPECT_FALSE(upload->slowCap);
  auto again = send(*up, file, /*automatic=*/true);
  EXPECT_EQ(again->result->get(), "r.sig");
  // Without a receipt the automatic send cannot answer from memory, and needsTicket makes it fetch
  // a ticket before anything else.
  EXPECT_EQ(server->ticketRequests, 1);
}

}  // namespace
}  // namespace plimo::testing
