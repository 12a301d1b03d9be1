#include "platform/host/window/FramePresenter.h"

#include <SDL.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/host/window/DisplayErrorsInternal.h"
#include "platform/host/window/VisualFormat.h"
#include "platform/host/window/Window.h"

namespace host::display {
namespace {

// The presenting thread's own connection: Xlib's calls on SDL's would contend
// with the UI thread's pump for its lock, and the errors it meets still come to
// the same handlers. The mutex guards every member: frames come from the draw
// thread, the check of a window's visual from whichever thread makes the device.
struct Presenter {
  std::mutex mutex;
  Display* connection = nullptr;
  unsigned long window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  VisualFormat format;
  bool usable = false;
  // Frames go through shared memory where the server can take it.
  bool shmAvailable = false;
  XShmSegmentInfo shm{};
  XImage* shmImage = nullptr;
  // The plain path's converted frame, when the visual's layout is not the frame's.
  std::vector<char> converted;
};

Presenter& ThePresenter() {
  static auto* presenter = new Presenter;
  return *presenter;
}

void ReleaseShm(Presenter& presenter) {
  if (presenter.shmImage == nullptr) return;
  XShmDetach(presenter.connection, &presenter.shm);
  XSync(presenter.connection, False);
  shmdt(presenter.shm.shmaddr);
  presenter.shmImage->data = nullptr;
  XDestroyImage(presenter.shmImage);
  presenter.shmImage = nullptr;
}

// The visual's layout, with the pixel size and byte order that images of its
// depth take on this server (as Xlib gives them to a new image).
bool DescribeVisual(Display* connection, Visual* visual, int depth, VisualFormat& format) {
  VisualFormat::Description description;
  description.trueColor = visual->c_class == TrueColor || visual->c_class == DirectColor;
  description.depth = depth;
  description.redMask = static_cast<std::uint32_t>(visual->red_mask);
  description.greenMask = static_cast<std::uint32_t>(visual->green_mask);
  description.blueMask = static_cast<std::uint32_t>(visual->blue_mask);
  XImage* probe = XCreateImage(connection, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, 1, 1, 32, 0);
  if (probe == nullptr) return false;
  description.bitsPerPixel = probe->bits_per_pixel;
  description.msbFirst = probe->byte_order == MSBFirst;
  XDestroyImage(probe);
  if (format.Build(description)) return true;
  std::fprintf(stderr, "the window's visual (class %d, depth %d, %d bits per pixel) cannot be drawn\n", visual->c_class,
               depth, description.bitsPerPixel);
  return false;
}

bool PreparePresenter(Presenter& presenter, unsigned long xid) {
  if (presenter.connection == nullptr) {
    Display* shared = SharedDisplay();
    if (shared == nullptr) return false;
    presenter.connection = XOpenDisplay(DisplayString(shared));
    if (presenter.connection == nullptr) return false;
    presenter.shmAvailable = XShmQueryExtension(presenter.connection) == True;
  }
  if (presenter.window == xid) return presenter.usable;
  if (presenter.gc != nullptr) XFreeGC(presenter.connection, presenter.gc);
  presenter.gc = nullptr;
  ReleaseShm(presenter);  // made for the last window's visual
  presenter.window = xid;
  presenter.usable = false;
  XWindowAttributes attributes;
  // A window already gone answers with an error, which the handler takes.
  if (XGetWindowAttributes(presenter.connection, xid, &attributes) == 0) return false;
  if (!DescribeVisual(presenter.connection, attributes.visual, attributes.depth, presenter.format)) return false;
  presenter.visual = attributes.visual;
  presenter.depth = attributes.depth;
  presenter.gc = XCreateGC(presenter.connection, xid, 0, nullptr);
  presenter.usable = true;
  return true;
}

// An image whose pixels are laid out as the format writes them.
bool Fits(const XImage& image, const VisualFormat& format) {
  return image.bits_per_pixel == format.BitsPerPixel() && (image.byte_order == MSBFirst) == format.MsbFirst();
}

// A shared image of the frame's size; null when the server takes none (it runs
// elsewhere, or has no such extension), and then never tried again.
XImage* ShmImage(Presenter& presenter, int width, int height) {
  if (!presenter.shmAvailable) return nullptr;
  XImage* image = presenter.shmImage;
  if (image != nullptr && image->width == width && image->height == height) return image;
  ReleaseShm(presenter);
  presenter.shmAvailable = false;
  image = XShmCreateImage(presenter.connection, presenter.visual, static_cast<unsigned>(presenter.depth), ZPixmap,
                          nullptr, &presenter.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return nullptr;
  // The server reads this memory as it is: it must be in the server's own layout.
  if (!Fits(*image, presenter.format)) {
    XDestroyImage(image);
    return nullptr;
  }
  presenter.shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  void* memory = presenter.shm.shmid >= 0 ? shmat(presenter.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (presenter.shm.shmid >= 0) shmctl(presenter.shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (memory == reinterpret_cast<void*>(-1)) {
    XDestroyImage(image);
    return nullptr;
  }
  presenter.shm.shmaddr = image->data = static_cast<char*>(memory);
  presenter.shm.readOnly = False;
  BeginProbe();
  const bool attached = XShmAttach(presenter.connection, &presenter.shm) != 0;
  XSync(presenter.connection, False);
  if (!EndProbe() || !attached) {
    shmdt(memory);
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
  }
  presenter.shmImage = image;
  presenter.shmAvailable = true;
  return image;
}

bool PutPlain(Presenter& presenter, const std::uint32_t* pixels, int width, int height) {
  XImage* image = nullptr;
  if (presenter.format.CopiesAsIs()) {
    // The frame itself, in the machine's byte order, which Xlib turns into the server's.
    image = XCreateImage(presenter.connection, presenter.visual, static_cast<unsigned>(presenter.depth), ZPixmap, 0,
                         reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)), static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 32, width * 4);
    if (image == nullptr) return false;
    image->byte_order = std::endian::native == std::endian::big ? MSBFirst : LSBFirst;
  } else {
    image = XCreateImage(presenter.connection, presenter.visual, static_cast<unsigned>(presenter.depth), ZPixmap, 0,
                         nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) return false;
    if (!Fits(*image, presenter.format)) {
      XDestroyImage(image);
      return false;
    }
    const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
    presenter.converted.resize(stride * static_cast<std::size_t>(height));
    presenter.format.Convert(pixels, width, height, presenter.converted.data(), stride);
    image->data = presenter.converted.data();
  }
  XPutImage(presenter.connection, presenter.window, presenter.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // not the image's
  XDestroyImage(image);
  return true;
}

}  // namespace

bool PutFrame(SDL_Window* window, const void* pixels, int width, int height) {
  const WindowId id = window != nullptr ? SDL_GetWindowID(window) : 0;
  const unsigned long xid = WatchedXid(id);
  if (xid == 0 || WindowGone(id) || width <= 0 || height <= 0) return false;
  Presenter& presenter = ThePresenter();
  std::lock_guard lock(presenter.mutex);
  if (!PreparePresenter(presenter, xid)) return false;
  const auto* frame = static_cast<const std::uint32_t*>(pixels);
  if (XImage* shared = ShmImage(presenter, width, height)) {
    presenter.format.Convert(frame, width, height, shared->data, static_cast<std::size_t>(shared->bytes_per_line));
    XShmPutImage(presenter.connection, presenter.window, presenter.gc, shared, 0, 0, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
    // The server has read the memory once this returns; errors reach the handler.
    XSync(presenter.connection, False);
    return !WindowGone(id);
  }
  if (!PutPlain(presenter, frame, width, height)) return false;
  // Errors about the window reach the handler here, on this thread.
  XSync(presenter.connection, False);
  return !WindowGone(id);
}

bool CanPresent(SDL_Window* window) {
  const unsigned long xid = XidOf(window);
  if (xid == 0) {
    // Frames are put only on X windows; a screenless driver was chosen to show nothing.
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && IsScreenlessVideoDriver(driver);
  }
  Presenter& presenter = ThePresenter();
  std::lock_guard lock(presenter.mutex);
  // A window already gone is a close, which the pump reports; not a failure.
  return PreparePresenter(presenter, xid) || WindowGone(SDL_GetWindowID(window));
}

}  // namespace host::display
