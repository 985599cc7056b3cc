/* Closes a process's shown windows as a window manager would: sends each
 * shown top-level window of the process (found by _NET_WM_PID) the
 * WM_DELETE_WINDOW message, and says how many it sent it to.
 *
 *   startup_close_window PID */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns -1 when the property is missing or has another type, format or length, so such a window
   matches no positive PID asked for. */
static long pid_of(Display* display, Window window, Atom wm_pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != NULL && format == 32 && count == 1) {
    /* Xlib hands format 32 items over as C longs, eight bytes each on 64-bit Linux, so the value
       is read through unsigned long rather than a 32-bit type. */
    pid = (long)*(unsigned long*)data;
  }
  /* Outside the check above, because a property that was fetched but refused still leaves a buffer
     to free. */
  if (data != NULL) XFree(data);
  return pid;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PID\n", argv[0]);
    return 2;
  }
  long pid = strtol(argv[1], NULL, 10);
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  int sent = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable || pid_of(display, children[i], wm_pid) != pid) {
      continue;
    }
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = children[i];
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)delete_window;
    event.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the server delivers the event to the client that created the
       window. */
    XSendEvent(display, children[i], False, NoEventMask, &event);
    ++sent;
  }
  if (children != NULL) XFree(children);
  /* Closing the display also flushes the queued messages, so no XFlush is needed before it. */
  XCloseDisplay(display);
  printf("%d\n", sent);
  /* Finding no window gives 1, the same as having no display; wrong usage gives 2. */
  return sent > 0 ? 0 : 1;
}
