// The resumable uploader on a real server client against the service double: the request shapes, a
// connection reset in the middle of the file, a restart that continues where the server stands, and
// a ticket that the server replaced.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/files_api.h"
#include "app/api/media_api.h"
#include "app/api/uploads_api.h"
#include "app/kit/sha256.h"
#include "app/kit/url.h"
#include "app/records/chat_message.h"
#include "app/transfers/store_upload.h"
#include "tests/app/transfers/transfer_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// With the server's chunk of 100000 this makes three chunks, of 100000, 100000 and 50000 bytes, so
// the tests see a first, a middle and a short last one.
constexpr int64_t kSize = 250000;

class UploadServiceTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    addFile("seed.txt", 1);  // opens the person chat with the peer
    service.control("POST", "/_control/uploads/settings", {{"chunk", 100000}});
    // The requests made during setup are dropped, so the exact counts in the tests start from
    // zero.
    service.clearLog();
  }

  // Each call builds an uploader with no memory of earlier sends but over the same device store,
  // which is how the tests act out a restart.
  std::unique_ptr<StoreUpload> uploader() { return std::make_unique<StoreUpload>(*api, me.id, clock, store); }

  // Each call makes a new file object with the same name, type and bytes, so an upload can be
  // found again by content and not by object identity.
  static std::shared_ptr<IncomingFile> document() {
    return IncomingFile::fromBytes("báo cáo.pdf", patternBytes(kSize), "application/pdf");
  }

  std::shared_ptr<Outcome<std::string>> send(StoreUpload& up, std::shared_ptr<IncomingFile> file,
                                             StoreUpload::Check check = nullptr,
                                             StoreUpload::Callback onCommitted = nullptr) {
    auto out = start(up.send(peer.id, std::move(file), {}, false, std::move(check), "document",
                             std::move(onCommitted), nullptr));
    // An EXPECT lets the outcome be returned even after a timeout; the tests then read the result
    // or error from it.
    EXPECT_TRUE(runToTheEnd(*out)) << "did not finish";
    return out;
  }

  // Drives a send until it ends. Virtual time moves only while no request is on the wire, as when
  // the uploader waits out a back-off: an answer that a busy machine delays never meets a request's
  // deadline that the clock reached meanwhile.
  bool runToTheEnd(const Outcome<std::string>& out) {
    // The limit of 300000 ms of virtual time covers the whole send. It is fixed once, so the time
    // left shrinks from round to round.
    const int64_t limit = clock.monotonicMs() + 300000;
    for (;;) {
      // First half of a round: real time passes with the virtual clock standing still until the
      // send has ended or no request is running.
      if (!waitReal([&] { return out.done || api->runningRequests() == 0; })) return false;
      if (out.done) return true;
      const Millis left(limit - clock.monotonicMs());
      // Second half: with nothing on the wire the uploader can only be waiting for the clock, so
      // virtual time moves until it ends or issues a request.
      if (!clock.runUntil([&] { return out.done || api->runningRequests() > 0; }, left)) return false;
    }
  }

  nlohmann::json onlyUpload() {
    nlohmann::json list = service.control("GET", "/_control/uploads")["uploads"];
    // ASSERT cannot be used in a function that returns a value, so an empty list is reported here
    // and then answered with an empty object instead of reading list[0].
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? nlohmann::json::object() : list[0];
  }

  std::vector<LoggedRequest> uploadRequests() {
    std::vector<LoggedRequest> out;
    for (auto& request : service.requestLog()) {
      // Matches reservations and ticket requests under a chat as well as the transfers to the
      // upload address, since all of these paths contain "/uploads".
      if (request.rawPath.find("/uploads") != std::string::npos) out.push_back(request);
    }
    return out;
  }

  // Belongs to the fixture and not to an uploader, so resume records survive when one uploader is
  // replaced by the next.
  MemoryStore store;
};

