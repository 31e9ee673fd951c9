// The multi-line text field in a real window: typed and pasted edits through GTK's own paths go
// through the formatters, and the field grows from its least to its most lines.
#include "app/controls/app_text_view.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

using testing::repeat;
using testing::settle;
using testing::typeCharacter;

// The options shared by these tests: a field of one to four lines whose only formatter is the
// length limit, so a changed text can be put down to that limit.
AppTextFieldOptions note(size_t max) {
  AppTextFieldOptions options;
  options.key = "about";
  options.hint = "Giới thiệu";
  options.maxLines = 4;
  options.minLines = 1;
  options.inputFormatters.push_back(std::make_shared<RuneLimit>(max));
  return options;
}

class TextViewWindow : public ::testing::Test {
 protected:
  void show(AppTextView& field) {
    _window.set_default_size(320, 400);  // room to grow: the field takes the height it asks for
    _box.pack_start(field, Gtk::PACK_SHRINK);
    _window.add(_box);
    _window.show_all();
    settle();
    // typeCharacter sends its keys to the toplevel, which passes them to the focus widget, so
    // without this the typed text would not reach the field.
    field.textView().grab_focus();
  }
  // Pastes at the caret and waits for the text to change.
  void paste(AppTextView& field, const std::string& text) {
    int changes = 0;
    // Connected before the paste, because the clipboard's text may arrive only while the loop
    // runs. It is disconnected below since the lambda refers to a local that ends with this call.
    auto counting = field.textView().get_buffer()->signal_changed().connect([&] { ++changes; });
    testing::paste(field.textView(), text, [&] { return changes > 0; });
    counting.disconnect();
  }
  int caret(AppTextView& field) { return static_cast<int>(field.value().selectionExtent); }

  Gtk::Window _window;
  Gtk::Box _box{Gtk::ORIENTATION_VERTICAL};
};

TEST_F(TextViewWindow, TypingPastTheLimitIsRefusedAndAPasteIsCut) {
  AppTextView field(note(140));
  show(field);
  // The text is full and the caret stands inside it: if the limit let the b in and cut the tail
  // instead, the length would still be 140 but the text would differ.
  field.setValue(TextEditingValue::collapsed(repeat("a", 140), 5));
  typeCharacter(field.textView(), U'b');
  settle(std::chrono::milliseconds(30));
  EXPECT_EQ(field.text(), repeat("a", 140));
  EXPECT_EQ(caret(field), 5);

  struct Case {
    const char* what;
    std::string before;
    int at;
    std::string pasted;
    std::string after;
  } cases[] = {
      {"two hundred into empty", "", 0, repeat("x", 200), repeat("x", 140)},
      {"lines before old text", repeat("o", 135), 0, "một\nhai\n", "một\nhai\n" + repeat("o", 132)},
  };
  // The second case inserts 8 characters before 135, which makes 143. The limit cuts 3 from the
  // end, so the old text gives way and 132 of its letters stay.
  for (const Case& c : cases) {
    field.setValue(TextEditingValue::collapsed(c.before, c.at));
    paste(field, c.pasted);
    EXPECT_EQ(field.text(), c.after) << c.what;
    // In both cases the caret is expected at the end of the cut text, even where the pasted part
    // itself ends at 8.
    EXPECT_EQ(caret(field), 140) << c.what;
  }
}

TEST_F(TextViewWindow, EnterStartsANewLineAndEachChangeIsTold) {
  std::vector<std::string> changes;
  AppTextFieldOptions options = note(140);
  options.onChanged = [&](const std::string& text) { changes.push_back(text); };
  AppTextView field(std::move(options));
  show(field);
  typeCharacter(field.textView(), U'a');
  // The newline goes in through GtkTextView's own action signal, not as a Return key press, so key
  // handling is not covered here.
  g_signal_emit_by_name(field.textView().gobj(), "insert-at-cursor", "\n");
  typeCharacter(field.textView(), U'b');
  EXPECT_EQ(field.text(), "a\nb");
  EXPECT_EQ(changes.back(), "a\nb");
  EXPECT_EQ(field.textView().get_name(), "about");
  EXPECT_EQ(field.textView().get_accessible()->get_name(), "Giới thiệu");
}

TEST_F(TextViewWindow, GrowsFromItsLeastToItsMostLinesThenScrolls) {
  testing::ThemeOnScreen theme;
  // Ten lines of four letters with nine newlines are 49 characters, so a limit of 500 never
  // shortens the text being measured.
  AppTextView field(note(500));
  show(field);
  // The height with `lines` lines, and how far the text reaches past what is shown.
  auto fit = [&](int lines) {
    std::string text = "dòng";
    for (int i = 1; i < lines; ++i) text += "\ndòng";
    field.setValue(TextEditingValue::collapsed(text, 0));
    // The new height and scroll range are worked out while the loop runs; read any earlier, they
    // could still be those of the previous text.
    settle();
    auto scroll = field.get_vadjustment();
    return std::pair{field.get_allocated_height(), scroll->get_upper() - scroll->get_page_size()};
  };
  const auto one = fit(1), two = fit(2), four = fit(4), ten = fit(10);
  testing::savePicture(testing::snapshot(_window), "text_view_ten_lines_dark");
  EXPECT_GT(two.first, one.first);
  EXPECT_GT(four.first, two.first);
  // Allows one pixel of rounding between the text's height and the visible page.
  EXPECT_LE(four.second, 1.0) << "four lines are all shown";
  EXPECT_EQ(ten.first, four.first);
  EXPECT_GT(ten.second, 0.0) << "past four lines it scrolls";
}

}  // namespace
}  // namespace plimo
