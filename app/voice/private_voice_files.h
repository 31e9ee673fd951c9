#pragma once

// Folders and files that hold recordings. A voice clip is the person's own voice: its folders are
// private (0700, ours, reached without following links) and its files are created exclusively with
// mode 0600, so nobody else on the machine can read a clip or plant a file that we later trust.

#include "app/kit/atomic_file.h"

#include <filesystem>
#include <string_view>

namespace plimo::voice {

// Creates `path` and its missing parents (new ones 0700) or checks an existing one. Refused: a link
// at `path` (ELOOP), something that is not a folder (ENOTDIR), a folder of another user (EPERM, step
// "owner") and one that others may write into (EPERM, step "mode"): files may already have been
// planted there, so tightening its mode now would not make it ours.
kit::FileStatus openPrivateFolder(const std::filesystem::path& path);

// Creates `path` (which must not exist yet, and is never a followed link) with mode 0600, writes
// `bytes` and flushes them to disk. A failure after the create removes the file again.
kit::FileStatus createPrivateFile(const std::filesystem::path& path, std::string_view bytes);

// True when `path` is a plain file, judged without following a link at `path`.
bool isPlainFile(const std::filesystem::path& path);

}  // namespace plimo::voice
