/*
 * A GTK container that loads an application library and shows the root widget it is given.
 * Creating the view builds its Engine, and the first realize schedules load_library, which passes
 * that engine to the library's entry function. Content arrives through
 * plimo_embed_view_set_root_widget, also used for failure labels, and this schedules the
 * first-frame step. That step waits for a paint when the window is mapped, or else allocates the
 * view itself, and "first-frame" is then emitted once. Pending sources and the paint handler are
 * recorded in the instance so that dispose can cancel them.
 */
#include "embed/view.h"

#include <dlfcn.h>

#include <exception>
#include <string>
#include <vector>

#include "embed/entry_point.h"

// GObject fills a new instance with zeros, so the flags start as FALSE and a zero source or
// handler id means that none is pending.
struct _PlimoEmbedView {
  GtkBin parent_instance;

  GdkRGBA background;
  // Not freed with the view: kept_engines() holds it for the rest of the process.
  plimo::embed::Engine* engine;
  guint load_source;
  guint first_frame_source;
  gulong after_paint_handler;
  // Carries its own reference while after_paint_handler is not zero, so the disconnect reaches the
  // same clock even if the widget has since got another.
  GdkFrameClock* after_paint_clock;
  gboolean load_started;
  gboolean first_frame_done;
};

G_DEFINE_TYPE(PlimoEmbedView, plimo_embed_view, GTK_TYPE_BIN)

namespace {

enum { kFirstFrame, kLastSignal };
guint view_signals[kLastSignal];

// Every engine lives as long as the process: the library (never unloaded), the runner's channels
// and the plugins keep references to its messenger that may outlive the view.
std::vector<plimo::embed::Engine*>& kept_engines() {
  // The list is allocated and not deleted, so no static destructor tears it down while the process
  // exits.
  static auto* engines = new std::vector<plimo::embed::Engine*>();
  return *engines;
}

void show_failure(PlimoEmbedView* self, const std::string& text) {
  g_warning("plimochat: embed: %s", text.c_str());
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  // The label replaces any root already set and schedules the first frame like other content.
  plimo_embed_view_set_root_widget(self, label);
}

gboolean load_library(gpointer data) {
  auto* self = PLIMO_EMBED_VIEW(data);
  // Returning G_SOURCE_REMOVE destroys this source, so its id is cleared first; dispose would
  // otherwise try to remove a source that is gone.
  self->load_source = 0;
  const std::string& path = self->engine->libraryPath();
  // RTLD_NOW resolves function symbols here, so a missing one ends in the failure label and not in
  // a crash at a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    show_failure(self, "Cannot load the application library: " + std::string(reason ? reason : path));
    return G_SOURCE_REMOVE;
  }
  auto entry = reinterpret_cast<plimo::embed::EntryPoint>(dlsym(library, plimo::embed::kEntrySymbol));
  if (entry == nullptr) {
    // The entry has not run, so the library can still be closed; once it has been called, the
    // library stays loaded even if it reports failure.
    dlclose(library);
    show_failure(self, "The application library has no entry point: " + path);
    return G_SOURCE_REMOVE;
  }
  // Starts as a failure, so an entry that throws also ends in the failure label.
  int status = 1;
  // The entry may cause the view's other references to be dropped; this one keeps self valid for
  // show_failure.
  g_object_ref(self);
  try {
    status = entry(self->engine);
  } catch (const std::exception& e) {
    g_warning("plimochat: embed: application entry failed: %s", e.what());
  } catch (...) {
    g_warning("plimochat: embed: application entry failed");
  }
  if (status != 0) show_failure(self, "The application failed to start (status " + std::to_string(status) + ").");
  g_object_unref(self);
  return G_SOURCE_REMOVE;
}

void emit_first_frame(PlimoEmbedView* self) {
  if (self->first_frame_done) return;
  // Set before the signal goes out, so a handler that sets another root cannot start a second
  // first frame.
  self->first_frame_done = TRUE;
  g_signal_emit(self, view_signals[kFirstFrame], 0);
}

void stop_after_paint(PlimoEmbedView* self) {
  // Also called from dispose, which may run more than once; the zero id turns a repeated call into
  // a no-op.
  if (self->after_paint_handler != 0) {
    g_signal_handler_disconnect(self->after_paint_clock, self->after_paint_handler);
    g_object_unref(self->after_paint_clock);
  }
  self->after_paint_handler = 0;
  self->after_paint_clock = nullptr;
}

