#include "app/controls/about_dialog.h"

#include <gtkmm/box.h>

#include <exception>
#include <utility>

#include "app/api/api_exception.h"
#include "app/controls/rune_limit.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr int kContentWidth = 420;

AppTextFieldOptions aboutField(const std::function<void(const std::string&)>& onChanged) {
  AppTextFieldOptions options;
  options.key = "about-field";
  options.hint = std::string(tr("Vài dòng về anh/chị"));
  options.autofocus = true;
  options.minLines = 2;
  options.maxLines = 4;
  options.onChanged = onChanged;
  options.inputFormatters = {std::make_shared<RuneLimit>(AboutDialog::kMaxRunes)};
  return options;
}

}  // namespace

AboutDialog::AboutDialog(std::string initial, std::function<async::Task<void>(std::string)> saveText,
                         std::function<void()> onDone)
    : Gtk::Dialog(std::string(tr("Giới thiệu")), true),
      _save(std::move(saveText)),
      _onDone(std::move(onDone)),
      _field(aboutField([this](const std::string&) { _refresh(); })) {
  get_style_context()->add_class("plimo-dialog");
  set_default_size(kContentWidth, -1);
  Gtk::Box* content = get_content_area();
  content->set_spacing(8);
  content->set_margin_start(20);
  content->set_margin_end(20);
  content->set_margin_top(16);
  _field.get_accessible()->set_name(_field.options().hint);
  content->pack_start(_field, Gtk::PACK_SHRINK);
  _counter.set_xalign(1);
  _counter.get_style_context()->add_class("plimo-fg-muted");
  content->pack_start(_counter, Gtk::PACK_SHRINK);
  _errorLine.get_style_context()->add_class("plimo-fg-danger");
  _errorLine.set_xalign(0);
  _errorLine.set_line_wrap(true);
  _errorLine.set_no_show_all(true);
  toolkit::setControlKey(_errorLine, "about-error");
  content->pack_start(_errorLine, Gtk::PACK_SHRINK);

  _cancel = add_button(std::string(tr("Huỷ")), Gtk::RESPONSE_CANCEL);
  _saveButton = add_button(std::string(tr("Lưu")), Gtk::RESPONSE_OK);
  _cancel->get_style_context()->add_class("flat");
  _saveButton->get_style_context()->add_class("suggested-action");
  toolkit::setControlKey(*_cancel, "about-cancel");
  toolkit::setControlKey(*_saveButton, "about-save");
  signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_OK) {
      save();
    } else {
      requestClose();
    }
  });
  // Once the buttons exist: the field reports the value as a change, and the refresh touches them.
  _field.setValue(TextEditingValue::collapsed(initial, Glib::ustring(initial).size()));
  _refresh();
  show_all();
}

AboutDialog::~AboutDialog() { _alive.reset(); }

bool AboutDialog::on_delete_event(GdkEventAny*) {
  requestClose();
  return true;
}

void AboutDialog::requestClose() {
  if (_saving) return;
  _leave();
}

void AboutDialog::_leave() {
  if (_left) return;
  _left = true;
  hide();
  if (_onDone) _onDone();
}

void AboutDialog::save() {
  if (_saving || _left) return;
  _saving = true;
  _error.reset();
  _refresh();
  async::spawn(_send(_field.text()), "about");
}

async::Task<void> AboutDialog::_send(std::string text) {
  std::weak_ptr<char> alive = _alive;
  std::optional<std::string> failure;
  try {
    co_await _save(std::move(text));
  } catch (const ApiException& e) {
    failure = e.error;
  } catch (const std::exception&) {
    failure = std::string(tr("Không kết nối được máy chủ."));
  }
  if (alive.expired()) co_return;
  _saving = false;
  if (!failure) {
    _leave();
    co_return;
  }
  _error = std::move(failure);
  _refresh();
}

void AboutDialog::_refresh() {
  _counter.set_text(runeCount(_field.text(), kMaxRunes));
  _errorLine.set_text(_error.value_or(""));
  _errorLine.set_visible(_error.has_value());
  _cancel->set_sensitive(!_saving);
  _saveButton->set_sensitive(!_saving);
}

}  // namespace plimo
