#pragma once
// Off-screen render targets: image resources whose texture is a render target of the device
// instead of a file. A player draws a whole act into one, nested acts draw into one, and the
// player's snapshots (of the back buffer, of one layer) are render targets.

#include <atomic>
#include <mutex>

#include "act/document/ImageResource.h"
#include "platform/graphics/device/D3D9Device.h"

namespace Act {

// Device loss: the buffer is released when the device is lost and made again (format
// A8R8G8B8) when it is reset, with the content of the last BackupContents copied back. The
// device functions hold only what copies share (the restore slot, the backup cell) and a link
// to the target that the target cuts when it goes, so they never reach a destroyed target. A
// reset makes the buffer at the target's image size as it is then (a script may have changed
// it). A texture file loaded over the buffer (LoadTexture) is what a loss releases, and a reset
// puts a new, empty buffer of the image's size in its place.
//
// Threads: the script thread creates buffers, backs them up and asks for captures; the draw
// thread captures the back buffer in OnPreRender and reads the texture handle; the UI thread runs
// the device functions while both game threads are parked.
//   textureLock: the texture handle (replaced by the script thread, copied by the draw thread).
//   captureRequested, backbufferSnap: atomics.
//   RestoreSlot::lock: the slot's cell and size (retargeted by the script thread, read by the
//   device functions).
//   SizeLink::lock: the link to the target (cut by its destructor, followed by the device
//   functions).
class RenderTarget : public ImageResource {
 public:
  static Binder<RenderTarget>& StaticBinder();

  RenderTarget() = default;
  RenderTarget(const RenderTarget& other);
  RenderTarget& operator=(const RenderTarget& other);
  ~RenderTarget() override;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT SetInTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, false);
  }
  HRESULT BindToTable(const Sqrat::Object& table, const char* name) override {
    return PutInTable(this, table, name, true);
  }
  int PushInstance(HSQUIRRELVM vm) override { return PushInstanceOf(this, vm); }
  std::shared_ptr<Resource> Clone() override;
  std::string GetTextureName() override { return "@RenderTarget VRAM"; }
  // Copies the back buffer into the target once per capture request of a back-buffer snapshot.
  void OnPreRender() override;

  bool LoadTexture(const char* baseDir) override;
  bool ReleaseTexture() override;
  // A new render-target buffer (default pool, one level); true even when none could be made.
  virtual bool CreateBuffer(int width, int height, int format);

  // The player's snapshots: a back-buffer-sized buffer marked as a back-buffer snapshot; a
  // system-memory copy of the current content, given back after a device reset.
  bool PrepareBackbufferSnap();
  bool BackupContents();
  void SetCapture() { captureRequested.store(true); }

  // A copy of the texture handle, safe on any thread.
  TextureHandle CurrentTexture() const;

  std::atomic<bool> captureRequested{false};
  std::atomic<bool> backbufferSnap{false};
  TextureHandle backupTexture;
  QV4::RestoreToken restoreToken;

 private:
  // The target whose image size a reset reads; null once the target is gone. One per target,
  // shared by every slot it made (copies may still hold older ones).
  struct SizeLink {
    std::mutex lock;
    const RenderTarget* target = nullptr;  // guarded by lock
  };
  // What the device functions of the last buffer restore: the cell the target shows and, through
  // the link, the target's image size (the slot's own size serves once the target is gone). The
  // buffer's own cell and size stay: a loss empties that cell too (copies may still show it, and
  // no buffer may outlive the device), and the size tells whether a backup fits.
  struct RestoreSlot {
    std::mutex lock;
    std::shared_ptr<TextureCell> cell;  // guarded by lock
    int width = 0;                      // guarded by lock; the size used once the target is gone
    int height = 0;                     // guarded by lock
    std::shared_ptr<TextureCell> bufferCell;
    int bufferWidth = 0;
    int bufferHeight = 0;
    std::shared_ptr<SizeLink> owner;
  };
  static void OnDeviceLost(RestoreSlot& slot);
  static void OnDeviceReset(RestoreSlot& slot, const std::shared_ptr<TextureCell>& backup);

  void CopyFrom(const RenderTarget& other);

  mutable std::mutex textureLock;
  // Set by CreateBuffer, moved to the loaded texture by LoadTexture. Not copied: the device
  // functions a copy shares go on restoring what its source showed.
  std::shared_ptr<RestoreSlot> restoreSlot_;
  // Made with the first slot; never copied (a copy is a target of its own).
  std::shared_ptr<SizeLink> sizeLink_;
  // The size of the last buffer made (what a backup must match).
  int bufferWidth = 0;
  int bufferHeight = 0;
};

}  // namespace Act
