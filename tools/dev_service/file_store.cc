/*
 * Classifies, names and describes stored files, and removes them while leaving a trace in the
 * message and in the store.
 */
#include "tools/dev_service/file_store.h"

#include "tools/dev_service/model.h"

namespace plimo::dev {

// Prefix tests only, so "voice" never comes from here.
std::string fileKindOf(const std::string& mime) {
  if (mime.rfind("image/", 0) == 0) return "photo";
  if (mime.rfind("video/", 0) == 0) return "video";
  if (mime.rfind("audio/", 0) == 0) return "audio";
  return "document";
}

std::string newFileId() { return "f" + randomHex(10); }

Json fileJson(const StoredFile& file) {
  return Json{{"id", file.id},
              {"kind", file.kind},
              {"name", file.name},
              {"mime", file.mime},
              {"size", file.size},
              {"width", file.width},
              {"height", file.height},
              {"thumb", file.kind == "photo"}};
}

// A missing message does not stop the removal.
bool dropFile(Model& model, FileStore& store, const std::string& fileId) {
  auto found = store.files.find(fileId);
  if (found == store.files.end()) return false;
  if (Message* message = model.findMessage(found->second.messageId)) {
    if (message->extra.contains("file") && message->extra["file"].is_object()) message->extra["file"]["gone"] = true;
  }
  // The chat key is saved before the erase, which invalidates the iterator.
  store.dropped[fileId] = found->second.chat;
  store.files.erase(found);
  return true;
}

}  // namespace plimo::dev
