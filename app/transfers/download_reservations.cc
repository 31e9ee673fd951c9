/*
 * Treats a target and its ".part" file as one unit: the target counts as held when either path is,
 * and both are taken and given back together.
 */
#include "app/transfers/download_reservations.h"

namespace plimo {

std::filesystem::path DownloadReservations::partPathOf(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  // Added after the extension: "a.pdf" gives "a.pdf.part".
  part += ".part";
  return part;
}

bool DownloadReservations::holdsTarget(const std::filesystem::path& target) const {
  return holds(target) || holds(partPathOf(target));
}

void DownloadReservations::holdTarget(const std::filesystem::path& target) {
  hold(target);
  hold(partPathOf(target));
}

void DownloadReservations::releaseTarget(const std::filesystem::path& target) {
  release(target);
  release(partPathOf(target));
}

}  // namespace plimo
