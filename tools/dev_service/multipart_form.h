#pragma once

// The parts of a "multipart/form-data" request body.

#include <optional>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;
  std::string contentType;  // "" when the part names none
  std::string bytes;
};

// The parts in order; HttpError 400 when the request is not a well-formed multipart form.
std::vector<FormPart> parseMultipartForm(const Request& request);

// The first part called `name`, or nullptr.
const FormPart* findPart(const std::vector<FormPart>& parts, const std::string& name);

}  // namespace plimo::dev