void after_paint(GdkFrameClock*, gpointer data) {
  auto* self = PLIMO_EMBED_VIEW(data);
  // Disconnects before emitting, since a single paint is enough.
  stop_after_paint(self);
  emit_first_frame(self);
}

void window_size(GtkWidget* toplevel, int& width, int& height) {
  // -1 stands for no size, the same value GTK gives for an unset default size; the MAX in
  // lay_out_first_frame then picks the minimum.
  width = height = -1;
  if (GTK_IS_WINDOW(toplevel)) gtk_window_get_default_size(GTK_WINDOW(toplevel), &width, &height);
}

gboolean lay_out_first_frame(gpointer data) {
  auto* self = PLIMO_EMBED_VIEW(data);
  self->first_frame_source = 0;
  GtkWidget* widget = GTK_WIDGET(self);
  // The root may have been removed between scheduling and this idle call; setting another one
  // schedules the step again.
  if (self->first_frame_done || gtk_bin_get_child(GTK_BIN(self)) == nullptr) return G_SOURCE_REMOVE;

  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (gtk_widget_get_mapped(toplevel)) {
    // A shown window lays itself out; the first frame is the first paint from here on.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    // An unrealized view has no frame clock even in a mapped window; it falls through to the
    // direct allocation below.
    if (clock != nullptr && self->after_paint_handler == 0) {
      self->after_paint_clock = GDK_FRAME_CLOCK(g_object_ref(clock));
      self->after_paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), self);
      // Requests a paint, because a window with nothing to redraw might not reach "after-paint"
      // for a long time.
      gtk_widget_queue_draw(widget);
      return G_SOURCE_REMOVE;
    }
  }

  // GTK 3 does not lay out a window that is not mapped: allocate the view at the window's size.
  int width, height;
  window_size(toplevel, width, height);
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  // With a default size of 800x600 and a minimum of 200x700 the view gets 800x700; with no default
  // size it gets 200x700.
  GtkAllocation allocation = {0, 0, MAX(width, minimum.width), MAX(height, minimum.height)};
  gtk_widget_size_allocate(widget, &allocation);
  emit_first_frame(self);
  return G_SOURCE_REMOVE;
}

void schedule_first_frame(PlimoEmbedView* self) {
  // The step is skipped when it is done, waiting in the idle queue or waiting for a paint, so
  // several root changes in a row lead to one signal.
  if (self->first_frame_done || self->first_frame_source != 0 || self->after_paint_handler != 0) return;
  self->first_frame_source = g_idle_add(lay_out_first_frame, self);
}

void plimo_embed_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(plimo_embed_view_parent_class)->realize(widget);
  auto* self = PLIMO_EMBED_VIEW(widget);
  // A widget can be unrealized and realized again; the flag keeps the library from being started
  // twice.
  if (self->load_started) return;
  self->load_started = TRUE;
  // On the next turn, so that whoever realised the view finishes setting up first.
  self->load_source = g_idle_add_full(G_PRIORITY_DEFAULT, load_library, self, nullptr);
}

void plimo_embed_view_get_preferred_width(GtkWidget* widget, int* minimum, int* natural) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  *minimum = *natural = 0;
  // A hidden child asks for no space, just like a missing one.
  if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_get_preferred_width(child, minimum, natural);
}

void plimo_embed_view_get_preferred_height(GtkWidget* widget, int* minimum, int* natural) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  *minimum = *natural = 0;
  if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_get_preferred_height(child, minimum, natural);
}

void plimo_embed_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && gtk_widget_get_visible(child)) {
    // The child must be measured before it is allocated.
    GtkRequisition ignored;
    gtk_widget_get_preferred_size(child, &ignored, nullptr);
    // The view has no window of its own, so its allocation is in the parent window's coordinates
    // and fits the child unchanged.
    gtk_widget_size_allocate(child, allocation);
  }
}

gboolean plimo_embed_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = PLIMO_EMBED_VIEW(widget);
  // The background is painted before the parent class draws the child, so it shows only where the
  // child leaves it uncovered.
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(plimo_embed_view_parent_class)->draw(widget, cr);
}

void plimo_embed_view_grab_focus(GtkWidget* widget) {
  // Keys belong to the library's widgets: hand the focus to the first of them that takes it.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  // TRUE means that a widget inside the child took the focus; otherwise the view falls back to the
  // default handling for itself.
  if (child != nullptr && gtk_widget_child_focus(child, GTK_DIR_TAB_FORWARD)) return;
  GTK_WIDGET_CLASS(plimo_embed_view_parent_class)->grab_focus(widget);
}

