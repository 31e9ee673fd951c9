#pragma once

// Emptying a container whose children it alone holds (made with Gtk::make_managed). In gtkmm 3 a
// managed child taken out of its container is not destroyed: its wrapper keeps it alive, so a view
// that rebuilds its rows by removing them keeps every old row in memory. These children are taken
// out at once and destroyed on the next idle turn, so a row whose own handler asked for the rebuild
// is never destroyed inside that handler.
//
// Everything dropped goes in the order it was dropped, in one idle turn.

#include <gtkmm/container.h>

#include <functional>
#include <memory>

namespace toolkit {

// Every child of `container` must be managed and referenced nowhere else.
void dropChildren(Gtk::Container& container);
// The same, but the children `keep` names stay where they are (views owned elsewhere, kept across
// rebuilds).
void dropChildren(Gtk::Container& container, const std::function<bool(const Gtk::Widget&)>& keep);
// One such child: out of its parent (if it has one) at once, destroyed on the next idle turn.
void dropChild(Gtk::Widget& child);

// Runs `release` in the idle turn that destroys what was dropped so far, after it: for what those
// widgets still reach as they go (the controller a dropped menu anchor names).
void afterDropped(std::function<void()> release);
// Keeps `object` alive until the widgets dropped before it are gone.
template <class T>
void releaseAfterDropped(std::unique_ptr<T> object) {
  afterDropped([held = std::shared_ptr<T>(std::move(object))]() mutable { held.reset(); });
}

}  // namespace toolkit
