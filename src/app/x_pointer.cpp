#include "app/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kv::testing_support {

std::unique_ptr<XPointer> XPointer::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XPointer>(new XPointer(display));
}

XPointer::~XPointer() { XCloseDisplay(static_cast<Display*>(display_)); }

void XPointer::move(float x, float y) {
  Display* display = static_cast<Display*>(display_);
  XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
  // Waits until the server has handled it: its events are then on their way to the program's
  // own connection, however late a loaded machine runs the server.
  XSync(display, False);
}

void XPointer::button(unsigned int number, bool down) {
  Display* display = static_cast<Display*>(display_);
  XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
  XSync(display, False);
}

}  // namespace kv::testing_support