void plimo_embed_view_dispose(GObject* object) {
  auto* self = PLIMO_EMBED_VIEW(object);
  // The idle callbacks hold a plain pointer to self, so they must be removed before the instance
  // goes away.
  if (self->load_source != 0) g_source_remove(self->load_source);
  if (self->first_frame_source != 0) g_source_remove(self->first_frame_source);
  // Cleared because GObject may run dispose again, and an old id must not be removed twice.
  self->load_source = self->first_frame_source = 0;
  stop_after_paint(self);
  G_OBJECT_CLASS(plimo_embed_view_parent_class)->dispose(object);
}

void plimo_embed_view_finalize(GObject* object) {
  auto* self = PLIMO_EMBED_VIEW(object);
  // The engine outlives the view and was given its pointer. Detaching waits for finalize, so the
  // getters still return the engine after dispose.
  self->engine->detachView();
  self->engine = nullptr;
  G_OBJECT_CLASS(plimo_embed_view_parent_class)->finalize(object);
}

}  // namespace

static void plimo_embed_view_class_init(PlimoEmbedViewClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = plimo_embed_view_dispose;
  object_class->finalize = plimo_embed_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = plimo_embed_view_realize;
  widget_class->get_preferred_width = plimo_embed_view_get_preferred_width;
  widget_class->get_preferred_height = plimo_embed_view_get_preferred_height;
  widget_class->size_allocate = plimo_embed_view_size_allocate;
  widget_class->draw = plimo_embed_view_draw;
  widget_class->grab_focus = plimo_embed_view_grab_focus;
  view_signals[kFirstFrame] = g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
}

static void plimo_embed_view_init(PlimoEmbedView* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  self->background = GdkRGBA{0, 0, 0, 1};
}

PlimoEmbedView* plimo_embed_view_new(const plimo::embed::Project* project) {
  auto* self = PLIMO_EMBED_VIEW(g_object_new(PLIMO_EMBED_TYPE_VIEW, nullptr));
  // The engine needs the project, which the instance init function cannot receive, so it is made
  // after g_object_new.
  self->engine = new plimo::embed::Engine(*project, GTK_WIDGET(self));
  kept_engines().push_back(self->engine);
  return self;
}

void plimo_embed_view_set_background_color(PlimoEmbedView* self, const GdkRGBA* color) {
  g_return_if_fail(PLIMO_EMBED_IS_VIEW(self) && color != nullptr);
  self->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

plimo::embed::Engine* plimo_embed_view_get_engine(PlimoEmbedView* self) {
  g_return_val_if_fail(PLIMO_EMBED_IS_VIEW(self), nullptr);
  return self->engine;
}

plimo::embed::PluginRegistry* plimo_embed_view_get_registry(PlimoEmbedView* self) {
  g_return_val_if_fail(PLIMO_EMBED_IS_VIEW(self), nullptr);
  return &self->engine->registry();
}

void plimo_embed_view_set_root_widget(PlimoEmbedView* self, GtkWidget* root) {
  g_return_if_fail(PLIMO_EMBED_IS_VIEW(self) && GTK_IS_WIDGET(root));
  GtkWidget* old = gtk_bin_get_child(GTK_BIN(self));
  // Setting the same root again must stop here: removing it could drop its last reference and
  // destroy it before it is added back.
  if (old == root) return;
  if (old != nullptr) gtk_container_remove(GTK_CONTAINER(self), old);
  gtk_container_add(GTK_CONTAINER(self), root);
  gtk_widget_show(root);
  // The view holds the keyboard focus only until there is a root to hand it to.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  bool had_focus = GTK_IS_WINDOW(toplevel) && gtk_window_get_focus(GTK_WINDOW(toplevel)) == GTK_WIDGET(self);
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
  // The focus moves into the root only if the view itself held it, so a new root does not take it
  // from another widget in the window.
  if (had_focus) gtk_widget_child_focus(root, GTK_DIR_TAB_FORWARD);
  schedule_first_frame(self);
}

gboolean plimo_embed_view_get_first_frame_done(PlimoEmbedView* self) {
  g_return_val_if_fail(PLIMO_EMBED_IS_VIEW(self), FALSE);
  // Lets a caller that connects late learn that "first-frame" has gone out; it is already TRUE
  // inside the signal's handlers.
  return self->first_frame_done;
}
