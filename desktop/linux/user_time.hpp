// The timestamp that lets the window manager give a window the focus outside an input event.
#pragma once

#include <gtk/gtk.h>

namespace dupewise::shell::gtk {

// The X server's current time for a realized X11 window; GDK_CURRENT_TIME elsewhere.
guint32 window_user_time(GtkWindow* window);

}  // namespace dupewise::shell::gtk
