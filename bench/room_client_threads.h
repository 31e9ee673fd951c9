#pragma once

// CPU time per thread of this process and of its child processes, read from /proc, so the room
// bench can say which of the stack's threads (and which helper server) its time goes to. Threads
// are grouped by name: the stack names its task queues ("AudioEncoder", "TestAudioDevice", ...) and
// our own threads ("plimo-rtc-net", ...), and each of the clients has one of each.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace plimo::bench {

// Ticks (user + system) by thread id, with each thread's name.
struct ThreadTimes {
  std::map<long, std::pair<std::string, long>> threads;
  // Child processes by pid: name and ticks (their own threads summed).
  std::map<long, std::pair<std::string, long>> children;
};

namespace detail {

// The name (between the parentheses, which may hold spaces) and fields 4 (ppid), 14 and 15 (utime,
// stime) of a /proc stat line.
inline bool readStat(const std::filesystem::path& file, std::string& name, long& parent, long& ticks) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Field 3 is the state; the stream starts there.
  for (int index = 3; index <= 15 && rest >> field; ++index) {
    if (index == 4) parent = std::stol(field);
    if (index == 14) utime = std::stol(field);
    if (index == 15) stime = std::stol(field);
  }
  ticks = utime + stime;
  return true;
}

}  // namespace detail

inline ThreadTimes threadTimes() {
  namespace fs = std::filesystem;
  ThreadTimes out;
  std::error_code error;
  const long self = static_cast<long>(getpid());
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
    std::string name;
    long parent = 0, ticks = 0;
    const long id = std::stol(task.path().filename().string());
    // The main thread carries the program's name; it runs the loop.
    if (detail::readStat(task.path() / "stat", name, parent, ticks)) out.threads[id] = {id == self ? "loop" : name, ticks};
  }
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    long parent = 0, ticks = 0;
    if (detail::readStat(process.path() / "stat", name, parent, ticks) && parent == self) {
      out.children[std::stol(pid)] = {name, ticks};
    }
  }
  return out;
}

// Prints the ticks between `before` and `after` per thread name (threads that came or went in
// between count from zero or not at all) as ms per second of `wallSeconds`, the largest first, each
// with what `owners` says runs there, then each child process apart.
inline void printThreadShares(const ThreadTimes& before, const ThreadTimes& after, double wallSeconds,
                              const std::map<std::string, std::string>& owners = {}) {
  const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  auto spent = [&](const auto& from, const auto& to) {
    std::map<std::string, std::pair<int, long>> groups;  // name: threads, ticks
    for (const auto& [id, entry] : to) {
      auto earlier = from.find(id);
      const long start = earlier == from.end() ? 0 : earlier->second.second;
      auto& group = groups[entry.first];
      ++group.first;
      group.second += entry.second - start;
    }
    std::multimap<long, std::pair<std::string, int>, std::greater<>> ordered;
    for (const auto& [name, group] : groups) ordered.insert({group.second, {name, group.first}});
    return ordered;
  };
  std::printf("  where the time goes, per thread name (ms CPU per second of the room):\n");
  for (const auto& [ticks, named] : spent(before.threads, after.threads)) {
    if (ticks == 0) continue;
    auto owner = owners.find(named.first);
    std::printf("    %-16s x%d  %6.1f  %s\n", named.first.c_str(), named.second,
                static_cast<double>(ticks) * msPerTick / wallSeconds, owner == owners.end() ? "" : owner->second.c_str());
  }
  std::printf("  the helper servers, separate processes, not the clients' cost:\n");
  for (const auto& [ticks, named] : spent(before.children, after.children)) {
    std::printf("    %-16s     %6.1f\n", named.first.c_str(), static_cast<double>(ticks) * msPerTick / wallSeconds);
  }
}

}  // namespace plimo::bench
