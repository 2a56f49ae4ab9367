// A busy desktop for the drawing benchmark: one window over the whole screen of an X server,
// animated at about 60 frames a second until it is stopped: a gradient that scrolls sideways across
// the top, bars that move across the middle and lines of text that scroll up through the bottom
// half, as a terminal's output does, with a frame counter in the corner.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t stopped = 0;

void stop(int) { stopped = 1; }

unsigned long colour(int red, int green, int blue) {
  return (static_cast<unsigned long>(red) << 16) | (static_cast<unsigned long>(green) << 8) |
         static_cast<unsigned long>(blue);
}

}  // namespace

int main() {
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "busy desktop: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font != nullptr) {
    XSetFont(display, gc, font->fid);
  }
  const int lineHeight = font != nullptr ? font->ascent + font->descent + 2 : 15;

  // The gradient, twice as wide as the screen so that a window of it can slide along.
  const int gradientHeight = height * 2 / 5;
  const int gradientWidth = width * 2;
  Visual* visual = DefaultVisual(display, screen);
  auto* pixels = static_cast<char*>(std::malloc(static_cast<size_t>(gradientWidth) * gradientHeight * 4));
  XImage* gradient =
      XCreateImage(display, visual, static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0, pixels,
                   static_cast<unsigned>(gradientWidth), static_cast<unsigned>(gradientHeight), 32, 0);
  for (int y = 0; y < gradientHeight; ++y) {
    for (int x = 0; x < gradientWidth; ++x) {
      const int phase = x % width;
      XPutPixel(gradient, x, y, colour(phase * 255 / width, y * 255 / gradientHeight, 255 - phase * 255 / width));
    }
  }

  const int barsTop = gradientHeight;
  const int barsHeight = height / 6;
  const int textTop = barsTop + barsHeight;
  const int textHeight = height - textTop;
  const unsigned long barColours[] = {colour(230, 60, 60),  colour(60, 200, 90),  colour(70, 110, 240),
                                      colour(240, 200, 40), colour(200, 80, 220), colour(40, 210, 220)};
  const char* const words[] = {"render", "frame",  "buffer", "update", "scroll",  "pixel",  "gradient", "session",
                               "canvas", "decode", "tight",  "zlib",   "palette", "region", "damage",   "refresh"};
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::microseconds(16667);
  auto next = clock::now();
  for (long frame = 0; stopped == 0; ++frame) {
    XPutImage(display, window, gc, gradient, static_cast<int>((frame * 6) % width), 0, 0, 0,
              static_cast<unsigned>(width), static_cast<unsigned>(gradientHeight));

    XSetForeground(display, gc, colour(24, 26, 32));
    XFillRectangle(display, window, gc, 0, barsTop, static_cast<unsigned>(width), static_cast<unsigned>(barsHeight));
    for (int bar = 0; bar < 6; ++bar) {
      XSetForeground(display, gc, barColours[bar]);
      const int x = static_cast<int>((frame * 8 + bar * width / 6) % (width + 120)) - 120;
      XFillRectangle(display, window, gc, x, barsTop + 8, 120, static_cast<unsigned>(barsHeight - 16));
    }

    // The text scrolls up by one line; a new line comes in at the bottom.
    XCopyArea(display, window, window, gc, 0, textTop + lineHeight, static_cast<unsigned>(width),
              static_cast<unsigned>(textHeight - lineHeight), 0, textTop);
    XSetForeground(display, gc, colour(12, 12, 16));
    XFillRectangle(display, window, gc, 0, height - lineHeight, static_cast<unsigned>(width),
                   static_cast<unsigned>(lineHeight));
    XSetForeground(display, gc, colour(200, 230, 200));
    std::string line = std::to_string(frame) + ":";
    for (int i = 0; line.size() < 300; ++i) {
      line += ' ';
      line += words[(frame * 7 + i * 3) % 16];
    }
    XDrawString(display, window, gc, 4, height - 4, line.c_str(), static_cast<int>(line.size()));
    XSetForeground(display, gc, colour(255, 255, 255));
    const std::string counter = "frame " + std::to_string(frame);
    XDrawImageString(display, window, gc, 10, 20, counter.c_str(), static_cast<int>(counter.size()));
    XSync(display, False);

    next += period;
    std::this_thread::sleep_until(next);
  }
  XDestroyImage(gradient);  // frees the pixels too
  XCloseDisplay(display);
  return 0;
}
