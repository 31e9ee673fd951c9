#pragma once

#include <gtk/gtk.h>

#include "embed/engine.h"
#include "embed/project.h"

// The engine view: a GTK container in which the application library builds its root view.
// Realising it loads the library and calls its entry on the next main-loop turn. Signal
// "first-frame" (no arguments) is emitted once, when the library's first root view has been
// built and allocated at the window's size, even while the window is still hidden.
#define PLIMO_EMBED_TYPE_VIEW (plimo_embed_view_get_type())
G_DECLARE_FINAL_TYPE(PlimoEmbedView, plimo_embed_view, PLIMO_EMBED, VIEW, GtkBin)

// A floating view on a copy of `project`.
PlimoEmbedView* plimo_embed_view_new(const plimo::embed::Project* project);

void plimo_embed_view_set_background_color(PlimoEmbedView* view, const GdkRGBA* color);

// Lives as long as the process.
plimo::embed::Engine* plimo_embed_view_get_engine(PlimoEmbedView* view);
plimo::embed::PluginRegistry* plimo_embed_view_get_registry(PlimoEmbedView* view);

// What Engine::setRootWidget does: replaces the child and, the first time, lays it out and emits
// "first-frame".
void plimo_embed_view_set_root_widget(PlimoEmbedView* view, GtkWidget* root);

gboolean plimo_embed_view_get_first_frame_done(PlimoEmbedView* view);