TEST_F(UploadServiceTest, ReservesAndSendsEveryChunkUnderTheUploadTicket) {
  auto up = uploader();
  auto file = document();
  auto result = send(*up, file);
  const std::string receipt = result->get();
  EXPECT_FALSE(receipt.empty());

  nlohmann::json held = onlyUpload();
  EXPECT_EQ(held["offset"], kSize);
  EXPECT_EQ(held["receipt"], receipt);
  EXPECT_EQ(held["bytes_sha"], kit::sha256Hex(patternBytes(kSize)));

  std::vector<LoggedRequest> log = uploadRequests();
  // One reservation and three chunks. There is no HEAD, because a fresh upload is known to start
  // at zero.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].rawPath, "/api/v1/chats/" + std::to_string(peer.id) + "/uploads");
  EXPECT_EQ(log[0].body, R"({"name":"báo cáo.pdf","size":250000,"mime":"application/pdf","kind":"document"})");
  EXPECT_EQ(log[0].header("X-PLIMOChat-Client"), "desktop");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + me.token);
  // The ticket is read after the send. Comparing it with all three PUTs also shows that it was not
  // renewed on the way.
  const std::string ticket = "PLIMO-Upload " + up->upload(peer.id, file)->ticket;
  const std::vector<std::string> ranges{"bytes 0-99999/250000", "bytes 100000-199999/250000",
                                        "bytes 200000-249999/250000"};
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Entry 0 is the reservation, so chunk i stands at i + 1.
    const LoggedRequest& put = log[i + 1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("Content-Range"), ranges[i]);
    EXPECT_EQ(put.header("Authorization"), ticket);
    // Transfers carry the upload ticket in place of the account token, and they leave out the
    // client header of the API.
    EXPECT_FALSE(put.header("X-PLIMOChat-Client"));
    EXPECT_EQ(put.status, 200);
  }
  // The upload stays known until it is forgotten; its record lies in the device store.
  auto upload = up->upload(peer.id, file);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->receipt, receipt);
  EXPECT_EQ(upload->id, held["id"].get<std::string>());
}

TEST_F(UploadServiceTest, AConnectionResetInTheMiddleCostsOnlyThatChunk) {
  auto up = uploader();
  int committed = 0;
  auto result = send(*up, document(), nullptr, [&] {
    // Once the first chunk is in, the next one is cut off on the wire.
    if (++committed == 2) service.dropNext("PUT", "/api/v1/uploads/*");
  });
  EXPECT_FALSE(result->get().empty());
  EXPECT_EQ(onlyUpload()["bytes_sha"], kit::sha256Hex(patternBytes(kSize)));

  std::vector<std::string> steps;
  for (const LoggedRequest& r : uploadRequests()) {
    // Requests without a Content-Range leave an empty field, hence the two blanks in "POST  200"
    // and "HEAD  200".
    steps.push_back(r.method + " " + r.header("Content-Range").value_or("") + " " + std::to_string(r.status));
  }
  // Status 0 marks the request that got no answer. The HEAD then learns that the server stands at
  // 100000, and the upload goes on from there without sending the first chunk again.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "POST  200",
                       "PUT bytes 0-99999/250000 200",
                       "PUT bytes 100000-199999/250000 0",
                       "HEAD  200",
                       "PUT bytes 100000-199999/250000 200",
                       "PUT bytes 200000-249999/250000 200",
                   }));
}

TEST_F(UploadServiceTest, ARestartSendsOnlyTheMissingBytesWithoutANewReservation) {
  {
    auto first = uploader();
    int committed = 0;
    bool quit = false;
    // The check throws once quit is set. onCommitted sets it at its second call, after the first
    // chunk, so the send ends with 100000 bytes on the server.
    auto stopped = send(*first, document(), [&] {
      if (quit) throw std::runtime_error("the application quit");
    }, [&] { quit = ++committed == 2; });
    ASSERT_TRUE(stopped->errorAs<std::runtime_error>());
  }
  EXPECT_EQ(onlyUpload()["offset"], 100000);
  service.clearLog();

  // The first uploader is destroyed by now. What leads back to the upload is the record in the
  // store and the content of the file.
  auto restarted = uploader();
  auto result = send(*restarted, document());
  EXPECT_FALSE(result->get().empty());
  EXPECT_EQ(onlyUpload()["bytes_sha"], kit::sha256Hex(patternBytes(kSize)));

  std::vector<LoggedRequest> log = uploadRequests();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  // The restart asks for a new ticket for the known upload id, and the HEAD after it finds the
  // offset.
  EXPECT_NE(log[0].rawPath.find("/uploads/" + onlyUpload()["id"].get<std::string>() + "/ticket"), std::string::npos);
  EXPECT_EQ(log[1].method, "HEAD");
  int64_t sent = 0;
  for (const LoggedRequest& r : log) {
    // A path that ends in "/uploads" would be a new reservation. The ticket request is a POST too,
    // but its path ends in "/ticket".
    EXPECT_FALSE(r.method == "POST" && r.rawPath.size() >= 8 && r.rawPath.substr(r.rawPath.size() - 8) == "/uploads");
    if (r.method == "PUT") sent += r.bodyBytes;
  }
  // 250000 less the 100000 already held: the bodies of the PUTs add up to exactly 150000 bytes.
  EXPECT_EQ(sent, kSize - 100000);
}

