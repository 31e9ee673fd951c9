#pragma once

// A "multipart/form-data" request body built with libsoup's SoupMultipart: text fields and file
// parts in order. One file part may be streamed from disk when the request is sent, so a voice clip
// never has to sit in memory whole.

#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/gobject_ptr.h"

namespace plimo {

// The content type of a form part: `mime` parsed and written back when it holds "/" (type/subtype in
// lower case, then its parameters), else "application/octet-stream". Throws FormatError for a text
// that holds "/" but is not a media type.
std::string formContentType(std::string_view mime);

// A streamed file that cannot be opened, or whose length changed.
class FormFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MultipartForm {
 public:
  void addField(std::string name, std::string value);
  void addFile(std::string name, std::string fileName, std::string contentType, async::BytesPtr bytes);
  // A file part whose `length` bytes are read from `path` while the request body is sent. At most one
  // per form (std::logic_error for a second).
  void addStreamedFile(std::string name, std::string fileName, std::string contentType, std::filesystem::path path,
                       int64_t length);

  // Puts the body and its "Content-Type" (with the boundary) on `message`. A streamed file is opened
  // here; FormFileError when it cannot be.
  void applyTo(SoupMessage* message) const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
    async::BytesPtr bytes;
    bool streamed = false;
  };
  struct Streamed {
    std::filesystem::path path;
    int64_t length = 0;
  };

  std::vector<Part> _parts;
  std::optional<Streamed> _streamed;
};

}  // namespace plimo
