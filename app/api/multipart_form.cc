/*
 * Builds multipart/form-data request bodies for libsoup and normalises the media types used in
 * them. Parts are collected first and serialised only when the form is applied to a message.
 * Without a streamed file the whole body sits in memory. With one, a marker stands in for the
 * file's data while libsoup serialises the form, the result is cut at the marker, and a custom
 * GInputStream delivers the first piece, the file and the last piece in turn. The length announced
 * to the server is fixed beforehand, so the file must keep the size recorded when it was added.
 */
#include "app/api/multipart_form.h"

#include <gio/gio.h>

#include <cstring>

#include "app/kit/format_error.h"
#include "app/kit/random.h"

namespace plimo {

// ---- Media types ----------------------------------------------------------------------------------

namespace {

bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the terminating zero of its string, so a NUL character would count as a
  // match without the second test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through
// untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a media type in one pass, with _i as the cursor, and rebuilds it in a uniform spelling.
// "Text/HTML ; Charset=UTF-8" becomes "text/html; charset=UTF-8": type, subtype and parameter
// names are lowered, values keep their case, and spacing is made regular.
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : _s(text) {}

  std::string read() {
    skipSpace();
    std::string type = token();
    expect('/');
    std::string subtype = token();
    std::string out;
    for (char c : type) out += lower(c);
    out += '/';
    for (char c : subtype) out += lower(c);
    skipSpace();
    // Each round needs a semicolon and a complete name=value, so stray text after the subtype
    // fails, and so does a trailing semicolon. Spaces are skipped around the semicolon but not
    // around the equals sign.
    while (_i < _s.size()) {
      expect(';');
      skipSpace();
      std::string name = token();
      expect('=');
      std::string value = _i < _s.size() && _s[_i] == '"' ? quoted() : token();
      out += "; ";
      for (char c : name) out += lower(c);
      out += '=';
      out += value;
      skipSpace();
    }
    return out;
  }

 private:
  [[noreturn]] void fail() const { throw FormatError("mime: not a media type"); }
  void skipSpace() {
    while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t')) ++_i;
  }
  void expect(char c) {
    if (_i >= _s.size() || _s[_i] != c) fail();
    ++_i;
  }
  // Takes the longest run of token characters. An empty run is an error, which is how "/html" and
  // "text/" are refused.
  std::string token() {
    size_t start = _i;
    while (_i < _s.size() && isTokenChar(_s[_i])) ++_i;
    if (_i == start) fail();
    return std::string(_s.substr(start, _i - start));
  }
  // A quoted string, kept with its quotes and escapes as written.
  std::string quoted() {
    // `start` stays on the opening quote while the cursor moves past it, so the substring returned
    // at the end includes both quotes.
    size_t start = _i++;
    while (_i < _s.size() && _s[_i] != '"') {
      if (static_cast<unsigned char>(_s[_i]) < 0x20 && _s[_i] != '\t') fail();
      if (_s[_i] == '\\') ++_i;
      ++_i;
    }
    expect('"');
    return std::string(_s.substr(start, _i - start));
  }

  std::string_view _s;
  size_t _i = 0;
};

}  // namespace

// A text without a slash, the empty one included, falls back to the generic binary type. Once
// there is a slash the text has to parse, and a malformed one throws FormatError instead of
// falling back.
std::string formContentType(std::string_view mime) {
  if (mime.find('/') == std::string_view::npos) return "application/octet-stream";
  return MediaTypeReader(mime).read();
}

// ---- The concatenating stream ----------------------------------------------------------------------
//
// The body of a form with a streamed file: the serialised form up to the file part's data, the file's
// bytes, then the closing boundary. libsoup reads it while it sends; a read of a stream that cannot
// poll runs on GIO's worker threads, one read at a time, so the state below is never shared.

namespace {

// Progress through the three pieces. Each counter only grows, up to the size of its piece, and a
// piece is begun only when the one before it is finished. The state owns one reference to `file`.
struct ConcatState {
  std::string head;
  GInputStream* file = nullptr;
  int64_t fileLength = 0;
  std::string tail;
  size_t headDone = 0;
  int64_t fileDone = 0;
  size_t tailDone = 0;
};

}  // namespace

