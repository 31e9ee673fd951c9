/*
 * Wraps a GTK entry so that a person's edits pass through the input formatters before they take
 * effect. The insert and delete handlers build the value the edit would give and let `_format()`
 * compare it with the formatters' answer. An unchanged answer lets GTK carry on; otherwise the
 * signal is stopped and the field shows the answer itself. `_applying` marks changes the field
 * makes on its own, so that they are not formatted again. Separately, a gesture on the toplevel
 * window reports presses outside the field when the options ask for it.
 */
#include "app/controls/app_text_field.h"

#include <giomm/themedicon.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "app/appearance/app_theme_css.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr gunichar kObscuringCharacter = U'\u2022';  // "•"

size_t characters(const std::string& text) { return Glib::ustring(text).size(); }

}  // namespace

AppTextField::AppTextField(AppTextFieldOptions options) : _options(std::move(options)) {
  if (!_options.key.empty()) toolkit::setControlKey(*this, _options.key);
  if (!_options.hint.empty()) setHint(_options.hint);
  if (_options.obscureText) {
    set_visibility(false);
    set_invisible_char(kObscuringCharacter);
    set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  }
  Gtk::InputHints hints = Gtk::INPUT_HINT_NONE;
  // Obscured text turns off spell checking and word completion whatever the two options say, as
  // neither should work on a password.
  if (!_options.autocorrect || _options.obscureText) hints |= Gtk::INPUT_HINT_NO_SPELLCHECK;
  if (_options.enableSuggestions && !_options.obscureText) hints |= Gtk::INPUT_HINT_WORD_COMPLETION;
  set_input_hints(hints);
  if (_options.maxLength) set_max_length(*_options.maxLength);
  set_sensitive(_options.enabled.value_or(true));
  if (_options.cursorColor) {
    _cursorCss = Gtk::CssProvider::create();
    _cursorCss->load_from_data("entry { caret-color: " + cssColour(*_options.cursorColor) + "; }");
    // One step above the application priority, so this colour wins over a caret colour set by a
    // provider at that priority.
    get_style_context()->add_provider(_cursorCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }

  // Before GTK's own handlers, so a refused edit never reaches the text.
  signal_insert_text().connect(sigc::mem_fun(*this, &AppTextField::_onInsert), false);
  signal_delete_text().connect(sigc::mem_fun(*this, &AppTextField::_onDelete), false);
  signal_changed().connect([this] {
    if (_options.onChanged) _options.onChanged(get_text());
  });
  signal_activate().connect([this] {
    if (_options.onSubmitted) _options.onSubmitted(get_text());
  });
  if (_options.onTapOutside) {
    // The toplevel is not known until the field is placed in a window and can change later, so the
    // gesture is set up anew on each hierarchy change.
    _hierarchy = signal_hierarchy_changed().connect([this](Gtk::Widget*) { _watchOutside(); });
  }
}

// Leaving the window while GTK destroys the widget announces a new hierarchy, after this
// object's members are gone.
AppTextField::~AppTextField() { _hierarchy.disconnect(); }

void AppTextField::setValue(const TextEditingValue& value) {
  // The flag silences only the formatters. The change handler does not test it, so `onChanged` can
  // also be called for values the program sets.
  _applying = true;
  _show(value);
  _applying = false;
}

TextEditingValue AppTextField::value() const {
  int start = 0, end = 0;
  auto* self = const_cast<AppTextField*>(this);
  if (!self->get_selection_bounds(start, end)) start = end = self->get_position();
  // GTK keeps the caret at one end of the selection; the base is the other end.
  const int caret = self->get_position();
  // With characters 2 to 5 selected and the caret at 2, the base is 5 and the extent 2, which
  // keeps the direction of the selection.
  const int base = caret == start ? end : start;
  return {get_text(), static_cast<size_t>(base), static_cast<size_t>(caret), {}};
}

void AppTextField::on_map() {
  Gtk::Entry::on_map();
  if (_options.autofocus && !_focusedOnce) {
    // Autofocus acts on the first map only; hiding the field and showing it again does not take
    // the focus from another control.
    _focusedOnce = true;
    grab_focus();
  }
}

void AppTextField::_onInsert(const Glib::ustring& text, int* position) {
  if (_applying || _options.inputFormatters.empty()) return;
  // This handler runs ahead of GTK's, so the entry still holds the text from before the insertion.
  const TextEditingValue before = value();
  const TextEditingValue after = splicedValue(before.text, *position, *position, text.raw());
  int newCaret = *position;
  if (_format(before, after, &newCaret)) return;
  g_signal_stop_emission_by_name(gobj(), "insert-text");
  // GTK puts the caret where the insertion says it ended.
  *position = newCaret;
}

void AppTextField::_onDelete(int start, int end) {
  if (_applying || _options.inputFormatters.empty()) return;
  const TextEditingValue before = value();
  // GTK passes a negative end to mean the end of the text.
  const size_t to = end < 0 ? std::string::npos : static_cast<size_t>(end);
  // Nothing would be removed, as with Delete at the end of the text, so the formatters are not
  // asked.
  if (static_cast<size_t>(start) >= std::min(to, characters(before.text))) return;
  const TextEditingValue after = splicedValue(before.text, start, to, "");
  int newCaret = 0;
  if (_format(before, after, &newCaret)) return;
  g_signal_stop_emission_by_name(gobj(), "delete-text");
}

bool AppTextField::_format(const TextEditingValue& before, const TextEditingValue& after, int* caretOut) {
  const TextEditingValue shown = formatEdit(_options.inputFormatters, before, after);
  // The whole value is compared, not just the text, so a formatter that only moves the caret also
  // takes over the edit.
  if (shown == after) return true;
  // If "ab" would become "abc" and the formatters give back "ab", the text is left alone and only
  // the caret is set, so no text change is announced for a refused edit.
  if (shown.text != before.text) {
    _applying = true;
    _show(shown);
    _applying = false;
  } else {
    set_position(static_cast<int>(shown.selectionExtent));
  }
  *caretOut = static_cast<int>(std::min(shown.selectionExtent, characters(shown.text)));
  return false;
}

void AppTextField::_show(const TextEditingValue& value) {
  get_buffer()->set_text(value.text);
  const int length = static_cast<int>(characters(value.text));
  // Positions past the end are pulled back to it: for a text of 3 characters, an offset of 7
  // becomes 3.
  const int base = std::min<int>(static_cast<int>(value.selectionBase), length);
  const int extent = std::min<int>(static_cast<int>(value.selectionExtent), length);
  if (base == extent) {
    set_position(extent);
  } else {
    // GTK puts the caret at the second argument, so passing the extent there lets `value()` read
    // back the same direction.
    select_region(base, extent);
  }
}

void AppTextField::_watchOutside() {
  // Drops the gesture on the former window first, so a field that was moved or taken out no longer
  // listens there.
  _outside.reset();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // For a field outside any window, GTK returns the topmost container instead, and there is
  // nothing to watch.
  if (!window) return;
  // In the capture phase, so a press that a button inside the window takes is still seen.
  _outside = Gtk::GestureMultiPress::create(*window);
  _outside->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _outside->signal_pressed().connect([this, window](int, double x, double y) {
    // A field that is not on screen, such as one on a hidden page, reports no outside presses.
    if (!get_mapped()) return;
    int fieldX = 0, fieldY = 0;
    // The gesture reports window coordinates, while the test below needs them relative to the
    // field. In a field 200 px wide, x = 199 is inside and x = 200 is outside.
    window->translate_coordinates(*this, static_cast<int>(x), static_cast<int>(y), fieldX, fieldY);
    const bool inside =
        fieldX >= 0 && fieldY >= 0 && fieldX < get_allocated_width() && fieldY < get_allocated_height();
    // Called without a null check because the constructor starts the watching only when this
    // callback is set.
    if (!inside) _options.onTapOutside();
  });
}

void AppTextField::setHint(const std::string& hint) {
  // The stored options are updated too, so `options().hint` matches what is shown.
  _options.hint = hint;
  set_placeholder_text(hint);
  get_accessible()->set_name(hint);
}

void showSearchIcon(Gtk::Entry& field) {
  // Set by name, the entry would give the icon's accessible that name ("edit-find-symbolic").
  field.set_icon_from_gicon(Gio::ThemedIcon::create("edit-find-symbolic"), Gtk::ENTRY_ICON_PRIMARY);
  field.set_icon_activatable(false, Gtk::ENTRY_ICON_PRIMARY);
}

}  // namespace plimo
