// copyText puts plain text on the system clipboard, where another reader (here, GTK's own) finds it
// as text.

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>

#include <string>

#include "app/controls/copy_text.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

TEST(CopyTextTest, PutsThePlainTextOnTheClipboard) {
  initGtk();
  for (const std::string text : {"https://plimo.example/s/9f2c", "Xin chào 👋 <b>không phải markup</b>"}) {
    SCOPED_TRACE(text);
    copyText(text);
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), text);
  }
}

}  // namespace
}  // namespace plimo::testing
