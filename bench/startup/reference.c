/* The reference for the program's start-up and memory: the least a GTK 3 +
 * WebKitGTK 4.1 window needs to show a one-line page, in WebKit's default
 * settings. It reports the page's first painted frame on standard error by
 * the same means as the main window.
 *
 *   startup_reference [--acceleration=default|never|always]
 *
 * Closing the window ends it. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/firstframe.h"

static void on_first_frame(WebKitUserContentManager* content, gpointer value, gpointer data) {
  (void)content;
  (void)value;
  (void)data;
  fprintf(stderr, "%s\n", TB_FIRST_FRAME_LOG);
}

int main(int argc, char** argv) {
  const char* acceleration = "default";
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--acceleration=", 15) == 0) {
      acceleration = argv[i] + 15;
    } else {
      fprintf(stderr, "usage: %s [--acceleration=default|never|always]\n", argv[0]);
      return 2;
    }
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, TB_FIRST_FRAME_HANDLER);
  g_signal_connect(content, "script-message-received::" TB_FIRST_FRAME_HANDLER,
                   G_CALLBACK(on_first_frame), NULL);
  WebKitUserScript* script =
      webkit_user_script_new(TB_FIRST_FRAME_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (strcmp(acceleration, "never") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (strcmp(acceleration, "always") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  } else if (strcmp(acceleration, "default") != 0) {
    fprintf(stderr, "unknown acceleration %s\n", acceleration);
    return 2;
  }

  /* The program's window size, so that both paint as many pixels. */
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<p>The reference window.</p>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
