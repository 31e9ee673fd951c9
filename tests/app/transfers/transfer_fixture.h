#pragma once

// Downloads and uploads against the service double on a private loop with a virtual clock.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/records/chat_file.h"
#include "app/transfers/downloads.h"
#include "app/transfers/store_upload.h"
#include "tests/app/api/api_fixture.h"
#include "tests/support/test_files.h"

namespace plimo::testing {

// The private parts the tests reach.
struct DownloadsAccess {
  static std::string safeName(std::string_view text) { return Downloads::_safeName(text); }
};

struct StoreUploadAccess {
  static Json read(const UploadAnswer& answer) { return StoreUpload::_read(answer); }
  static bool unavailable(const ApiException& e, bool automatic, bool missing = true) {
    return StoreUpload::_unavailable(e, automatic, missing);
  }
};

// A Task<void> as a Task<bool>, for the fixture's start() and finish().
inline async::Task<bool> completion(async::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// Byte i of the service double's pattern files.
inline std::string patternBytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The files below `root`, relative to it. A worker may remove files while this lists them (the
// tests poll until a clean-up is done), so nothing here asks the file system about one entry twice.
inline std::vector<std::string> filesUnder(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (!it->is_directory(kind)) out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class TransferTest : public ServiceTest {
 protected:
  void SetUp() override {
    me = service.createAccount("dung");
    peer = service.createAccount("lan");
    api = homeApi(me.token);
  }
  void TearDown() override {
    service.clearRules();
    service.release(0);
  }

  // A file in the person chat with `peer`, made by the service double.
  ChatFile addFile(const std::string& name, int64_t size, const std::string& mime = "application/pdf") {
    nlohmann::json answer = service.control(
        "POST", "/_control/files", {{"account", me.id}, {"peer", peer.id}, {"name", name}, {"mime", mime}, {"size", size}});
    return ChatFile::fromJson(Json::parse(answer["file"].dump()), peer.id);
  }

  // The next download of `file` gets its body in `parts` pieces, then stays open until released.
  void holdBodyOf(const ChatFile& file, int parts) {
    Rule stream;
    stream.method = "GET";
    stream.path = "/api/v1/files/" + file.id;
    stream.stream = Rule::Stream{{}, parts, 0, /*holdEnd=*/true, false};
    service.addRule(stream);
  }

  // A download manager that fetches through `api` on the fixture's clock; every manager of a test
  // shares `reservations`.
  std::unique_ptr<Downloads> downloadManager() {
    Downloads::Options options;
    options.reservations = reservations;
    return std::make_unique<Downloads>(downloadOpenerOf([this](const ChatFile&, const std::string&) -> Api& { return *api; }), clock,
                                       std::move(options));
  }

  std::vector<LoggedRequest> fileRequests() {
    std::vector<LoggedRequest> out;
    for (auto& request : service.requestLog()) {
      if (request.method == "GET" && request.rawPath.rfind("/api/v1/files/", 0) == 0) out.push_back(request);
    }
    return out;
  }

  DevService::Account me;
  DevService::Account peer;
  std::unique_ptr<Api> api;
  std::shared_ptr<DownloadReservations> reservations = std::make_shared<DownloadReservations>();
};

}  // namespace plimo::testing
