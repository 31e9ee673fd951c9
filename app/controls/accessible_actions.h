#pragma once

// A button that offers assistive tools more actions than its own click: a folder tab's menu entries,
// for instance, which a screen reader then reaches without opening the menu. The actions follow the
// button's own "click", each named with its label.

#include <functional>
#include <string>
#include <vector>

#include <gtkmm/button.h>

namespace plimo {

struct AccessibleAction {
  std::string name;
  std::function<void()> run;  // runs on the loop's next turn after a tool asked
};

class ActionsButton : public Gtk::Button {
 public:
  // `typeName` names the button's own type (every class deriving from this one passes its own), so
  // that only these buttons take the extra actions.
  explicit ActionsButton(const char* typeName = "PlimoActionsButton");
  ~ActionsButton() override;

  void setActions(std::vector<AccessibleAction> actions) { _actions = std::move(actions); }
  const std::vector<AccessibleAction>& actions() const { return _actions; }

 private:
  std::vector<AccessibleAction> _actions;
};

}  // namespace plimo
