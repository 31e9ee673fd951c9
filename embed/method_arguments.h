#pragma once

// Reading a method call's arguments, given as a map with text keys: each reader gives nothing when
// the key is missing or holds another kind of value, so a plugin answers a bad call with an error
// instead of guessing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/encodable_value.h"

namespace plimo::embed {

inline const EncodableValue* argumentOf(const EncodableValue& arguments, std::string_view key) {
  const EncodableMap* map = arguments.getIf<EncodableMap>();
  if (map == nullptr) return nullptr;
  auto it = map->find(EncodableValue(key));
  return it == map->end() ? nullptr : &it->second;
}

inline std::optional<std::string> textArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = argumentOf(arguments, key);
  const std::string* text = value != nullptr ? value->getIf<std::string>() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

inline std::optional<int64_t> intArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = argumentOf(arguments, key);
  int64_t out = 0;
  if (value == nullptr || !value->asInt64(out)) return std::nullopt;
  return out;
}

inline std::optional<bool> boolArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = argumentOf(arguments, key);
  const bool* flag = value != nullptr ? value->getIf<bool>() : nullptr;
  if (flag == nullptr) return std::nullopt;
  return *flag;
}

// A list of texts; nothing when any element is not a text.
inline std::optional<std::vector<std::string>> textListArgument(const EncodableValue& arguments, std::string_view key) {
  const EncodableValue* value = argumentOf(arguments, key);
  const EncodableList* list = value != nullptr ? value->getIf<EncodableList>() : nullptr;
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const EncodableValue& element : *list) {
    const std::string* text = element.getIf<std::string>();
    if (text == nullptr) return std::nullopt;
    texts.push_back(*text);
  }
  return texts;
}

inline EncodableValue textList(const std::vector<std::string>& texts) {
  EncodableList list;
  for (const std::string& text : texts) list.emplace_back(text);
  return list;
}

}  // namespace plimo::embed
