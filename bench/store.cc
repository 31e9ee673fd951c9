// Figures of the device message store, printed one per line:
//  - message writes per second through the store's batches (PutOps and pages), and raw SQLite inserts
//    of the same rows (message row and full-text entry) on the same schema;
//  - boot time of a store holding 2,000 chats and 200,000 messages, and the cost of the full check of
//    that file that the worker runs after the boot.
// The store is a real file in a private temporary folder, as on a device.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/store/device_store_worker.h"
#include "app/store/store_database.h"

namespace {

using plimo::Json;
using namespace plimo::store;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The content depends on the id and chat alone, so the store and the raw inserts are measured on
// rows of the same shape. Even ids come from the bot, odd ones from the user, and dates rise with
// the ids.
Json message(int64_t id, int64_t chat) {
  Json m = Json::object();
  m["id"] = id;
  m["bot_id"] = chat;
  m["sender"] = id % 2 == 0 ? "bot" : "user";
  m["text"] = "Tin nhắn thử số " + std::to_string(id) + " với một câu dài vừa phải để giống thật";
  m["date"] = 1700000000 + id;
  m["edit_date"] = nullptr;
  m["reaction"] = "";
  m["album"] = nullptr;
  m["via"] = "";
  m["from"] = nullptr;
  m["buttons"] = Json::array();
  m["file"] = nullptr;
  return m;
}

// Owns the temporary folder and deletes it with everything inside. main declares it first, and
// each measuring function closes its database on return, so the files are no longer open when they
// are removed.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-store-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's writable
    // buffer, and the path is taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

constexpr int kBatch = 200;  // about one second of a busy session
constexpr int64_t kWallMs = 1704067200000;  // the creation time written into the files

double storePuts(const std::string& path, int total) {
  SqliteDb db = openStoreDatabase(path, "", 1, kWallMs);
  DeviceStoreWorker worker(db);
  plimo::StoreBatch rows;
  // The 50 chats are written before the clock starts, so the figure covers message writes alone.
  for (int64_t chat = 1; chat <= 50; ++chat) rows.ops.push_back(plimo::ChatRowOp{1, chat, std::string(), std::nullopt, chat});
  worker.apply(rows);
  const auto start = Clock::now();
  // Starts one above the 1 that the chat rows carry, then rises by one with each message across
  // all batches.
  int64_t seq = 2;
  // Writes whole batches, so total must be a multiple of kBatch for the rate to be right: 20,000
  // makes 100 batches.
  for (int done = 0; done < total; done += kBatch) {
    plimo::StoreBatch batch;
    for (int i = 0; i < kBatch; ++i) {
      const int64_t id = done + i + 1;
      // Spreads a batch evenly: id 49 goes to chat 50, id 50 to chat 1, and 200 consecutive ids
      // give each of the 50 chats four messages.
      const int64_t chat = id % 50 + 1;
      batch.ops.push_back(plimo::PutOp{seq++, chat, "", message(id, chat)});
    }
    worker.apply(batch);
  }
  return total / secondsSince(start);
}

// Unlike storePuts, this fills a new chat with each page and writes no chat rows beforehand. A
// total of 20,000 gives 100 chats of 200 messages, with ids starting at 1 again in each.
double storePages(const std::string& path, int total) {
  SqliteDb db = openStoreDatabase(path, "", 1, kWallMs);
  DeviceStoreWorker worker(db);
  const auto start = Clock::now();
  int64_t chat = 0;
  for (int done = 0; done < total; done += kBatch) {
    plimo::PageOp page;
    page.chat = ++chat;
    page.live = true;
    for (int i = 0; i < kBatch; ++i) page.messages.push_back(message(i + 1, chat));
    plimo::StoreBatch batch;
    batch.ops.push_back(std::move(page));
    worker.apply(batch);
  }
  return total / secondsSince(start);
}

// The baseline for the two store figures: the same schema, but with the SQL run directly instead
// of through the worker. Building and serialising the JSON is inside the timed part, as building
// it is in the other two.
double rawInserts(const std::string& path, int total) {
  SqliteDb db = openStoreDatabase(path, "", 1, kWallMs);
  for (int64_t chat = 1; chat <= 50; ++chat) db.run("INSERT INTO chats (chat, home) VALUES (?, 0)", chat);
  const auto start = Clock::now();
  for (int done = 0; done < total; done += kBatch) {
    // One transaction per 200 messages matches the store's batch size. Without it SQLite would
    // commit each insert separately, and the ratio would mostly compare commits.
    db.exec("BEGIN IMMEDIATE");
    for (int i = 0; i < kBatch; ++i) {
      const int64_t id = done + i + 1;
      const int64_t chat = id % 50 + 1;
      const Json m = message(id, chat);
      const std::string body = plimo::kit::dumpJson(m);
      db.run("INSERT INTO msg (chat, home, id, edit, bytes, body) VALUES (?, 0, ?, 0, ?, ?)", chat, id,
             static_cast<int64_t>(body.size() + 48), body);
      // The full-text row takes the rowid of the message row just inserted, which ties the two
      // together, so no other insert may come between them.
      db.run("INSERT INTO msg_fts (rowid, t) VALUES (?, ?)", db.lastInsertRowid(), ftsText(m));
    }
    db.exec("COMMIT");
  }
  return total / secondsSince(start);
}

void bootFigures(const std::string& path) {
  {
    // The file is filled in a scope of its own, so this connection and its worker are gone before
    // the file is opened again for timing.
    SqliteDb db = openStoreDatabase(path, "", 1, kWallMs);
    DeviceStoreWorker worker(db);
    for (int64_t chat = 1; chat <= 2000; ++chat) {
      plimo::PageOp page;
      page.chat = chat;
      page.live = true;
      // Grows with the chat number, so no two chats share a sort date.
      page.sortDate = chat * 1000;
      page.summary = Json{{"bot", Json{{"id", chat}, {"username", "b"}, {"name", "Bot"}, {"home", ""}}}};
      for (int64_t id = 1; id <= 100; ++id) page.messages.push_back(message(id, chat));
      plimo::StoreBatch batch;
      batch.ops.push_back(std::move(page));
      worker.apply(batch);
    }
    // Moves the write-ahead log into the main file and empties it. The boot then reads from the
    // main file, and the size printed at the end, which is that of the main file alone, includes
    // these rows.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const auto open = Clock::now();
  SqliteDb db = openStoreDatabase(path, "", 1, kWallMs);
  const double openSeconds = secondsSince(open);
  // Built between the two measurements, so its construction counts in neither the open nor the
  // boot figure.
  DeviceStoreWorker worker(db);
  const auto start = Clock::now();
  const plimo::StoreBoot boot = worker.boot();
  const double bootSeconds = secondsSince(start);
  size_t messages = 0;
  // Counts the messages the boot handed over, which need not be all the 200,000 stored.
  for (const auto& [chat, list] : boot.newest) messages += list.size();
  std::printf("boot of 2000 chats / 200000 messages: open %.1f ms, boot %.1f ms (%zu chats, %zu windows, %zu messages)\n",
              openSeconds * 1000, bootSeconds * 1000, boot.chats.size(), boot.newest.size(), messages);
  // The worker runs the full check after answering the boot and before its first write.
  const auto check = Clock::now();
  const std::optional<std::string> problem = integrityProblem(db);
  const double checkSeconds = secondsSince(check);
  const auto quick = Clock::now();
  // Runs after the full check on the same connection, so it may find pages already cached. A
  // healthy file answers with the text "ok", so an empty result is printed as "no answer", whereas
  // above an empty result means no problem.
  const std::optional<std::string> quickAnswer = db.queryText("PRAGMA quick_check(1)");
  const double quickSeconds = secondsSince(quick);
  std::printf("check after boot: integrity_check %.1f ms (%s); quick_check, for comparison, %.1f ms (%s)\n",
              checkSeconds * 1000, problem.value_or("ok").c_str(), quickSeconds * 1000,
              quickAnswer.value_or("no answer").c_str());
  std::printf("store file: %.1f MiB\n",
              static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
}

}  // namespace

int main() {
  Folder folder;
  const int total = 20000;
  // Each measurement gets its own file, so none starts on a database that another has filled.
  const double puts = storePuts((folder.path / "puts.db").string(), total);
  const double pages = storePages((folder.path / "pages.db").string(), total);
  const double raw = rawInserts((folder.path / "raw.db").string(), total);
  std::printf("batched message writes (PutOp, %d per batch): %.0f messages/s\n", kBatch, puts);
  std::printf("batched message writes (PageOp, %d per page): %.0f messages/s\n", kBatch, pages);
  std::printf("raw SQLite inserts (same schema, %d per transaction): %.0f messages/s\n", kBatch, raw);
  // Above 1 the store is faster than the raw inserts; 15,000 against 30,000 messages per second
  // prints 0.50.
  std::printf("store writes / raw inserts: PutOp %.2f, PageOp %.2f\n", puts / raw, pages / raw);
  bootFigures((folder.path / "boot.db").string());
  return 0;
}
