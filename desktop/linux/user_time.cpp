// Kept apart: the X11 headers define macros (Status, Bool) that clash with the rest of the code.
#include "desktop/linux/user_time.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace dupewise::shell::gtk {

guint32 window_user_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) return gdk_x11_get_server_time(native);
#else
  (void)window;
#endif
  return GDK_CURRENT_TIME;
}

}  // namespace dupewise::shell::gtk
