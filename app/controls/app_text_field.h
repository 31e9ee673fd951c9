#pragma once

// The one single-line text input of the program (searches, names, titles, notes, the delete-account
// password, the call reply text). It fixes the few settings wanted everywhere and runs every edit a
// person makes through its input formatters (RuneLimit) before showing it: the formatters see the
// text before and after the edit and what they give back is what the field holds, caret included.
// Positions are characters (code points), as GTK counts them.

#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/gesturemultipress.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/controls/rune_limit.h"

namespace plimo {

// The action key's meaning, for the input method and assistive tools.
enum class TextInputAction { unspecified, search, done, send };

struct AppTextFieldOptions {
  std::string key;   // the control key ("search", "report-note"); none when empty
  std::string hint;  // shown while empty; also the accessible name
  TextInputAction textInputAction = TextInputAction::unspecified;
  bool autofocus = false;
  bool obscureText = false;  // passwords: every character shows as "•"
  bool autocorrect = true;
  bool enableSuggestions = true;
  int maxLines = 1;               // more than 1: the multi-line form (app_text_view.h)
  std::optional<int> minLines;    // the multi-line form's least height, in lines
  std::optional<int> maxLength;  // characters; none for no limit
  std::function<void(const std::string&)> onChanged;    // the text after each change
  std::function<void(const std::string&)> onSubmitted;  // the text when the action key is pressed
  std::vector<std::shared_ptr<const TextInputFormatter>> inputFormatters;
  std::optional<bool> enabled;   // none: enabled
  std::optional<Argb> cursorColor;  // none: the theme's
  // A press in the same window outside the field. No field of this program asks for one (an outside
  // press does nothing, as users expect); the field's own test proves it.
  std::function<void()> onTapOutside;  // test seam
};

class AppTextField : public Gtk::Entry {
 public:
  explicit AppTextField(AppTextFieldOptions options = {});
  ~AppTextField() override;

  // The whole value, formatters not asked (as when the program itself fills the field).
  void setValue(const TextEditingValue& value);
  TextEditingValue value() const;
  std::string text() const { return get_text(); }
  // A hint that changes after the field was made (it follows the account's features); like the
  // first, it is also the field's accessible name.
  void setHint(const std::string& hint);

  const AppTextFieldOptions& options() const { return _options; }

 protected:
  void on_map() override;

 private:
  void _onInsert(const Glib::ustring& text, int* position);
  void _onDelete(int start, int end);
  // Runs the formatters over an edit; true when the edit may go through as it is. Otherwise the
  // field now holds what they gave and the caret is where they put it.
  bool _format(const TextEditingValue& before, const TextEditingValue& after, int* caretOut);
  void _show(const TextEditingValue& value);
  void _watchOutside();

  AppTextFieldOptions _options;
  bool _applying = false;  // the field itself is changing its text
  bool _focusedOnce = false;
  Glib::RefPtr<Gtk::CssProvider> _cursorCss;
  sigc::connection _hierarchy;
  Glib::RefPtr<Gtk::GestureMultiPress> _outside;  // on the toplevel, while onTapOutside is set
};

// Puts the magnifier at the start of a search field. The icon only decorates: assistive tools hear
// the field's own name, never the icon theme's name of the picture.
void showSearchIcon(Gtk::Entry& field);

}  // namespace plimo
