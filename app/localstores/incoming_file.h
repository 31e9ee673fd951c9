#pragma once

// A file the user is about to send: picked in the file chooser, dropped on the window, pasted from
// the clipboard, or made by the application from bytes (a recorded clip, a pasted picture). It
// carries its name (always valid UTF-8, whatever bytes the file system holds), size, MIME type and
// modification time, and gives its bytes from memory or through a range reader, so that a large
// file is read a chunk at a time and whole only where a caller asks.
//
// Records are shared (the composer and the sending both hold them) and are let go with dispose().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/async/deferred.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/records/instant.h"

namespace plimo {

// The bytes of a picked file cannot be had (it vanished, cannot be read, or changed size).
class IncomingFileReadException : public std::runtime_error {
 public:
  IncomingFileReadException() : std::runtime_error("file cannot be read") {}
};

class IncomingFile : public std::enable_shared_from_this<IncomingFile> {
 public:
  // Bytes [start, end) of the file, exactly end − start of them.
  using RangeReader = std::function<async::Task<async::BytesPtr>(int64_t start, int64_t end)>;
  using OnDispose = std::function<async::Task<void>()>;

  static constexpr int64_t kMaxPreviewBytes = 8388608;

  // A record over bytes in memory; the size is their length.
  static std::shared_ptr<IncomingFile> fromBytes(std::string name, async::BytesPtr bytes, std::string_view mime);
  static std::shared_ptr<IncomingFile> fromBytes(std::string name, std::string_view bytes, std::string_view mime);

  // A record over a range reader. A negative size throws std::invalid_argument naming "size".
  static std::shared_ptr<IncomingFile> fromSource(std::string name, std::optional<Instant> lastModified,
                                                  std::string_view mime, OnDispose onDispose, RangeReader reader,
                                                  int64_t size);

  struct HandleOptions {
    std::optional<Instant> lastModified;
    std::optional<std::string> mime;  // else "": a path has no type of its own, the name decides
    std::optional<std::string> name;  // else the path's last segment
    OnDispose onDispose;
    bool readLastModified = true;
    std::optional<int64_t> size;  // else the file's length
  };
  // A record over a file path (from the file chooser, the drop area or the clipboard). Throws
  // IncomingFileReadException when the path is missing or is not a plain file (a folder, pipe or
  // device), whether or not the size is given.
  static async::Task<std::shared_ptr<IncomingFile>> fromHandle(std::filesystem::path path, HandleOptions options);

  ~IncomingFile();
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  const std::string& name() const { return _name; }
  int64_t size() const { return _size; }
  const std::string& mime() const { return _mime; }
  const std::optional<Instant>& lastModified() const { return _lastModified; }
  // The MIME type begins "image/", or the name ends in a picture ending.
  bool isImage() const;

  // Bytes [start, end). Outside 0 ≤ start ≤ end ≤ size: std::out_of_range. From memory: a view of
  // the same bytes. Otherwise through the reader; no reader, a failing reader or a wrong count:
  // IncomingFileReadException.
  async::Task<async::BytesPtr> readRange(int64_t start, int64_t end);
  async::Task<async::BytesPtr> readAsBytes() { return readRange(0, _size); }
  // The bytes in memory; throws std::logic_error("File bytes have not been read") without them.
  const async::BytesPtr& bytes() const;
  bool hasBytes() const { return static_cast<bool>(_bytes); }

  // For pictures of at most 8388608 bytes the whole file, read once and shared by every caller;
  // none otherwise. A failed read fails every caller the same way.
  async::Task<std::optional<async::BytesPtr>> previewBytes();

  // Runs onDispose once; every call completes with that one run. Its failures are ignored. From the
  // first call on the record reads nothing: readRange and previewBytes fail with
  // IncomingFileReadException (bytes in memory included), since its reader may be closed.
  async::Task<void> dispose();
  bool released() const { return _disposed.has_value(); }
  // The path a record made by fromHandle reads; none for other records.
  const std::optional<std::filesystem::path>& path() const { return _path; }

  // The MIME rule: `given` when it contains "/" and is not application/octet-stream (in any case);
  // otherwise guessed from the name.
  static std::string mimeFor(std::string_view name, std::string_view given);
  // The type of the name's ending, "application/octet-stream" when unknown.
  static std::string guessMime(std::string_view name);
  // A file name as it comes in, as valid UTF-8: GLib's display name (the file name encoding the
  // environment declares, else UTF-8 with U+FFFD for bytes that make no sense). A name in UTF-8
  // stays as it is. Every record's name goes through it, whichever way the file came in.
  static std::string displayName(std::string_view name);

 private:
  IncomingFile() = default;

  std::string _name;
  int64_t _size = 0;
  std::string _mime;
  std::optional<Instant> _lastModified;
  std::optional<std::filesystem::path> _path;
  async::BytesPtr _bytes;
  RangeReader _reader;
  OnDispose _onDispose;
  std::optional<async::Deferred<void>> _disposed;
  std::optional<async::Deferred<std::optional<async::BytesPtr>>> _preview;
};

// A range reader over a file path: opens the file for each range and reads exactly that part.
IncomingFile::RangeReader fileRangeReader(std::filesystem::path path);

// The largest picture (in pixels) that is decoded; a larger one counts as undecodable.
inline constexpr int64_t kMaxDecodedPixels = 50'000'000;

// A pasted picture as PNG: PNG bytes unchanged; any other format the image codec knows decoded and
// encoded as PNG; none when it cannot be decoded or has more than `maxPixels` pixels. Blocking: run
// it off the UI loop.
std::optional<std::string> clipboardPictureToPng(std::string_view bytes, int64_t maxPixels = kMaxDecodedPixels);

}  // namespace plimo
