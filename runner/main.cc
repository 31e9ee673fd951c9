#include "runner/my_application.h"

int main(int argc, char** argv) {
  // Standard output is not ours to fill: debug lines go to standard error with the warnings.
  g_log_writer_default_set_use_stderr(TRUE);
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
