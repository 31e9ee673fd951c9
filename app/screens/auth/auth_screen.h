#pragma once

// The sign-in and sign-up screen, shown by the root view whenever nobody is signed in. It never
// navigates: a sign-in that succeeds sets the state's account, and the root view replaces the screen.
// It keeps no copy of app data; the remembered accounts, the ended session and the keyring problem
// are read from the state at each notification.
//
// The body is one of three: the full form (sign-in or sign-up), the list of remembered accounts, or
// the card of one remembered account with its password field. All controls are made once and shown
// or hidden, so that typing, focus and the texts survive every notification and every failure.
//
// Quick (device-key) sign-in has no key provider on this platform, so its button never shows and the
// card always asks for the password.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/controls/app_text_field.h"
#include "app/controls/app_text_form_field.h"
#include "app/controls/brand_mark.h"
#include "app/controls/gradient_button.h"
#include "app/screens/auth/account_card.h"
#include "app/state/app_state.h"

namespace plimo {

class AuthScreen : public Gtk::ScrolledWindow {
 public:
  enum class Body { form, list, card };

  // `state` and `avatars` must outlive the screen.
  explicit AuthScreen(AppState& state, AvatarSources avatars = {});
  ~AuthScreen() override;
  AuthScreen(const AuthScreen&) = delete;
  AuthScreen& operator=(const AuthScreen&) = delete;

  Body body() const;
  bool busy() const { return _busy; }
  bool signUpMode() const { return _signUp; }
  const std::optional<std::string>& errorText() const { return _error; }

 private:
  struct Attempt {
    enum class Kind { signIn, signUp } kind = Kind::signIn;
    std::string username;
    std::string password;
    std::string name;
    bool agreed = false;
  };

  const RememberedAccount* _picked() const;
  void _changed();
  void _refresh();
  void _rebuildCards();
  void _setError(std::optional<std::string> text);
  void _setBusy(bool busy);
  void _submit();
  async::Task<void> _send(Attempt attempt);
  void _open(std::optional<int64_t> userId);
  void _useOtherAccount();
  void _switchMode();
  void _askToForget(const RememberedAccount& account);
  async::Task<void> _forget(RememberedAccount account);
  void _toggleShown();
  // The keyboard goes to the first empty field the body shows (the user name, else the password).
  void _focusFirstEmpty();
  void on_map() override;

  AppState& _state;
  AvatarSources _avatars;
  // Dropped first in the destructor: a step that resumes after an await finds the screen gone.
  std::shared_ptr<char> _alive = std::make_shared<char>();

  bool _signUp = false;
  bool _busy = false;
  bool _passwordShown = false;
  bool _otherAccount = false;
  std::optional<int64_t> _pickedId;
  std::optional<std::string> _error;

  Gtk::Box _outer{Gtk::ORIENTATION_VERTICAL, 0};
  // The form's column, as wide as its widest control: a wrapping text (an error, a notice) wraps
  // within it instead of widening it.
  class Column : public Gtk::Box {
   public:
    explicit Column(int width) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), _width(width) {}

   protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;

   private:
    int _width;
  };
  Column _column;
  BrandMark _mark{60, /*announced=*/false};
  Gtk::Label _title;
  Gtk::Label _subtitle;
  Gtk::Label _keychain;

  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label _heading;
  Gtk::Box _cardsBox{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<std::unique_ptr<AccountCard>> _cards;
  Gtk::Label _ended;
  AppTextField _hiddenUsername;
  AppTextFormField _username;
  AppTextFormField _name;
  Gtk::Box _passwordRow{Gtk::ORIENTATION_HORIZONTAL, 4};
  AppTextFormField _password;
  Gtk::Button _eye;
  Gtk::Label _eyeGlyph;
  Gtk::CheckButton _remember;
  Gtk::Box _agreeRow{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::CheckButton _agree;
  Gtk::LinkButton _agreeTerms;
  Gtk::Label _agreeAnd;
  Gtk::LinkButton _agreePrivacy;
  Gtk::Label _errorBox;
  GradientButton _submitButton;
  Gtk::Button _modeSwitch;
  Gtk::Button _otherAccountButton;

  Gtk::Box _foot{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::LinkButton _terms;
  Gtk::Label _footDot{"·"};
  Gtk::LinkButton _privacy;
};

}  // namespace plimo
