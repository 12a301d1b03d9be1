#include "platform/host/window/FramePresenter.h"

#include <SDL.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/host/window/DisplayErrorsInternal.h"

namespace host::display {
namespace {

// The presenting thread's own connection: Xlib's calls on SDL's would contend
// with the UI thread's pump for its lock, and the errors it meets still come to
// the same handlers.
struct Presenter {
  Display* connection = nullptr;
  unsigned long window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  bool usable = false;
  // Frames go through shared memory where the server can take it.
  bool shmAvailable = false;
  XShmSegmentInfo shm{};
  XImage* shmImage = nullptr;
};

Presenter& ThePresenter() {
  static auto* presenter = new Presenter;
  return *presenter;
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
  presenter.window = xid;
  presenter.usable = false;
  XWindowAttributes attributes;
  // A window already gone answers with an error, which the handler takes.
  if (XGetWindowAttributes(presenter.connection, xid, &attributes) == 0) return false;
  // Frames are 32-bit words of 8-bit red, green and blue.
  const Visual* visual = attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
    return false;
  presenter.visual = attributes.visual;
  presenter.depth = attributes.depth;
  presenter.gc = XCreateGC(presenter.connection, xid, 0, nullptr);
  presenter.usable = true;
  return true;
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
  if (image->bits_per_pixel != 32) {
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
  image->byte_order = LSBFirst;
  presenter.shmImage = image;
  presenter.shmAvailable = true;
  return image;
}

}  // namespace

bool PutFrame(SDL_Window* window, const void* pixels, int width, int height) {
  const WindowId id = window != nullptr ? SDL_GetWindowID(window) : 0;
  const unsigned long xid = WatchedXid(id);
  if (xid == 0 || WindowGone(id) || width <= 0 || height <= 0) return false;
  Presenter& presenter = ThePresenter();
  if (!PreparePresenter(presenter, xid)) return false;
  if (XImage* shared = ShmImage(presenter, width, height)) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      std::memcpy(shared->data + static_cast<std::size_t>(y) * static_cast<std::size_t>(shared->bytes_per_line),
                  static_cast<const char*>(pixels) + static_cast<std::size_t>(y) * row, row);
    }
    XShmPutImage(presenter.connection, presenter.window, presenter.gc, shared, 0, 0, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
    // The server has read the memory once this returns; errors reach the handler.
    XSync(presenter.connection, False);
    return !WindowGone(id);
  }
  XImage* image = XCreateImage(presenter.connection, presenter.visual, static_cast<unsigned>(presenter.depth), ZPixmap,
                               0, static_cast<char*>(const_cast<void*>(pixels)), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr) return false;
  image->byte_order = LSBFirst;
  XPutImage(presenter.connection, presenter.window, presenter.gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // the caller's
  XDestroyImage(image);
  // Errors about the window reach the handler here, on this thread.
  XSync(presenter.connection, False);
  return !WindowGone(id);
}

}  // namespace host::display
