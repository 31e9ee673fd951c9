// The program's text field in a real window: edits typed and pasted through GTK's own paths go
// through its formatters, and the settings it fixes everywhere.
#include "app/controls/app_text_field.h"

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

// One code point but four bytes in UTF-8, so a limit counted in bytes would give different results
// in the tests below.
const std::string kGrin = "\U0001F600";

// Holds the window that the tests put their field in. Each field is a local of its test, so it is
// destroyed before the window and the box that show it.
class TextFieldWindow : public ::testing::Test {
 protected:
  // Puts `field` in a window with a button beside it and shows it with the focus in the field.
  void show(AppTextField& field) {
    _box.add(field);
    // A second widget gives the outside-press test somewhere to press that is not the field.
    _box.add(_button);
    _window.add(_box);
    _window.show_all();
    settle();
    // Comes after the window is shown and settled, so that typed characters reach the field.
    field.grab_focus();
  }

  // Pastes at the caret and waits for the field to change.
  void paste(AppTextField& field, const std::string& text) {
    // The wait ends at the first change signal, so use this only for pastes that alter the text.
    int changes = 0;
    auto counting = field.signal_changed().connect([&] { ++changes; });
    testing::paste(field, text, [&] { return changes > 0; });
    // The handler refers to the local counter, so it must be gone before this method returns.
    counting.disconnect();
  }

