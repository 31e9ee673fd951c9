#pragma once

// The errors of the device message store and the one-line texts made of them for the user.

#include <exception>
#include <stdexcept>
#include <string>

namespace plimo {

// Every request of a store session fails with this once the session is closed or its worker ended.
class StoreClosed : public std::runtime_error {
 public:
  StoreClosed() : std::runtime_error("store isolate exited") {}
};

// The store's files are in a state it cannot use ("store schema", "store upgrade 3").
class StoreStateError : public std::logic_error {
 public:
  explicit StoreStateError(const std::string& what) : std::logic_error(what) {}
};

// A short name of the error's type for log lines ("SqliteError", "FileSystemError", "FormatError").
std::string errorTypeName(const std::exception_ptr& error);

// One line for the user: the error's kind and message, only the first line, cut to 160 characters
// (159 and "…") when longer.
std::string storeProblemText(const std::exception_ptr& error);

// The first line of `text`, cut to 160 characters (159 and "…") when longer.
std::string problemLine(const std::string& text);

}  // namespace plimo
