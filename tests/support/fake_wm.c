/* A window manager that only says its name: it announces itself the EWMH way and manages nothing.
 *
 *   fake_wm NAME
 *
 * Creates an unmapped check window carrying _NET_WM_NAME = NAME (UTF8_STRING) and
 * _NET_SUPPORTING_WM_CHECK pointing to itself, then points the root's _NET_SUPPORTING_WM_CHECK at it.
 * Once the server has all three properties it prints "ready" on standard output. On SIGTERM, SIGINT,
 * SIGHUP or the death of its parent it takes the announcement back (root property first) and exits 0,
 * so the next client on the display sees no window manager again. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

static Window root_check(Display* display, Window window, Atom check) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = NULL;
  Window value = None;
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && items == 1) {
    value = *(Window*)data;
  }
  if (data != NULL) XFree(data);
  return value;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s NAME\n", argv[0]);
    return 2;
  }
  const char* name = argv[1];

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop, NULL);
  int signals = signalfd(-1, &stop, SFD_CLOEXEC);
  if (signals < 0) {
    perror("fake_wm: signalfd");
    return 1;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "fake_wm: cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);

  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  Window window = XCreateWindow(display, root, -100, -100, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWOverrideRedirect, &attributes);
  /* The check window is complete before the root points at it: a client never reads half of it. */
  XChangeProperty(display, window, wm_name, utf8, 8, PropModeReplace, (const unsigned char*)name, (int)strlen(name));
  XChangeProperty(display, window, check, XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&window, 1);
  XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, (const unsigned char*)&window, 1);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  struct pollfd fds[2] = {{signals, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & (POLLHUP | POLLERR)) return 1;
    /* Nothing is selected, but drain whatever arrives; a lost server ends the process here. */
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }

  if (root_check(display, root, check) == window) XDeleteProperty(display, root, check);
  XDestroyWindow(display, window);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
