#pragma once

#include <gtk/gtk.h>

// The runner's single-instance application: one hidden-at-first window hosting the engine view,
// the native plugins and the network channel.
#define MY_TYPE_APPLICATION (my_application_get_type())
G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new();
