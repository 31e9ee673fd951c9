// plimo_dev_service: the local service double. Prints "listening <base url>" once it accepts
// connections; see README.md for the flags and the control interface.
#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/dev_service/dev_server.h"

namespace {

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // Keeps the signal source installed, so a second signal during shutdown still lands here instead
  // of being a removed source.
  return G_SOURCE_CONTINUE;
}

// The test helper keeps our stdin open; when its end closes (the test ended or crashed) we go too.
void watchStdin(GInputStream* input, GMainLoop* loop) {
  // Static because the read finishes after this function has returned. The bytes are never looked
  // at, and the next read starts only once the last has finished, so one buffer is enough.
  static char buffer[256];
  g_input_stream_read_async(
      input, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        auto* loop = static_cast<GMainLoop*>(data);
        // 0 is the end of the input and -1 a failed read; both end the loop. Anything that was
        // really typed just starts another read.
        if (read <= 0) {
          g_main_loop_quit(loop);
        } else {
          watchStdin(G_INPUT_STREAM(source), loop);
        }
      },
      loop);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto config = plimo::dev::parseArguments(args, error);
  if (!config) {
    std::fprintf(stderr, "plimo_dev_service: %s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: plimo_dev_service [--port N] [--origin-name NAME] [--demo] [--demo-pins] [--demo-token TOKEN]\n"
                 "                         [--ticket-secret SECRET] [--epoch TEXT] [--exit-with-stdin] [--verbose]\n");
    // 2 marks bad arguments, apart from the 1 given below when the server throws.
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  try {
    // Declared inside the try block, so the server is destroyed before the loop is released, also
    // when listen() throws.
    plimo::dev::DevServer server(*config);
    std::string origin = server.listen();
    if (config->demo) {
      std::printf("demo user %s password %s\n", server.demoUsername().c_str(), server.demoPassword().c_str());
      std::printf("demo token %s\n", server.demoToken().c_str());
    }
    std::printf("listening %s\n", origin.c_str());
    // Output to a pipe is buffered in full, so without the flush a waiting parent would not see
    // the address while the loop runs.
    std::fflush(stdout);
    g_unix_signal_add(SIGTERM, quitLoop, loop);
    g_unix_signal_add(SIGINT, quitLoop, loop);
    GInputStream* input = nullptr;
    if (config->exitWithStdin) {
      // FALSE leaves descriptor 0 open when the stream is released.
      input = g_unix_input_stream_new(0, FALSE);
      watchStdin(input, loop);
    }
    g_main_loop_run(loop);
    if (input != nullptr) g_object_unref(input);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "plimo_dev_service: %s\n", failure.what());
    status = 1;
  }
  g_main_loop_unref(loop);
  return status;
}
