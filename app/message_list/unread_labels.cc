#include "app/message_list/unread_labels.h"

#include <cstdio>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"

namespace plimo::message_list {

namespace {

std::string twoDigits(int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

std::string unreadCountLabel(int64_t n) { return n > 99 ? "99+" : std::to_string(n); }

std::string unreadDividerText(int64_t count) {
  if (count < 1) return std::string(tr("Đã đọc hết"));
  return trf("{n} tin chưa đọc", {{"n", unreadCountLabel(count)}});
}

std::string workedFor(int64_t seconds) {
  const int64_t s = seconds < 0 ? 0 : seconds;
  if (s < 60) return trf("{s} giây", {{"s", std::to_string(s)}});
  if (s >= 3600) return trf("{h} giờ {m} phút", {{"h", std::to_string(s / 3600)}, {"m", twoDigits(s % 3600 / 60)}});
  return trf("{m} phút {s} giây", {{"m", std::to_string(s / 60)}, {"s", twoDigits(s % 60)}});
}

std::string workedForBrief(int64_t seconds) {
  if (seconds >= 60 && seconds < 3600) return trf("{m} phút", {{"m", std::to_string(seconds / 60)}});
  return workedFor(seconds);
}

std::string minuteDuration(int64_t seconds) {
  const int64_t s = seconds < 0 ? 0 : seconds;
  if (s < 60) return std::string(tr("< 1 phút"));
  if (s < 3600) return trf("{m} phút", {{"m", std::to_string(s / 60)}});
  const int64_t h = s / 3600;
  const int64_t m = s % 3600 / 60;
  if (m == 0) return trf("{h} giờ", {{"h", std::to_string(h)}});
  return trf("{h} giờ {m} phút", {{"h", std::to_string(h)}, {"m", std::to_string(m)}});
}

std::string typingText(const std::string& kind) {
  if (kind == "upload_photo") return std::string(tr("đang gửi ảnh"));
  if (kind == "upload_document") return std::string(tr("đang gửi tệp"));
  if (kind == "upload_video" || kind == "record_video") return std::string(tr("đang gửi video"));
  if (kind == "upload_voice" || kind == "record_voice") return std::string(tr("đang ghi âm"));
  return std::string(tr("đang soạn"));
}

std::string personTypingText(const std::string& kind) {
  if (kind == "record_voice" || kind == "upload_voice") return std::string(tr("đang ghi tin thoại…"));
  if (kind == "upload_photo") return std::string(tr("đang gửi ảnh…"));
  if (kind == "upload_video" || kind == "record_video") return std::string(tr("đang gửi video…"));
  if (kind == "upload_document") return std::string(tr("đang gửi tệp…"));
  return std::string(tr("đang gõ…"));
}

TypingLine typingLine(const std::string& kind, bool person, bool working) {
  if (person) {
    std::string text = personTypingText(kind);
    return {text, false, text};
  }
  std::string text = working ? std::string(tr("đang làm việc")) : typingText(kind);
  return {text, true, text + "…"};
}

std::string workingHeader(const int64_t* secondsSinceStart) {
  std::string header(tr("Đang làm việc"));
  if (secondsSinceStart) header += " · " + workedFor(*secondsSinceStart);
  return header;
}

std::string jobListHeading(size_t jobs) {
  if (!compactJobList(jobs)) return std::string(tr("Làm độc lập"));
  return trf("Làm độc lập · {n} việc", {{"n", std::to_string(jobs)}});
}

std::string workingSpoken(const int64_t* secondsSinceStart, const std::string& status,
                          const std::vector<SpokenJob>& jobs) {
  return workingSpoken(workingHeader(secondsSinceStart), status, jobs);
}

std::string workingSpoken(const std::string& header, const std::string& status, const std::vector<SpokenJob>& jobs) {
  std::string out = "Bot " + kit::toLower(header);
  if (!status.empty()) out += ": " + status;
  if (jobs.empty()) return out;
  out += ". ";
  out += compactJobList(jobs.size()) ? trf("Làm độc lập, {n} việc", {{"n", jobs.size()}})
                                     : std::string(tr("Làm độc lập"));
  out += ": ";
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) out += "; ";
    std::string job = jobs[i].title;
    if (jobs[i].secondsRunning) job += ", " + trf("đã chạy {t}", {{"t", workedFor(*jobs[i].secondsRunning)}});
    if (!jobs[i].status.empty()) job += ", " + jobs[i].status;
    out += job;
  }
  return out;
}

}  // namespace plimo::message_list
