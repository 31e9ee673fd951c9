#pragma once

// Descriptor calls that the kernel may carry out only partly.

#include <string_view>

namespace plimo::kit {

// Writes all of `bytes` to `fd`, going on after interrupted and short writes (a pipe that is nearly
// full, a signal); 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes);

}  // namespace plimo::kit