  Gtk::Window _window;
  Gtk::Box _box{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _button{"Xong"};
};

// Gives a field whose only formatter caps the text at max code points; the key is just a valid
// name for the widget.
AppTextFieldOptions limited(size_t max) {
  AppTextFieldOptions options;
  options.key = "alias";
  options.inputFormatters.push_back(std::make_shared<RuneLimit>(max));
  return options;
}

TEST_F(TextFieldWindow, TypingPastTheLimitIsRefusedAndTheCaretStays) {
  AppTextField field(limited(64));
  show(field);
  // The text is already full and the caret stands in the middle. A refused character must leave it
  // at 10, which would not show if the caret began at the end.
  field.setValue(TextEditingValue::collapsed(repeat("a", 64), 10));
  typeCharacter(field, U'b');
  EXPECT_EQ(field.get_text(), repeat("a", 64));
  EXPECT_EQ(field.get_position(), 10);

  typeCharacter(field, 0x1F600);  // an emoji is refused whole, never half
  EXPECT_EQ(field.get_text(), repeat("a", 64));
}

TEST_F(TextFieldWindow, TypingUpToTheLimitGoesThroughAndAnEmojiCountsOnce) {
  AppTextField field(limited(64));
  show(field);
  // One place is left and the emoji takes exactly that: 63 + 1 = 64. The position counts
  // characters as well, so it is 64 and not the byte length of 67.
  field.setValue(TextEditingValue::collapsed(repeat("a", 63), 63));
  typeCharacter(field, 0x1F600);
  EXPECT_EQ(field.get_text(), repeat("a", 63) + kGrin);
  EXPECT_EQ(field.get_position(), 64);
}

TEST_F(TextFieldWindow, APasteIsCutToTheLimitWithTheCaretAtItsEnd) {
  struct Case {
    const char* what;
    std::string before;
    int caret;
    std::string pasted;
    // The cut is made at the end of the whole text, not of the pasted part. Ten "p" before sixty
    // "o" make 70, so the last six "o" go and 54 remain. After sixty "o" there is room for four of
    // the six emoji, and each is kept or dropped whole.
    std::string after;
  } cases[] = {
      {"hundred into empty", "", 0, repeat("x", 100), repeat("x", 64)},
      {"ten before sixty", repeat("o", 60), 0, repeat("p", 10), repeat("p", 10) + repeat("o", 54)},
      {"emoji never split", repeat("o", 60), 60, repeat(kGrin, 6), repeat("o", 60) + repeat(kGrin, 4)},
  };
  AppTextField field(limited(64));
  show(field);
  for (const Case& c : cases) {
    field.setValue(TextEditingValue::collapsed(c.before, c.caret));
    paste(field, c.pasted);
    EXPECT_EQ(field.get_text(), c.after) << c.what;
    // The caret ends at 64 even when the paste went in at 0, because it moves to the end of the
    // shortened text.
    EXPECT_EQ(field.get_position(), 64) << c.what;
  }
}

TEST_F(TextFieldWindow, TellsEachChangeAndTheSubmittedText) {
  // Declared before the field, whose callbacks hold references to them, so they outlive it.
  std::vector<std::string> changes, submitted;
  AppTextFieldOptions options = limited(4);
  options.onChanged = [&](const std::string& text) { changes.push_back(text); };
  options.onSubmitted = [&](const std::string& text) { submitted.push_back(text); };
  AppTextField field(std::move(options));
  show(field);
  typeCharacter(field, U'h');
  typeCharacter(field, U'i');
  paste(field, "abcdef");  // cut to "hiab": one change, with the shown text
  // Stands in for Enter: it activates the entry, which reports the text once to onSubmitted and
  // adds no entry to changes.
  field.activate();
  EXPECT_EQ(changes, (std::vector<std::string>{"h", "hi", "hiab"}));
  EXPECT_EQ(submitted, (std::vector<std::string>{"hiab"}));
}

TEST_F(TextFieldWindow, APasswordShowsABulletForEveryCharacter) {
  AppTextFieldOptions options;
  options.key = "delete-password";
  options.obscureText = true;
  AppTextField field(std::move(options));
  show(field);
  typeCharacter(field, U'p');
  typeCharacter(field, U'w');
  EXPECT_EQ(field.get_text(), "pw");
  // The layout holds what is drawn, while get_text() still returns the real characters. Two typed
  // letters must therefore give two bullets here and "pw" above.
  EXPECT_EQ(field.get_layout()->get_text(), "\u2022\u2022");
  EXPECT_EQ(field.get_input_purpose(), Gtk::INPUT_PURPOSE_PASSWORD);
  // The hints are a set of flags, so this tests for one bit and allows others beside it.
  EXPECT_TRUE(field.get_input_hints() & Gtk::INPUT_HINT_NO_SPELLCHECK);
}

TEST_F(TextFieldWindow, CarriesItsKeyHintAndEnabledState) {
  AppTextFieldOptions options;
  options.key = "report-note";
  options.hint = "Ghi chú";
  options.enabled = false;
  AppTextField field(std::move(options));
  show(field);
  EXPECT_EQ(field.get_name(), "report-note");
  // Read through the C function of ATK and compared as C strings, because EXPECT_EQ would compare
  // the pointers.
  EXPECT_STREQ(atk_object_get_accessible_id(field.get_accessible()->gobj()), "report-note");
  // The hint serves twice, as the name given to assistive tools and as the placeholder.
  EXPECT_EQ(field.get_accessible()->get_name(), "Ghi chú");
  EXPECT_EQ(field.get_placeholder_text(), "Ghi chú");
  EXPECT_FALSE(field.get_sensitive());
}

TEST_F(TextFieldWindow, APressOutsideTheFieldIsTold) {
  int outside = 0;
  AppTextFieldOptions options;
  options.onTapOutside = [&] { ++outside; };
  AppTextField field(std::move(options));
  show(field);
  // Sends a real button press and release through GTK's own dispatch. The pointer is moved over
  // the widget first, and the event's window and coordinates are then read from where the pointer
  // is, so GTK delivers it as it would a user's click.
  auto press = [](Gtk::Widget& widget) {
    testing::pointAt(widget);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    int x = 0, y = 0;
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.button = 1;
    event->button.x = x;
    event->button.y = y;
    event->button.time = GDK_CURRENT_TIME;
    // A button event made by hand carries no device until one is set, and GTK asks for it while
    // handling the event.
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    // Press and release share the same event structure, so changing the type is enough. The
    // release ends the click, so the next press starts with no button held down.
    event->type = GDK_BUTTON_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle(std::chrono::milliseconds(50));
  };
  press(field);
  // A press inside the field must not be reported; the button beside it then raises the count to
  // exactly 1.
  EXPECT_EQ(outside, 0);
  press(_button);
  EXPECT_EQ(outside, 1);
}

}  // namespace
}  // namespace plimo
