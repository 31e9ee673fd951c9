#pragma once

// The bytes of the files that clients sent, beside the messages that carry them (a message's
// "file" member lives in Message::extra). Shared by the media, storage and share-link routes
// through Model::extra<FileStore>().

#include <cstdint>
#include <map>
#include <string>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Model;
struct Message;

struct StoredFile {
  std::string id;
  std::string name;
  std::string mime;
  std::string kind;  // "photo", "video", "voice", "audio" or "document"
  std::string bytes;
  int64_t size = 0;
  int64_t chat = 0;  // the model's chat key
  int64_t messageId = 0;
  int64_t sender = 0;
  int64_t date = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::string thumb;  // the thumbnail's bytes; "" for the stand-in picture
  // Another participant still holds the file: a delete by the sender only drops it from their side,
  // and it keeps counting on their storage ("kept").
  bool heldBy = false;
  bool dropped = false;
};

struct FileStore {
  std::map<std::string, StoredFile> files;
  // Avatars of bots and groups ("bot:<id>", "group:<id>"); accounts keep theirs in the model.
  std::map<std::string, std::string> avatars;
  // The bytes of each uploaded avatar picture, by its avatar id.
  std::map<std::string, std::string> avatarPictures;
  // Files dropped by dropFile, with their chat key: their members are told the file is gone for good.
  std::map<std::string, int64_t> dropped;
};

// "photo", "video", "audio" or "document" by the MIME type.
std::string fileKindOf(const std::string& mime);

// A new file id (text that is not a number: clients keep file ids as text).
std::string newFileId();

// The "file" member of a message for this file.
Json fileJson(const StoredFile& file);

// Marks the file gone in its message and drops its bytes; false when unknown.
bool dropFile(Model& model, FileStore& store, const std::string& fileId);

}  // namespace plimo::dev
