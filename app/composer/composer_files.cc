/*
 * Sorts incoming files into those the tray takes and those to be released, and words the tray's
 * notes. Each incoming file ends up in exactly one of the two lists, by move, in its original
 * order. Files already pending count towards the number and the total size.
 */
#include "app/composer/composer_files.h"

#include <cmath>
#include <utility>

#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"

namespace plimo::composer {

namespace {

std::string tooLargeNote(const std::string& name, const FileLimits& limits) {
  if (limits.largestFile == kDefaultLargestFile) {
    return trf("\"{name}\" lớn quá 50 MB.", {{"name", name}});
  }
  // Whole division drops any fraction: a limit of 157286400 bytes reads as 150 MB.
  return trf("\"{name}\" lớn quá {max} MB.", {{"name", name}, {"max", limits.largestFile / 1048576}});
}

}  // namespace

FileAdmission admitFiles(const std::vector<FilePtr>& pending, std::vector<FilePtr> incoming,
                         const FileLimits& limits) {
  FileAdmission result;
  if (incoming.empty()) return result;
  if (limits.isGroup && !limits.groupFilesOn) {
    result.warning = std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp."));
    result.released = std::move(incoming);
    return result;
  }
  const bool totalCap = !limits.hasFileStore;
  int64_t total = 0;
  for (const FilePtr& file : pending) total += file->size();
  std::size_t count = pending.size();
  std::size_t next = 0;
  for (; next < incoming.size(); ++next) {
    FilePtr& file = incoming[next];
    // Checked before the size, so a full tray stops at the next file whatever its size.
    if (count >= kMaxTrayFiles) {
      result.note = trf("Một lần gửi tối đa {n} tệp.", {{"n", kMaxTrayFiles}});
      break;
    }
    if (file->size() > limits.largestFile) {
      // A file too large on its own is skipped; smaller ones after it are still taken.
      result.note = tooLargeNote(file->name(), limits);
      result.released.push_back(std::move(file));
      continue;
    }
    if (totalCap && total + file->size() > kMaxTrayBytes) {
      result.note = std::string(tr("Một lần gửi tối đa 95 MB, anh/chị gửi phần còn lại ở lượt sau."));
      // Stopping here leaves `next` on the refused file, so the loop below releases it and all
      // after it. With 90 MiB held, a 6 MiB file ends the admission even if a 1 MiB file follows.
      break;
    }
    total += file->size();
    ++count;
    result.taken.push_back(std::move(file));
  }
  for (; next < incoming.size(); ++next) result.released.push_back(std::move(incoming[next]));
  return result;
}

std::string trayCaption(std::size_t count) {
  if (count <= 1) return std::string(tr("Tệp sẽ gửi kèm tin này"));
  return trf("{n} tệp sẽ gửi thành một album", {{"n", count}});
}

bool showsUploadProgress(int64_t size) { return size > kDefaultLargestFile; }

std::string uploadPercent(std::optional<double> fraction) {
  // Rounds to the nearest whole number: 0.426 gives "43%", and 0.996 already gives "100%".
  return std::to_string(std::lround(fraction.value_or(0.0) * 100)) + "%";
}

}  // namespace plimo::composer
