#pragma once

// Starting a local server for a test: the program runs with its standard input and output piped
// (closing the input ends a server started with "--exit-with-stdin", so it dies with the test) and
// announces its address with a line "listening <origin>".

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace plimo::testing {

struct ListeningProcess {
  GSubprocess* process = nullptr;  // owned by the caller: endProcess() ends it
  std::string origin;
};

// Starts `args` (the program first) and reads its output up to the listening line; `onLine` sees
// every line before it. Throws std::runtime_error when the program does not start or ends first
// (then nothing is left running).
ListeningProcess startListening(const std::vector<std::string>& args,
                                const std::function<void(const std::string&)>& onLine = {});

// Kills and reaps `process`, and clears it; nothing for null.
void endProcess(GSubprocess*& process);

}  // namespace plimo::testing
