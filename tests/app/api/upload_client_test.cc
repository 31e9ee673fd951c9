// The upload client: progress in slices, zero linger on its connections, no header deadline.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/upload_client.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Sends upload bodies through the client's separate upload session and checks what the progress
// callback, the service's log and the socket itself show. The fixture's upload() builds a request
// whose progress goes into reports and, on demand, hooks onConnected to catch the socket, whose
// linger option lingerOf then reads. An ordinary request goes through the same hook for contrast,
// and the last test sets the option on a bare socket without any request.
async::BytesPtr bytesOf(const std::string& text) {
  return async::BytesPtr::adopt(g_bytes_new(text.data(), text.size()));
}

// network-event fires at several stages, and the early ones have no connection yet, so other
// events are ignored. The socket getter returns a borrowed pointer; taking a reference keeps the
// socket object for reading after the request.
void onConnected(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
  if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(connection)) return;
  auto* out = static_cast<async::GObjectPtr<GSocket>*>(data);
  *out = async::retainGObject(g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection)));
}

struct linger lingerOf(GSocket* socket) {
  struct linger value {};
  socklen_t size = sizeof value;
  // EXPECT is used because a fatal assertion cannot stand in a function that returns a value. The
  // struct starts zeroed, so a failed read gives linger off.
  EXPECT_EQ(getsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &value, &size), 0);
  return value;
}

class UploadTest : public ServiceTest {
 protected:
  void SetUp() override {
    account = service.createAccount("dung");
    api = homeApi(account.token);
    url = ApiAccess::u(*api, "/api/v1/uploads/u1");
  }
  void TearDown() override { service.release(0); }

  // This is a plain function that returns the task, so its locals are gone once it returns. The
  // factory lambda therefore holds copies of the text and pointers to fixture members, which
  // outlive the request.
  async::Task<ApiResponse> upload(std::string body, bool watchSocket = false) {
    std::string target = url;
    auto* reportsOut = &reports;
    auto* socketOut = &socket;
    return ApiAccess::headers(
        *api,
        [target, body, reportsOut, socketOut, watchSocket] {
          auto message = ProgressUploadRequest::make(
              "PUT", target, {{"Authorization", "Bearer x"}}, bytesOf(body),
              [reportsOut](uint64_t sent) { reportsOut->push_back(sent); });
          // Connected while the message is being built, before it is sent, so that the connection
          // event cannot be missed.
          if (watchSocket) g_signal_connect(message.get(), "network-event", G_CALLBACK(onConnected), socketOut);
          return message;
        },
        api->uploadClient(), /*headerDeadline=*/false);
  }

  DevService::Account account;
  std::unique_ptr<Api> api;
  std::string url;
  std::vector<uint64_t> reports;
  async::GObjectPtr<GSocket> socket;
};

TEST_F(UploadTest, BodyGoesOutInSlicesAndReportsEachSliceEnd) {
  service.failNext("PUT", "/api/v1/uploads/u1", 200, {}, {{"ok", true}});
  // 600000 bytes go out as two slices of 262144 and a last one of 75712. The reports are running
  // totals, so the final one equals the body's size.
  ApiResponse response = finish(upload(std::string(600000, 'x')));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(reports, (std::vector<uint64_t>{262144, 524288, 600000}));
  auto log = service.requestsTo("PUT", "/api/v1/uploads/u1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].bodyBytes, 600000);
  EXPECT_EQ(log[0].header("Content-Length"), "600000");
}

TEST_F(UploadTest, EmptyBodyReportsNothing) {
  service.failNext("PUT", "/api/v1/uploads/u1", 200, {}, {{"ok", true}});
  ApiResponse response = finish(upload(""));
  EXPECT_EQ(response.status, 200);
  // Without a byte to send there is no slice and no report, but the request still goes out and
  // succeeds.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/uploads/u1").at(0).bodyBytes, 0);
}

TEST_F(UploadTest, UploadConnectionsCloseWithoutLingering) {
  service.failNext("PUT", "/api/v1/uploads/u1", 200, {}, {{"ok", true}});
  finish(upload("abc", /*watchSocket=*/true));
  ASSERT_TRUE(socket);
  struct linger value = lingerOf(socket.get());
  // Linger on with zero time makes close() return at once and discard unsent data instead of
  // trying to deliver it.
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 0);
}

TEST_F(UploadTest, OrdinaryConnectionsKeepTheDefaultLinger) {
  async::GObjectPtr<GSocket> plain;
  std::string target = ApiAccess::u(*api, "/api/v1/version");
  auto* out = &plain;
  // No client is passed here, so the request takes the default one, and its socket must still have
  // linger off.
  finish(ApiAccess::headers(*api, [target, out] {
    auto message = ApiAccess::message("GET", target);
    g_signal_connect(message.get(), "network-event", G_CALLBACK(onConnected), out);
    return message;
  }));
  ASSERT_TRUE(plain);
  EXPECT_EQ(lingerOf(plain.get()).l_onoff, 0);
}

TEST_F(UploadTest, UploadWaitsForItsAnswerWithoutAHeaderDeadline) {
  service.holdNext("PUT", "/api/v1/uploads/u1");
  auto out = start(upload(std::string(1000, 'y')));
  ASSERT_TRUE(waitHeld());
  // Ten minutes pass on the test clock while the answer is held, and the upload is still waiting:
  // headerDeadline=false leaves no timer to end it.
  clock.advance(10min);
  EXPECT_FALSE(out->done);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // No answer was queued for this path, so the 404 is the double's own reply and shows that the
  // upload got a real answer.
  EXPECT_EQ(out->get().status, 404);
  EXPECT_EQ(reports, (std::vector<uint64_t>{1000}));
}

TEST_F(UploadTest, AbortedUploadFailsWithTheAbort) {
  service.holdNext("PUT", "/api/v1/uploads/u1");
  async::AbortTrigger trigger;
  std::string target = url;
  // The progress callback may be null; this upload reports to nobody.
  auto out = start(ApiAccess::headers(
      *api, [target] { return ProgressUploadRequest::make("PUT", target, {}, bytesOf("zz"), nullptr); },
      api->uploadClient(), false, trigger));
  ASSERT_TRUE(waitHeld());
  trigger.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<async::AbortedError>());
  // An aborted upload must also leave the client's count of running requests.
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST(ZeroLinger, SetsLingerOnWithZeroTime) {
  GError* error = nullptr;
  GSocket* raw = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  ASSERT_NE(raw, nullptr);
  // g_socket_new returns an owned reference, which the wrapper takes over without adding another.
  auto socket = async::adoptGObject(raw);
  EXPECT_TRUE(setZeroLinger(socket.get()));
  struct linger value = lingerOf(socket.get());
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 0);
  // A null socket is refused with false instead of being used.
  EXPECT_FALSE(setZeroLinger(nullptr));
}

}  // namespace
}  // namespace plimo::testing
