/*
 * Turns a request body into form parts by handing it to libsoup's multipart parser and copying the
 * results out. The copies own their bytes, so they outlive the parser's objects, and callers then
 * pick fields by name with findPart.
 */
#include "tools/dev_service/multipart_form.h"

#include <libsoup/soup.h>

namespace plimo::dev {

std::vector<FormPart> parseMultipartForm(const Request& request) {
  std::optional<std::string> type = request.header("Content-Type");
  // A prefix test, since the header goes on with the boundary parameter, as in
  // "multipart/form-data; boundary=x".
  if (!type || type->rfind("multipart/form-data", 0) != 0) {
    throw HttpError(400, "Cần gửi biểu mẫu nhiều phần.", "bad_request");
  }
  // The parser takes the boundary from a header object, so one is built holding just the content
  // type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
  soup_message_headers_replace(headers, "Content-Type", type->c_str());
  GBytes* body = g_bytes_new(request.body.data(), request.body.size());
  SoupMultipart* multipart = soup_multipart_new_from_message(headers, body);
  g_bytes_unref(body);
  soup_message_headers_unref(headers);
  if (multipart == nullptr) throw HttpError(400, "Biểu mẫu nhiều phần không hợp lệ.", "bad_request");
  std::vector<FormPart> parts;
  for (int i = 0; i < soup_multipart_get_length(multipart); ++i) {
    SoupMessageHeaders* partHeaders = nullptr;
    GBytes* partBody = nullptr;
    if (!soup_multipart_get_part(multipart, i, &partHeaders, &partBody)) continue;
    FormPart part;
    char* disposition = nullptr;
    GHashTable* params = nullptr;
    if (soup_message_headers_get_content_disposition(partHeaders, &disposition, &params)) {
      // A part without a file name keeps fileName empty as an optional, which tells a plain field
      // from an upload.
      if (const char* name = static_cast<const char*>(g_hash_table_lookup(params, "name"))) part.name = name;
      if (const char* file = static_cast<const char*>(g_hash_table_lookup(params, "filename"))) part.fileName = file;
      g_free(disposition);
      g_hash_table_destroy(params);
    }
    if (const char* content = soup_message_headers_get_one(partHeaders, "Content-Type")) part.contentType = content;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(partBody, &size));
    // Assigned with its length, so zero bytes inside an upload survive.
    part.bytes.assign(data != nullptr ? data : "", size);
    parts.push_back(std::move(part));
  }
  soup_multipart_free(multipart);
  return parts;
}

const FormPart* findPart(const std::vector<FormPart>& parts, const std::string& name) {
  for (const FormPart& part : parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

}  // namespace plimo::dev