TEST_F(UploadServiceTest, ATicketThatTheServerReplacedIsRenewed) {
  auto up = uploader();
  auto file = document();
  int committed = 0;
  auto result = send(*up, file, nullptr, [&] {
    // The second call comes after the first chunk, so the ticket is replaced between two chunks.
    if (++committed != 2) return;
    // Someone else asks for a ticket of this upload: the one the uploader holds stops working.
    const std::string id = onlyUpload()["id"];
    service.call("POST", "/api/v1/chats/" + std::to_string(peer.id) + "/uploads/" + id + "/ticket",
                 nlohmann::json::object(), {{"Authorization", "Bearer " + me.token}});
  });
  EXPECT_FALSE(result->get().empty());
  std::vector<int> statuses;
  for (const LoggedRequest& r : uploadRequests()) {
    if (r.method == "PUT") statuses.push_back(r.status);
  }
  // The first chunk passes, the second is refused with the replaced ticket, then goes through with
  // a renewed one, and the last follows.
  EXPECT_EQ(statuses, (std::vector<int>{200, 401, 200, 200}));
  EXPECT_EQ(onlyUpload()["bytes_sha"], kit::sha256Hex(patternBytes(kSize)));
}

TEST_F(UploadServiceTest, AGroupWithoutGroupFilesIsRefusedBeforeAnyRequest) {
  auto up = uploader();
  auto out = start(up->send(-1000000000001, document(), {}, false, nullptr, "photo", nullptr, nullptr));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto error = out->errorAs<ApiException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 400);
  EXPECT_EQ(error->code, "group_files_unsupported");
  // The refusal is made on the client from the chat id, which for this group is negative; the
  // server sees nothing.
  EXPECT_TRUE(uploadRequests().empty());
}

TEST_F(UploadServiceTest, AServerWithoutUploadsFallsBackToTheMultipartSend) {
  auto up = uploader();
  auto out = start(up->send(999999, document(), {}, false, nullptr, "document", nullptr, nullptr));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // send() does not switch to the multipart way itself. It ends with StoreUnavailable, by which
  // the caller can tell this case from other failures.
  EXPECT_TRUE(out->errorAs<StoreUnavailable>());
}

// ---- The server client's upload requests ------------------------------------------------------------

TEST_F(UploadServiceTest, AReservationTheGatewayRefusedIsMarkedRejectedBeforeWrite) {
  const std::string path = "/api/v1/chats/" + std::to_string(peer.id) + "/uploads";
  service.failNext("POST", path, 522);
  auto out = start(UploadsApi::reserveUpload(*api, peer.id, document(), nullptr, "document"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto error = out->errorAs<ApiException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 522);
  // The flag is set on the exception for a reservation refused by the gateway. An error read from
  // an upload answer leaves it false.
  EXPECT_TRUE(error->rejectedBeforeWrite);
}

TEST_F(UploadServiceTest, AbortRequestsStopsARequestToTheUploadUrl) {
  // Holding the request back keeps it running, so the abort meets it in mid-flight and not after
  // its answer.
  service.holdNext("HEAD", "/api/v1/uploads/u1");
  auto out = start(UploadsApi::uploadBytes(*api, "HEAD", kit::joinUrl(api->origin, "/api/v1/uploads/u1"), "t", {}));
  ASSERT_TRUE(waitHeld());
  EXPECT_EQ(api->runningRequests(), 1u);
  api->abortRequests();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  // The aborted request also has to leave the running count, which runToTheEnd() relies on to know
  // when the wire is idle.
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(UploadServiceTest, AFileMessagePostedWithTheReceiptCarriesTheUploadedBytes) {
  auto up = uploader();
  auto result = send(*up, document());
  const std::string receipt = result->get();
  // The message carries just the receipt and a caption; the file bytes reached the server earlier,
  // through the upload.
  auto posted = start(FilesApi::sendFileReceipt(*api, peer.id, receipt, "xem nhé", std::nullopt, nullptr,
                                                Api::newClientId(), std::nullopt));
  ASSERT_TRUE(waitReal([&] { return posted->done; }));
  const ChatMessage message = posted->get();
  EXPECT_EQ(message.text, "xem nhé");
  ASSERT_TRUE(message.file);
  EXPECT_EQ(message.file->size, kSize);
  auto opened = start(MediaApi::openFile(*api, message.file->id));
  ASSERT_TRUE(waitReal([&] { return opened->done; }));
  ApiResponse response = opened->get();
  // The response arrives before its body, which is read by a task of its own.
  auto bytes = start(response.body.readAll());
  ASSERT_TRUE(waitReal([&] { return bytes->done; }));
  // Comparing the hash of the downloaded bytes with that of the source covers the whole way: the
  // chunks, the receipt, the message and the download.
  EXPECT_EQ(kit::sha256Hex(bytes->get()), kit::sha256Hex(patternBytes(kSize)));
}

}  // namespace
}  // namespace plimo::testing
