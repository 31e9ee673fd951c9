// A stand-in application library for the view tests. Its first entry argument picks a behaviour:
//   "root"  builds a label holding all arguments, one per line, and answers "test/echo" calls;
//   "late"  builds the label only after 200 ms;
//   "fail"  reports failure without a root;
//   "throw" throws from the entry;
//   "entry" builds a text entry.

#include <glib.h>
#include <gtk/gtk.h>

#include <stdexcept>
#include <string>

#include "embed/engine.h"
#include "embed/entry_point.h"
#include "embed/method_channel.h"

namespace {

GtkWidget* argumentLabel(plimo::embed::Engine* engine) {
  std::string text;
  for (const auto& argument : engine->entryArguments()) text += argument + "\n";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_size_request(label, 100, 50);
  return label;
}

gboolean setLateRoot(gpointer data) {
  auto* engine = static_cast<plimo::embed::Engine*>(data);
  engine->setRootWidget(argumentLabel(engine));
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" int plimo_appcore_main(plimo::embed::Engine* engine) {
  const auto& arguments = engine->entryArguments();
  std::string mode = arguments.empty() ? "root" : arguments.front();
  if (mode == "fail") return 3;
  if (mode == "throw") throw std::runtime_error("entry threw");
  if (mode == "entry") {
    engine->setRootWidget(gtk_entry_new());
    return 0;
  }
  if (mode == "late") {
    g_timeout_add(200, setLateRoot, engine);
    return 0;
  }
  // Leaked on purpose: the library's objects live as long as the process.
  auto* echo = new plimo::embed::MethodChannel(engine->messenger(), "test/echo");
  echo->setMethodCallHandler([](const plimo::embed::MethodCall& call, plimo::embed::MethodResult result) {
    result.success(call.arguments);
  });
  engine->setRootWidget(argumentLabel(engine));
  return 0;
}
