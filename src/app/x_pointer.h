#pragma once
// The X server's pointer for window tests, moved and pressed through XTest as a person would.
// Kept apart from the tests themselves: the X headers' macros clash with other headers.
#include <memory>

namespace kv::testing_support {

class XPointer {
 public:
  // The pointer of the display named by DISPLAY; none when it cannot be opened or has no XTest.
  static std::unique_ptr<XPointer> open();
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  // Moves the pointer to a point of the screen. Each call returns once the server has handled it.
  void move(float x, float y);
  // Presses (down) or releases a button: 1 left, 2 middle, 3 right.
  void button(unsigned int number, bool down);

 private:
  explicit XPointer(void* display) : display_(display) {}
  void* display_;
};

}  // namespace kv::testing_support
