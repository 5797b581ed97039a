// A GTK window with text fields for the field reader's desktop test: the
// application the user pasted into. Prints its X window id on a line of its
// own once the window is mapped, then runs until it is killed.
//
// Usage: gtk_fields_app MODE TEXT
//   entry            one entry showing TEXT, focused
//   password         one password entry holding TEXT, focused
//   password-behind  a password field holding TEXT, and a focused entry
//                    showing "visible words". The password field is an entry
//                    with the password role that shows its text to assistive
//                    technologies (GTK's own password entries show bullets
//                    instead), so only the reader's role check keeps it unread.
#include <cstdio>
#include <cstring>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  std::printf("%lu\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s entry|password|password-behind TEXT\n", argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  const char* text = argv[2];
  // Focusing an entry would otherwise select all of it.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "fields");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* focus = nullptr;
  if (std::strcmp(mode, "entry") == 0 || std::strcmp(mode, "password") == 0) {
    focus = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(focus), text);
    gtk_entry_set_visibility(GTK_ENTRY(focus), std::strcmp(mode, "entry") == 0);
    gtk_box_pack_start(GTK_BOX(box), focus, FALSE, FALSE, 0);
  } else if (std::strcmp(mode, "password-behind") == 0) {
    GtkWidget* secret = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(secret), text);
    atk_object_set_role(gtk_widget_get_accessible(secret), ATK_ROLE_PASSWORD_TEXT);
    gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);
    focus = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(focus), "visible words");
    gtk_box_pack_start(GTK_BOX(box), focus, FALSE, FALSE, 0);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(focus);
  gtk_editable_set_position(GTK_EDITABLE(focus), -1);
  gtk_main();
  return 0;
}