extern "C" {

// GObject casts between the instance and its parent type, so `parent` has to remain the first
// member; the same holds for parent_class below.
typedef struct {
  GInputStream parent;
  ConcatState* state;
} PlimoFormStream;

typedef struct {
  GInputStreamClass parent_class;
} PlimoFormStreamClass;

G_DEFINE_TYPE(PlimoFormStream, plimo_form_stream, G_TYPE_INPUT_STREAM)

static gssize plimo_form_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                     GError** error) {
  // Serves one piece per call and may return less than `count`, which GInputStream allows. With a
  // head of 200 bytes, a file of 1000, a tail of 50 and a count of 512, full file reads give 200,
  // 512, 488, 50 and then 0.
  ConcatState* s = reinterpret_cast<PlimoFormStream*>(stream)->state;
  char* out = static_cast<char*>(buffer);
  if (s->headDone < s->head.size()) {
    size_t n = std::min<size_t>(count, s->head.size() - s->headDone);
    std::memcpy(out, s->head.data() + s->headDone, n);
    s->headDone += n;
    return static_cast<gssize>(n);
  }
  if (s->fileDone < s->fileLength) {
    // Capped at what is left of the announced length, so a file that has grown since contributes
    // only its first fileLength bytes.
    gsize want = static_cast<gsize>(std::min<int64_t>(static_cast<int64_t>(count), s->fileLength - s->fileDone));
    gssize n = g_input_stream_read(s->file, out, want, cancellable, error);
    if (n < 0) return -1;
    // Zero must not be passed on, because it would mean the end of the whole body and the closing
    // boundary would never be sent.
    if (n == 0) {
      // The file is shorter than the length the request announced.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "file shorter than announced");
      return -1;
    }
    s->fileDone += n;
    return n;
  }
  // Once the tail is used up, n is 0, which tells the reader that the stream has ended.
  size_t n = std::min<size_t>(count, s->tail.size() - s->tailDone);
  std::memcpy(out, s->tail.data() + s->tailDone, n);
  s->tailDone += n;
  return static_cast<gssize>(n);
}

static gboolean plimo_form_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  ConcatState* s = reinterpret_cast<PlimoFormStream*>(stream)->state;
  // A stream that never received its file closes successfully; otherwise the result and error are
  // those of the file's own stream.
  return s->file == nullptr || g_input_stream_close(s->file, cancellable, error);
}

// Frees the state before chaining up, since the parent's finalize must come last.
static void plimo_form_stream_finalize(GObject* object) {
  ConcatState* s = reinterpret_cast<PlimoFormStream*>(object)->state;
  if (s->file != nullptr) g_object_unref(s->file);
  delete s;
  G_OBJECT_CLASS(plimo_form_stream_parent_class)->finalize(object);
}

static void plimo_form_stream_class_init(PlimoFormStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = plimo_form_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = plimo_form_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = plimo_form_stream_close;
}

// Runs inside g_object_new, so `state` is never null in the functions above, and applyTo can fill
// it in right after creation.
static void plimo_form_stream_init(PlimoFormStream* self) { self->state = new ConcatState(); }

}  // extern "C"

// ---- The form --------------------------------------------------------------------------------------

void MultipartForm::addField(std::string name, std::string value) {
  // g_bytes_new copies the value, so the part does not depend on the parameter. The missing file
  // name marks a plain field, which gets no Content-Type when written.
  _parts.push_back(Part{std::move(name), std::nullopt, "",
                        async::BytesPtr::adopt(g_bytes_new(value.data(), value.size())), false});
}

void MultipartForm::addFile(std::string name, std::string fileName, std::string contentType, async::BytesPtr bytes) {
  _parts.push_back(Part{std::move(name), std::move(fileName), std::move(contentType), std::move(bytes), false});
}

// Only the path and length are noted here; the file is neither opened nor measured until applyTo.
void MultipartForm::addStreamedFile(std::string name, std::string fileName, std::string contentType,
                                    std::filesystem::path path, int64_t length) {
  // There is one marker and one file slot in the stream, so a second streamed file could not be
  // placed.
  if (_streamed) throw std::logic_error("multipart form: one streamed file at most");
  _streamed = Streamed{std::move(path), length};
  _parts.push_back(Part{std::move(name), std::move(fileName), std::move(contentType), {}, true});
}

