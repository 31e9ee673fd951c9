/*
 * Makes records of files to be sent, either over bytes in memory or over a reader that fetches
 * ranges on demand. The factories settle name, type and size once, and reads then go through
 * readRange, which checks the range and the disposed state before choosing memory or the reader.
 * Preview and disposal each keep a shared deferred result: the first call starts the work and
 * later calls wait for the same outcome. File access runs off the loop, and its failures reach
 * callers as one exception type. A separate function turns pasted pictures into PNG.
 */
#include "app/localstores/incoming_file.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "app/async/off_loop.h"
#include "app/kit/text.h"

namespace plimo {

namespace {

async::BytesPtr emptyBytes() { return async::BytesPtr::adopt(g_bytes_new(nullptr, 0)); }

int64_t sizeOf(const async::BytesPtr& bytes) {
  return bytes ? static_cast<int64_t>(g_bytes_get_size(bytes.get())) : 0;
}

bool endsWith(std::string_view text, std::string_view ending) { return text.ends_with(ending); }

// The callback is taken by value, so it lives in this coroutine's frame until its task ends. Since
// exceptions are swallowed, done is resolved on failure too and no waiter of dispose() is left
// hanging.
async::Task<void> runDispose(IncomingFile::OnDispose onDispose, async::Deferred<void> done) {
  if (onDispose) {
    try {
      co_await onDispose();
    } catch (...) {
      // Letting go never fails towards the caller.
    }
  }
  done.resolve();
}

// Holds a shared pointer so the record outlives the read even if every caller lets go. A failure
// is stored in the deferred, so later previewBytes calls get the same exception and the read is
// not tried again.
async::Task<void> loadPreview(std::shared_ptr<IncomingFile> file,
                              async::Deferred<std::optional<async::BytesPtr>> into) {
  try {
    async::BytesPtr bytes = co_await file->readAsBytes();
    into.resolve(std::optional<async::BytesPtr>(std::move(bytes)));
  } catch (...) {
    into.reject(std::current_exception());
  }
}

struct FileFacts {
  bool regular = false;
  int64_t size = 0;
  int64_t modifiedMs = 0;
};

// Follows symbolic links, so a link to a plain file counts as one. Anything else, or a failed
// stat, leaves the default facts with regular false.
FileFacts examine(const std::filesystem::path& path) {
  FileFacts facts;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return facts;
  facts.regular = true;
  facts.size = static_cast<int64_t>(info.st_size);
  // Whole seconds and nanoseconds are joined into milliseconds, cutting off the remainder: 12 s
  // and 345678901 ns give 12345.
  facts.modifiedMs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return facts;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------------

std::shared_ptr<IncomingFile> IncomingFile::fromBytes(std::string name, async::BytesPtr bytes, std::string_view mime) {
  std::shared_ptr<IncomingFile> file(new IncomingFile());
  // A null pointer becomes an empty block, so a record made here always has bytes and never needs
  // a reader.
  if (!bytes) bytes = emptyBytes();
  file->_name = displayName(name);
  // The type is derived from the cleaned name, so _name has to be set first.
  file->_mime = mimeFor(file->_name, mime);
  file->_size = sizeOf(bytes);
  file->_bytes = std::move(bytes);
  return file;
}

std::shared_ptr<IncomingFile> IncomingFile::fromBytes(std::string name, std::string_view bytes, std::string_view mime) {
  return fromBytes(std::move(name), async::BytesPtr::adopt(g_bytes_new(bytes.data(), bytes.size())), mime);
}

std::shared_ptr<IncomingFile> IncomingFile::fromSource(std::string name, std::optional<Instant> lastModified,
                                                       std::string_view mime, OnDispose onDispose,
                                                       RangeReader reader, int64_t size) {
  if (size < 0) throw std::invalid_argument("size: must not be negative");
  std::shared_ptr<IncomingFile> file(new IncomingFile());
  file->_name = displayName(name);
  file->_mime = mimeFor(file->_name, mime);
  file->_size = size;
  file->_lastModified = lastModified;
  file->_onDispose = std::move(onDispose);
  file->_reader = std::move(reader);
  return file;
}

async::Task<std::shared_ptr<IncomingFile>> IncomingFile::fromHandle(std::filesystem::path path,
                                                                    HandleOptions options) {
  FileFacts facts;
  std::function<FileFacts()> job = [path] { return examine(path); };
  try {
    facts = co_await async::runOffLoop<FileFacts>(std::move(job));
  } catch (...) {
    // A failed examination is treated like a missing path, so the check below throws the same
    // exception for both.
    facts = FileFacts{};
  }
  // Only a plain file: a folder has no bytes, and a pipe or device would hang every read.
  if (!facts.regular) throw IncomingFileReadException();
  // A given size replaces the measured one. If it exceeds the real length, a read reaching past
  // the end comes back short and readRange throws.
  const int64_t size = options.size.value_or(facts.size);
  std::optional<Instant> modified = options.lastModified;
  // A modification time of 0 ms stands for unknown here, and a time given by the caller wins over
  // the file's own.
  if (!modified && options.readLastModified && facts.modifiedMs != 0) modified = instantFromMs(facts.modifiedMs);
  std::string name = options.name ? *options.name : path.filename().string();
  std::shared_ptr<IncomingFile> file = fromSource(std::move(name), modified, options.mime.value_or(""),
                                                  std::move(options.onDispose), fileRangeReader(path), size);
  // Moved only now, because the name and the range reader above still needed the path; the reader
  // holds its own copy.
  file->_path = std::move(path);
  co_return file;
}

IncomingFile::~IncomingFile() = default;

// ---- Types ----------------------------------------------------------------------------------------

std::string IncomingFile::guessMime(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kEndings = {{
      {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
      {".webp", "image/webp"}, {".pdf", "application/pdf"}, {".txt", "text/plain"}, {".log", "text/plain"},
      {".md", "text/plain"},   {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},    {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},   {".opus", "audio/ogg"},   {".wav", "audio/wav"},
      {".flac", "audio/flac"}, {".webm", "audio/webm"},
  }};
  // Lower-cased so that "PHOTO.JPG" matches ".jpg"; the table holds lowercase endings only.
  const std::string lower = kit::toLower(name);
  for (const auto& [ending, type] : kEndings) {
    if (endsWith(lower, ending)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string IncomingFile::displayName(std::string_view name) {
  const std::string raw(name);
  // GLib returns a newly allocated string, which is copied and then freed here.
  gchar* shown = g_filename_display_name(raw.c_str());
  std::string out = shown;
  g_free(shown);
  return out;
}

std::string IncomingFile::mimeFor(std::string_view name, std::string_view given) {
  // With the name "a.png", a given "image/webp" is kept, while "png" (no slash) or
  // "Application/Octet-Stream" falls through to the guess "image/png".
  if (given.find('/') != std::string_view::npos && kit::asciiLower(given) != "application/octet-stream") {
    return std::string(given);
  }
  return guessMime(name);
}

bool IncomingFile::isImage() const {
  if (_mime.starts_with("image/")) return true;
  // The name is tried as well, so "photo.png" given with a non-image type still counts as a
  // picture.
  const std::string lower = kit::toLower(_name);
  for (std::string_view ending : {".png", ".jpg", ".jpeg", ".gif", ".webp"}) {
    if (endsWith(lower, ending)) return true;
  }
  return false;
}

// ---- Bytes ----------------------------------------------------------------------------------------

const async::BytesPtr& IncomingFile::bytes() const {
  if (!_bytes) throw std::logic_error("File bytes have not been read");
  return _bytes;
}

async::Task<async::BytesPtr> IncomingFile::readRange(int64_t start, int64_t end) {
  // The range is checked before the disposed state, so a bad range throws out_of_range even on a
  // released record. With a size of 10, 10..10 is valid and 5..11 is not.
  if (start < 0 || start > end || end > _size) {
    throw std::out_of_range("range " + std::to_string(start) + ".." + std::to_string(end) + " outside 0.." +
                            std::to_string(_size));
  }
  if (_disposed) throw IncomingFileReadException();
  // An empty range succeeds without touching the reader, so an empty file can be read even when it
  // has none.
  if (start == end) co_return emptyBytes();
  if (_bytes) {
    co_return async::BytesPtr::adopt(
        g_bytes_new_from_bytes(_bytes.get(), static_cast<gsize>(start), static_cast<gsize>(end - start)));
  }
  if (!_reader) throw IncomingFileReadException();
  // A local copy keeps the callable alive across the wait; after it only locals are used, so the
  // record itself may be gone by then.
  RangeReader reader = _reader;
  async::BytesPtr got;
  bool failed = false;
  try {
    got = co_await reader(start, end);
  } catch (...) {
    failed = true;
  }
  // A short result counts as a failure: asking for 0..100 and getting 60 bytes means the file
  // changed, and passing them on would misalign the chunks that follow.
  if (failed || !got || sizeOf(got) != end - start) throw IncomingFileReadException();
  co_return got;
}

async::Task<std::optional<async::BytesPtr>> IncomingFile::previewBytes() {
  if (_disposed) throw IncomingFileReadException();
  if (!_preview) {
    // Created before the read starts, so a second call made while it is still running joins it. A
    // file that is no picture, or is too large, resolves at once to none.
    _preview.emplace();
    if (isImage() && _size <= kMaxPreviewBytes) {
      async::spawn(loadPreview(shared_from_this(), *_preview), "incoming file");
    } else {
      _preview->resolve(std::nullopt);
    }
  }
  // The wait goes through a local copy of the deferred, so it does not depend on the record's
  // member staying in place.
  async::Deferred<std::optional<async::BytesPtr>> preview = *_preview;
  co_return co_await preview.wait();
}

async::Task<void> IncomingFile::dispose() {
  if (!_disposed) {
    // Marks the record as released before the callback starts, so reads asked from then on are
    // refused while it still runs. Repeated calls find the mark set and only wait.
    _disposed.emplace();
    async::spawn(runDispose(std::move(_onDispose), *_disposed), "incoming file");
  }
  async::Deferred<void> disposed = *_disposed;
  co_await disposed.wait();
}

IncomingFile::RangeReader fileRangeReader(std::filesystem::path path) {
  return [path](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
    return async::runOffLoop<async::BytesPtr>([path, start, end] {
      // O_NONBLOCK keeps the open from hanging if the path has become a pipe since the record was
      // made; fstat then checks the very file that was opened.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) throw IncomingFileReadException();
      struct stat info {};
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw IncomingFileReadException();
      }
      const size_t want = static_cast<size_t>(end - start);
      auto* buffer = static_cast<char*>(g_malloc(want > 0 ? want : 1));
      size_t have = 0;
      while (have < want) {
        // pread may return less than asked, so each turn continues where the last ended: for range
        // 100..400 with 150 bytes read, it asks for 150 more at offset 250.
        const ssize_t n = ::pread(fd, buffer + have, want - have, static_cast<off_t>(start + static_cast<int64_t>(have)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of a file that shrank, or an error: the count tells
        have += static_cast<size_t>(n);
      }
      ::close(fd);
      // The byte block takes ownership of the buffer and frees it. It is sized by what was really
      // read, which lets readRange notice a short file.
      return async::BytesPtr::adopt(g_bytes_new_take(buffer, have));
    });
  };
}

// ---- Pasted pictures ------------------------------------------------------------------------------

std::optional<std::string> clipboardPictureToPng(std::string_view bytes, int64_t maxPixels) {
  // Data with the PNG mark is returned before a loader exists, so maxPixels bears only on other
  // formats.
  if (bytes.size() > 8 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes.substr(1, 3) == "PNG") {
    return std::string(bytes);
  }
  if (bytes.empty()) return std::nullopt;

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  struct Limit {
    int64_t maxPixels;
    bool exceeded = false;
  } limit{maxPixels};
  // Before any pixel is decoded: a picture that would need too much memory is refused here. Setting
  // the size to zero asks the codec to stop without allocating the image.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* check = static_cast<Limit*>(data);
                     // Widened before multiplying, since two large sides would overflow an int.
                     // With a limit of 50000000, 10000 by 5000 passes and 10000 by 5001 is
                     // refused.
                     if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > check->maxPixels) {
                       check->exceeded = true;
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                     }
                   }),
                   &limit);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  g_clear_error(&error);
  // The loader must be closed before its last reference goes, even after a failed write, so the
  // call stands before "&& ok", where it cannot be skipped.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  g_clear_error(&error);
  std::optional<std::string> png;
  // The picture is borrowed from the loader, so the loader is released only after the encoding.
  GdkPixbuf* picture = ok && !limit.exceeded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture != nullptr) {
    gchar* buffer = nullptr;
    gsize length = 0;
    if (gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", &error, nullptr)) {
      png.emplace(buffer, length);
    }
    g_clear_error(&error);
    g_free(buffer);
  }
  g_object_unref(loader);
  return png;
}

}  // namespace plimo
