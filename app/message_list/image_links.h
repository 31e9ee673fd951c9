#pragma once

// The picture links of a message text: web links whose path ends in a picture extension, which the
// row shows as pictures under the text.

#include <optional>
#include <string>
#include <vector>

namespace plimo::message_list {

// The distinct picture links of `text`, in order of first appearance, with trailing ".,;:!?" cut
// off. The query and fragment do not count ("a.png?x=1" qualifies). A text on which the matcher hits
// its bound has none.
std::vector<std::string> imageLinks(const std::string& text);

// The first web link (http or https, any case) of `text` as it stands, trailing punctuation
// included; none when there is none or the matcher hits its bound.
std::optional<std::string> firstWebLink(const std::string& text);

}  // namespace plimo::message_list