namespace {

// A name or file name inside the quotes of a form part's Content-Disposition, as browsers write it:
// UTF-8 as is (form data takes no RFC 5987 "filename*"), with quotes and line breaks escaped so that
// a hostile name cannot end the header.
std::string formParam(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      out += "%22";
    } else if (c == '\r' || c == '\n') {
      // A CR LF pair counts as one break, and a lone CR or LF is written the same way: "a", CR,
      // LF, "b" becomes a%0D%0Ab.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "%0D%0A";
    } else if (c == '\0') {
      // The header is later passed as a C string, which a raw NUL would cut short.
      out += "%00";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void MultipartForm::applyTo(SoupMessage* message) const {
  // A streamed part is written as a random marker, and the serialised form is cut there: what
  // precedes goes before the file's bytes, what follows after them.
  std::string marker = _streamed ? "plimo-stream-" + kit::randomHex(16) : "";
  SoupMultipart* multipart = soup_multipart_new(SOUP_FORM_MIME_TYPE_MULTIPART);
  for (const Part& part : _parts) {
    async::BytesPtr bytes =
        part.streamed ? async::BytesPtr::adopt(g_bytes_new(marker.data(), marker.size())) : part.bytes;
    SoupMessageHeaders* partHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
    std::string disposition = "form-data; name=\"" + formParam(part.name) + "\"";
    if (part.fileName) disposition += "; filename=\"" + formParam(*part.fileName) + "\"";
    soup_message_headers_replace(partHeaders, "Content-Disposition", disposition.c_str());
    if (part.fileName) soup_message_headers_replace(partHeaders, "Content-Type", part.contentType.c_str());
    soup_multipart_append_part(multipart, partHeaders, bytes.get());
    // The multipart keeps its own copy of the part's headers, so this reference is released on
    // each round.
    soup_message_headers_unref(partHeaders);
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
  GBytes* raw = nullptr;
  soup_multipart_to_message(multipart, headers, &raw);
  async::BytesPtr body = async::BytesPtr::adopt(raw);
  const char* type = soup_message_headers_get_one(headers, "Content-Type");
  // `type` points into `headers`, so it is copied before they are released. It has to come from
  // here because it names the boundary libsoup chose.
  std::string contentType = type != nullptr ? type : "";
  soup_message_headers_unref(headers);
  soup_multipart_free(multipart);
  if (!_streamed) {
    soup_message_set_request_body_from_bytes(message, contentType.c_str(), body.get());
    return;
  }

  std::string text(async::bytesView(body.get()));
  size_t at = text.find(marker);
  if (at == std::string::npos) throw std::logic_error("multipart form: marker lost");
  std::error_code error;
  auto size = std::filesystem::file_size(_streamed->path, error);
  // The length becomes part of the announced total, so a file that changed size since it was added
  // is refused before anything is sent.
  if (error || static_cast<int64_t>(size) != _streamed->length) throw FormFileError("streamed file changed or missing");
  GFile* file = g_file_new_for_path(_streamed->path.c_str());
  GFileInputStream* input = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (input == nullptr) throw FormFileError("streamed file cannot be opened");
  auto* stream = static_cast<PlimoFormStream*>(g_object_new(plimo_form_stream_get_type(), nullptr));
  stream->state->head = text.substr(0, at);
  // The reference returned by g_file_read passes to the state here, and finalize releases it.
  stream->state->file = G_INPUT_STREAM(input);
  stream->state->fileLength = _streamed->length;
  stream->state->tail = text.substr(at + marker.size());
  // With the sizes used above this is 200 + 50 + 1000 = 1250 bytes; the marker is in neither piece
  // and is not counted.
  auto total = static_cast<goffset>(stream->state->head.size() + stream->state->tail.size()) + _streamed->length;
  soup_message_set_request_body(message, contentType.c_str(), G_INPUT_STREAM(stream), total);
  // The message holds its own reference to the stream, so the one from g_object_new is dropped.
  g_object_unref(stream);
}

}  // namespace plimo
