#pragma once

// Widgets a view let go of but kept alive. gtkmm 3 does not destroy a managed child taken out of its
// container, so a view that rebuilds its rows by removing them keeps every old row in memory. Note
// what is under a view, rebuild it, let one idle turn pass: every noted widget that is no longer
// under the view must have been destroyed by then. GTK tells of a destroyed widget through its weak
// references, so the check sees the toolkit's objects, not the wrappers.

#include <glib-object.h>
#include <gtkmm/container.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plimo::testing {

class LeftBehind {
 public:
  // `root` is where the view's rows hang: the view, or a menu's box that is not under it.
  explicit LeftBehind(Gtk::Widget& root) : _root(root) {}
  ~LeftBehind() {
    for (auto& seen : _seen) {
      if (seen->alive) g_object_weak_unref(G_OBJECT(seen->widget), &LeftBehind::_gone, seen.get());
    }
  }
  LeftBehind(const LeftBehind&) = delete;
  LeftBehind& operator=(const LeftBehind&) = delete;

  // Notes every widget now under the root (the root itself stays and is not noted).
  void note() { _walk(_root, [this](Gtk::Widget& widget) { _watch(widget); }); }

  // How many noted widgets are alive but no longer under the root.
  size_t strays() const {
    std::vector<const Gtk::Widget*> under;
    _walk(_root, [&](Gtk::Widget& widget) { under.push_back(&widget); });
    size_t count = 0;
    for (const auto& seen : _seen) {
      if (!seen->alive) continue;
      bool found = false;
      for (const Gtk::Widget* w : under) found = found || w->gobj() == seen->widget;
      if (!found) ++count;
    }
    return count;
  }
  // How many noted widgets were destroyed.
  size_t destroyed() const {
    size_t count = 0;
    for (const auto& seen : _seen) count += seen->alive ? 0 : 1;
    return count;
  }

 private:
  struct Seen {
    GtkWidget* widget;
    bool alive = true;
  };
  static void _gone(gpointer data, GObject*) { static_cast<Seen*>(data)->alive = false; }

  void _watch(Gtk::Widget& widget) {
    for (const auto& seen : _seen) {
      if (seen->alive && seen->widget == widget.gobj()) return;
    }
    _seen.push_back(std::make_unique<Seen>(Seen{widget.gobj()}));
    g_object_weak_ref(G_OBJECT(widget.gobj()), &LeftBehind::_gone, _seen.back().get());
  }
  static void _walk(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (container == nullptr) return;
    for (Gtk::Widget* child : container->get_children()) {
      visit(*child);
      _walk(*child, visit);
    }
  }

  Gtk::Widget& _root;
  std::vector<std::unique_ptr<Seen>> _seen;
};

}  // namespace plimo::testing
