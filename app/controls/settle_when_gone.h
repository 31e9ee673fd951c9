#pragma once

// For a step that waits on a popup: a navigator dropped whole (the screen under it going, a sign-out
// replacing every page) takes the popup without popping its route, so the route's pop never comes.
// These settle the answer as the popup's widget goes, unless something settled it before.

#include <glib-object.h>
#include <gtkmm/widget.h>

#include <utility>

#include "app/async/deferred.h"

namespace plimo {

template <class T>
void settleWhenGone(Gtk::Widget& widget, async::Deferred<T> answer, T value) {
  struct Held {
    async::Deferred<T> answer;
    T value;
  };
  g_object_weak_ref(
      G_OBJECT(widget.gobj()),
      [](gpointer data, GObject*) {
        auto* held = static_cast<Held*>(data);
        if (!held->answer.settled()) held->answer.resolve(std::move(held->value));
        delete held;
      },
      new Held{std::move(answer), std::move(value)});
}

inline void settleWhenGone(Gtk::Widget& widget, async::Deferred<void> answer) {
  g_object_weak_ref(
      G_OBJECT(widget.gobj()),
      [](gpointer data, GObject*) {
        auto* held = static_cast<async::Deferred<void>*>(data);
        if (!held->settled()) held->resolve();
        delete held;
      },
      new async::Deferred<void>(std::move(answer)));
}

}  // namespace plimo
