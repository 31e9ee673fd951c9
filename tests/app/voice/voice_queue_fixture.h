#pragma once

// The voice upload queue against the service double on the virtual clock: the demo account, its
// outbox on real files in a private home, clips in their own folder, and a queue whose sends are
// real multipart voice uploads into the demo person chat and whose lookups read the chat's newest
// page.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/chats_api.h"
#include "app/api/files_api.h"
#include "app/async/sleep.h"
#include "app/localstores/local_store.h"
#include "app/records/history_window.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/sent_voice_match.h"
#include "app/voice/voice_clip_files.h"
#include "app/voice/voice_clip_upload.h"
#include "app/voice/voice_retry_store.h"
#include "app/voice/voice_upload_queue.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {

class VoiceQueueTest : public DemoTest {
 protected:
  using Entry = voice::VoiceQueue::Entry;

  VoiceQueueTest()
      : clips(home.root() / "clips", clock),
        outbox(home.root() / "voice-outbox", home.root() / "clips", clock),
        retryStore(marks, outbox) {}

  void SetUp() override { queue = makeQueue(); }
  void TearDown() override {
    queue.reset();
    DemoTest::TearDown();
  }

  std::unique_ptr<voice::VoiceQueue> makeQueue() {
    voice::VoiceQueue::Callbacks callbacks;
    callbacks.send = [this](Entry entry, async::AbortTrigger cancel) { return send(std::move(entry), cancel); };
    callbacks.find = [this](Entry entry) { return find(std::move(entry)); };
    callbacks.patience = [this](const voice::OutboxEntry& entry) {
      return patience ? *patience : voice::VoiceQueue::uploadPatience(entry);
    };
    callbacks.stage = [this](const Entry& entry) { staged.push_back(entry->clientId); };
    callbacks.unstage = [this](const Entry& entry) { unstaged.push_back(entry->clientId); };
    callbacks.delivered = [this](const Entry& entry, const std::optional<ChatMessage>& message) {
      delivered.push_back({entry->clientId, message});
    };
    callbacks.changed = [this] { ++changes; };
    return std::make_unique<voice::VoiceQueue>(clock, retryStore, clips, std::move(callbacks));
  }

  async::Task<ChatMessage> send(Entry entry, async::AbortTrigger cancel) {
    FilesApi::VoiceClip clip = voice::voiceClipUpload(*entry);
    if (abortOnCancel) clip.abortTrigger = cancel;
    co_return co_await FilesApi::sendVoice(*api, std::move(clip));
  }

  async::Task<std::optional<ChatMessage>> find(Entry entry) {
    ++lookups;
    if (hangLookups) co_await async::untilAborted(async::AbortSignal());
    HistoryPage page = co_await ChatsApi::history(*api, entry->chat);
    co_return voice::matchSentVoice(*entry, page.messages);
  }

  // A clip recorded into the clip folder.
  voice::ClipToSend clip(int64_t durationMs, std::vector<int> waveform = {3, 9, 27}) {
    static int made = 0;
    voice::ClipToSend c;
    c.path = clips.clipPath("take" + std::to_string(++made), "ogg").string();
    clips.write(c.path, "OggS-" + std::to_string(made));
    c.durationMs = durationMs;
    c.waveform = std::move(waveform);
    c.mime = "audio/ogg";
    c.ext = "ogg";
    return c;
  }

  Entry add(int64_t durationMs, std::optional<int64_t> chat = std::nullopt) {
    voice::VoiceAddOptions options;
    options.person = true;
    return finish(queue->add(me, chat.value_or(person), clip(durationMs), options));
  }

  // An entry of the person chat saved by an earlier run whose first try was `ago` before now.
  Entry savedEntry(Millis ago, int64_t durationMs) {
    auto entry = std::make_shared<voice::OutboxEntry>();
    entry->clientId = voice::newVoiceClientId();
    entry->account = me;
    entry->chat = person;
    entry->seq = (clock.wallMs() - ago.count()) * 1000;
    entry->durationMs = durationMs;
    entry->waveform = {1, 2, 3};
    entry->mime = "audio/ogg";
    entry->ext = "ogg";
    entry->at = clock.wallMs() - ago.count();
    entry->firstTry = entry->at;
    entry->clipPath = clips.clipPath(entry->clientId, "ogg").string();
    clips.write(*entry->clipPath, "OggS-saved");
    outbox.put(*entry);
    return entry;
  }

  // The voice sends that reached the double, answered or not.
  size_t voiceRequests() {
    size_t n = 0;
    for (const LoggedRequest& r : log()) n += r.method == "POST" && r.rawPath.ends_with("/voice") ? 1 : 0;
    return n;
  }

  // The ledger's entries (client ids, in the order first received) and repeats of the person chat.
  std::vector<std::string> ledgerIds(int* repeats = nullptr) {
    std::vector<std::string> ids;
    nlohmann::json ledger = service.control("GET", "/_control/ledger");
    for (const nlohmann::json& chat : ledger["chats"]) {
      for (const nlohmann::json& entry : chat["entries"]) {
        if (!entry.contains("file") || entry["file"].get<std::string>().rfind("voice.", 0) != 0) continue;
        ids.push_back(entry["client_id"].get<std::string>());
        if (repeats != nullptr) *repeats += entry["repeats"].get<int>();
      }
    }
    return ids;
  }

  std::vector<std::string> liveIds() const {
    std::vector<std::string> ids;
    for (const Entry& entry : queue->entries()) ids.push_back(entry->clientId);
    return ids;
  }

  std::vector<std::string> savedIds() {
    std::vector<std::string> ids;
    for (const voice::OutboxEntry& entry : outbox.load()) ids.push_back(entry.clientId);
    return ids;
  }

  bool deliveredId(const std::string& clientId) const {
    for (const auto& d : delivered) {
      if (d.clientId == clientId) return true;
    }
    return false;
  }

  // Waits in real time until the entry has left the queue or failed.
  bool settles(const Entry& entry) {
    return waitReal([&] { return entry->done || entry->state == voice::OutboxState::failed; });
  }

  struct Delivered {
    std::string clientId;
    std::optional<ChatMessage> message;
  };

  MemoryStore marks;
  voice::VoiceClipFiles clips;
  voice::FileVoiceOutbox outbox;
  voice::VoiceRetryStore retryStore;
  std::unique_ptr<voice::VoiceQueue> queue;
  std::optional<Millis> patience;
  bool abortOnCancel = true;
  // Lookups never answer (the server took the request and went quiet).
  bool hangLookups = false;
  int lookups = 0;
  int changes = 0;
  std::vector<std::string> staged;
  std::vector<std::string> unstaged;
  std::vector<Delivered> delivered;
};

}  // namespace plimo::testing
