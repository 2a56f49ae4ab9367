// A busy desktop for the RDP benchmarks, run as the X session's only client: a window over the whole
// screen redrawn about 60 times a second with a drifting gradient, bars scrolling across the top
// third and lines of text scrolling up over the rest. Every frame is drawn into a pixmap and copied
// to the window at once, so the server sees whole-screen changes.
//
//   busy_desktop [seconds]    (default: until killed)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r & 255) << 16) | (static_cast<unsigned long>(g & 255) << 8) |
         static_cast<unsigned long>(b & 255);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "busy_desktop: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen);
  const int h = DisplayHeight(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  Visual* visual = DefaultVisual(dpy, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  const Window win =
      XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, depth,
                    InputOutput, visual, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, win);
  const Pixmap back =
      XCreatePixmap(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(depth));
  const GC gc = XCreateGC(dpy, back, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(dpy, "fixed");
  if (font) XSetFont(dpy, gc, font->fid);
  const int line = font ? font->ascent + font->descent + 2 : 15;

  // The gradient, twice as wide as the screen so that any offset shows a whole screen of it.
  XImage* gradient = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                  static_cast<unsigned>(2 * w), static_cast<unsigned>(h), 32, 0);
  gradient->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(gradient->bytes_per_line) * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      const int t = (x % w) * 255 / w;
      const int u = t < 128 ? 2 * t : 2 * (255 - t);  // continuous where the two copies meet
      XPutPixel(gradient, x, y, rgb(u, y * 255 / h, 255 - u / 2));
    }

  std::vector<std::string> text;
  for (int i = 0; i < 97; ++i)
    text.push_back("line " + std::to_string(i) +
                   ": the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ "
                   "abcdefghijklmnopqrstuvwxyz !@#$%^&*()[]{} the quick brown fox jumps over the lazy dog");

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto period = std::chrono::microseconds(16667);
  auto next = start;
  for (long frame = 0;; ++frame) {
    if (seconds > 0 && clock::now() - start > std::chrono::duration<double>(seconds)) break;
    const int shift = static_cast<int>((frame * 6) % w);
    XPutImage(dpy, back, gc, gradient, shift, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Bars across the top third.
    const int bar = 48;
    for (int x = -bar * 2 + static_cast<int>((frame * 8) % (bar * 2)); x < w; x += bar * 2) {
      XSetForeground(dpy, gc, rgb(static_cast<int>(x * 7 + frame * 3), 60 + (x / bar) * 17, 200 - (x / bar) * 9));
      XFillRectangle(dpy, back, gc, x, 0, static_cast<unsigned>(bar), static_cast<unsigned>(h / 3));
    }
    // Text scrolling up over the lower two thirds.
    XSetForeground(dpy, gc, rgb(250, 250, 240));
    const int top = h / 3;
    const int scroll = static_cast<int>((frame * 2) % (line * static_cast<long>(text.size())));
    for (int y = top + line - scroll % line, i = scroll / line; y < h; y += line, ++i) {
      const std::string& s = text[static_cast<std::size_t>(i) % text.size()];
      for (int x = 4; x < w; x += 900) XDrawString(dpy, back, gc, x, y, s.c_str(), static_cast<int>(s.size()));
    }
    XCopyArea(dpy, back, win, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
    XSync(dpy, False);
    next += period;
    const auto now = clock::now();
    if (next > now)
      std::this_thread::sleep_until(next);
    else
      next = now;  // behind: draw the next frame at once, without catching up
  }
  XCloseDisplay(dpy);
  return 0;
}
