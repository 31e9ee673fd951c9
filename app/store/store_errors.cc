/*
 * Turns a caught exception into a short type name or into one line of text. Both functions rethrow
 * the pointer and let the first matching catch clause decide, so derived types must stand before
 * their bases. storeProblemText adds the message and passes its result through problemLine.
 */
#include "app/store/store_errors.h"

#include <filesystem>
#include <system_error>

#include "app/kit/format_error.h"
#include "app/kit/text.h"
#include "app/store/sqlite_db.h"

namespace plimo {

namespace {

// Only these two categories carry errno values, so only they get the number: ENOENT reads "type:
// No such file or directory (errno 2)" on Linux. Other codes show `fallback`.
std::string osErrorText(const std::string& type, const std::error_code& code, const std::string& fallback) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return type + ": " + code.message() + " (errno " + std::to_string(code.value()) + ")";
  }
  return type + ": " + fallback;
}

}  // namespace

std::string errorTypeName(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined, so an empty error is answered without it.
    if (error) std::rethrow_exception(error);
    return "Unknown";
  } catch (const store::SqliteError&) {
    return "SqliteError";
  } catch (const StoreClosed&) {
    return "StoreClosed";
  } catch (const StoreStateError&) {
    return "StateError";
  } catch (const FormatError&) {
    return "FormatError";
  } catch (const std::filesystem::filesystem_error&) {
    return "FileSystemError";
  } catch (const std::system_error&) {
    return "FileSystemError";
  } catch (const std::invalid_argument&) {
    return "ArgumentError";
  } catch (const std::bad_alloc&) {
    return "OutOfMemory";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "Unknown";
  }
}

std::string problemLine(const std::string& text) {
  // Without a newline, find gives npos and substr keeps the whole text.
  const std::string line = text.substr(0, text.find('\n'));
  if (kit::codePointCount(line) <= 160) return line;
  // 160 code points pass unchanged; 161 become 159 plus the ellipsis, again 160.
  return kit::truncateCodePoints(line, 159) + "…";
}

std::string storeProblemText(const std::exception_ptr& error) {
  std::string text;
  try {
    if (error) std::rethrow_exception(error);
    text = "Unknown: ";
  } catch (const store::SqliteError& e) {
    text = "SqliteException(" + std::to_string(e.extendedCode()) + "): " + e.what();
  } catch (const StoreClosed&) {
    text = "StoreClosed: store isolate exited";
  } catch (const StoreStateError& e) {
    text = std::string("StateError: ") + e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    // what() of a filesystem_error repeats the paths; the kind and the system's message say enough.
    text = osErrorText("FileSystemError", e.code(), e.what());
  } catch (const std::system_error& e) {
    text = osErrorText("FileSystemError", e.code(), e.what());
  } catch (const std::invalid_argument& e) {
    text = std::string("ArgumentError: ") + e.what();
  } catch (const std::exception& e) {
    // Kinds without a clause of their own here borrow their name: std::bad_alloc gives
    // "OutOfMemory: " and its what().
    text = errorTypeName(std::current_exception()) + ": " + e.what();
  } catch (...) {
    text = "Unknown: ";
  }
  return problemLine(text);
}

}  // namespace plimo
