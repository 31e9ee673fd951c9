/*
 * Spawns a program over pipes and reads its output line by line until one carries the address; the
 * stream is then dropped and the process handed to the caller. A program whose output ends first
 * is killed and reaped through endProcess() before the throw, so the caller owns a process only
 * after a normal return.
 */
#include "tests/support/listening_process.h"

#include <stdexcept>

namespace plimo::testing {

ListeningProcess startListening(const std::vector<std::string>& args,
                                const std::function<void(const std::string&)>& onLine) {
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  ListeningProcess started;
  started.process = g_subprocess_newv(
      argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE), &error);
  if (started.process == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + args.at(0) + ": " + why);
  }
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(started.process));
  while (started.origin.empty()) {
    gsize length = 0;
    char* line = g_data_input_stream_read_line_utf8(lines, &length, nullptr, nullptr);
    if (line == nullptr) break;
    std::string text(line, length);
    g_free(line);
    if (text.rfind("listening ", 0) == 0) {
      // The prefix is ten characters, so "listening abc" leaves "abc". With nothing after the
      // prefix the origin stays empty and the loop reads on.
      started.origin = text.substr(10);
    } else if (onLine) {
      onLine(text);
    }
  }
  // Nothing more is read from the output; the servers print nothing after the listening line.
  g_object_unref(lines);
  if (started.origin.empty()) {
    endProcess(started.process);
    throw std::runtime_error(args.at(0) + " did not start");
  }
  return started;
}

// Taking the pointer by reference clears the caller's own copy, so a second call returns at once.
void endProcess(GSubprocess*& process) {
  if (process == nullptr) return;
  g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  g_clear_object(&process);
}

}  // namespace plimo::testing
