// The device layer without GL: what it records, the state it keeps and what
// reaches the GPU side.
#include "platform/host/gpu/Device.h"
#include "platform/host/gpu/RecordingBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace host::gpu {
namespace {

using Event = RecordingBackend::Event;

// Fixture giving each test a fresh device on the recording backend: 320 x 240, windowed, with an
// automatic depth-stencil surface, so nothing reaches GL and every command can be read back from
// the backend's log.
class RecordingDeviceTest : public ::testing::Test {
 protected:
  // The ASSERT ends the test here if the device cannot be created, so the test bodies can use
  // device_ without checking it.
  void SetUp() override {
    DeviceOptions o;
    o.backend = BackendKind::Recording;
    o.params.backBufferWidth = 320;
    o.params.backBufferHeight = 240;
    o.params.enableAutoDepthStencil = true;
    o.params.windowed = true;
    device_ = Device::Create(o);
    ASSERT_NE(device_, nullptr);
  }
  // Calls Finish before handing out the backend, so the log holds every command recorded up to
  // now. The cast holds only because SetUp asked for BackendKind::Recording.
  RecordingBackend& Log() {
    device_->Finish();
    return static_cast<RecordingBackend&>(device_->GetBackend());
  }
  // Searches the log from the newest event back and returns the latest Draw; if there is none, the
  // test is marked failed.
  const Event& LastDraw() {
    auto& events = Log().events;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->type == Event::Type::Draw) return *it;
    ADD_FAILURE() << "no draw";
    return events.front();
  }
  // Draws one triangle of three zeroed vertices. XYZRHW is four floats and DIFFUSE one 32-bit
  // colour, so the stride is 20 bytes and v holds 3 x 5 values, the same stride FvfTest checks.
  void Draw() {
    float v[3 * 5] = {};
    device_->SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 20), kOk);
  }
  std::shared_ptr<Device> device_;
};

// A new device must report the Direct3D default of each render, sampler and texture-stage state
// listed here, with no Set call made first.
TEST_F(RecordingDeviceTest, StartsWithDirect3DDefaults) {
  struct Case {
    uint32_t state, value;
  } cases[] = {
      {RS_ZENABLE, 1},
      {RS_ZWRITEENABLE, 1},
      {RS_ZFUNC, CMP_LESSEQUAL},
      {RS_CULLMODE, CULL_CCW},
      {RS_ALPHABLENDENABLE, 0},
      {RS_SRCBLEND, BLEND_ONE},
      {RS_DESTBLEND, BLEND_ZERO},
      {RS_BLENDOP, BLENDOP_ADD},
      {RS_ALPHATESTENABLE, 0},
      {RS_ALPHAFUNC, CMP_ALWAYS},
      {RS_ALPHAREF, 0},
      {RS_LIGHTING, 1},
      {RS_COLORWRITEENABLE, 0xF},
      {RS_FILLMODE, FILL_SOLID},
      {RS_STENCILMASK, 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(device_->GetRenderState(c.state), c.value) << "state " << c.state;
  EXPECT_EQ(device_->GetSamplerState(0, SAMP_MAGFILTER), TEXF_POINT);
  EXPECT_EQ(device_->GetSamplerState(0, SAMP_MINFILTER), TEXF_POINT);
  EXPECT_EQ(device_->GetSamplerState(0, SAMP_MIPFILTER), TEXF_NONE);
  // Stage 3 is checked as well as stage 0, so the defaults are shown to hold beyond the first
  // sampler.
  EXPECT_EQ(device_->GetSamplerState(3, SAMP_ADDRESSU), TADDRESS_WRAP);
  EXPECT_EQ(device_->GetTextureStageState(0, TSS_COLOROP), TOP_MODULATE);
  EXPECT_EQ(device_->GetTextureStageState(0, TSS_ALPHAOP), TOP_SELECTARG1);
  EXPECT_EQ(device_->GetTextureStageState(1, TSS_COLOROP), TOP_DISABLE);
  Viewport vp = device_->GetViewport();
  EXPECT_EQ(vp.width, 320u);
  EXPECT_EQ(vp.height, 240u);
  // The back buffer is render target 0, and because SetUp enabled enableAutoDepthStencil the
  // automatic surface is the bound depth-stencil.
  EXPECT_EQ(device_->GetRenderTarget(0), device_->GetBackBuffer());
  EXPECT_EQ(device_->GetDepthStencilSurface(), device_->GetAutoDepthStencil());
}

TEST_F(RecordingDeviceTest, DrawsRunUnderTheStateCurrentWhenIssued) {
  device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
  device_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_LINEAR);
  Draw();
  device_->SetRenderState(RS_ALPHABLENDENABLE, 0);
  Draw();
  auto& events = Log().events;
  std::vector<const Event*> draws;
  for (const auto& e : events)
    if (e.type == Event::Type::Draw) draws.push_back(&e);
  ASSERT_EQ(draws.size(), 2u);
  // The first draw still shows blending on although it was turned off before the second draw, so
  // each Draw event carries its own copy of the state taken when the draw was issued.
  EXPECT_EQ(draws[0]->state.values.render[RS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draws[0]->state.values.sampler[0][SAMP_MAGFILTER], TEXF_LINEAR);
  EXPECT_EQ(draws[1]->state.values.render[RS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(draws[1]->state.bindings.fvf, FVF_XYZRHW | FVF_DIFFUSE);
}

TEST_F(RecordingDeviceTest, RedundantStateChangesAreNotRecorded) {
  // Finish empties the batch first, so PendingCommands counts only the Set calls that follow.
  device_->Finish();
  // Setting the current value again changes nothing; the batch stays empty.
  device_->SetRenderState(RS_CULLMODE, CULL_CCW);
  device_->SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);
  device_->SetTexture(0, nullptr);
  device_->SetTransform(TS_WORLD, Matrix::Identity());
  EXPECT_EQ(device_->PendingCommands(), 0u);
  // The first change to CULL_NONE is recorded and the identical second one is filtered out, so one
  // command is pending.
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  EXPECT_EQ(device_->PendingCommands(), 1u);
  EXPECT_EQ(device_->GetRenderState(RS_CULLMODE), CULL_NONE);
}

// A range written over the uniform block reaches the GPU side merged with the rest of
// the block; a range past the block's end is refused with nothing recorded.
TEST_F(RecordingDeviceTest, ConstantRangesWriteIntoTheBoundBlock) {
  const float block[6] = {1, 2, 3, 4, 5, 6};
  // Six floats make up the bound block. SetProgramConstantRangeLocked writes into this block and
  // cannot go past its end.
  ASSERT_EQ(device_->SetProgramConstants(block, 6), kOk);
  const float part[2] = {30, 40};
  {
    // The range call is the Locked variant, so the test takes the device mutex itself for as long
    // as it uses it.
    std::lock_guard lock(device_->Mutex());
    // Offset 2 with two values overwrites slots 2 and 3: {1,2,3,4,5,6} becomes {1,2,30,40,5,6},
    // which the next draw must see.
    EXPECT_EQ(device_->SetProgramConstantRangeLocked(2, part, 2), kOk);
    device_->Finish();
    // Offset 5 plus two values would reach slot 7 of a block of 6, so the call is refused. Finish
    // just before it means a pending count of zero proves the refused call recorded nothing.
    EXPECT_EQ(device_->SetProgramConstantRangeLocked(5, part, 2), kErrInvalidCall);
    EXPECT_EQ(device_->PendingCommands(), 0u);
  }
  Draw();
  EXPECT_EQ(LastDraw().state.bindings.constants, (std::vector<float>{1, 2, 30, 40, 5, 6}));
}

TEST_F(RecordingDeviceTest, ResetRestoresDefaultsAndUnbindsResources) {
  auto tex = device_->CreateTexture(4, 4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  device_->SetTexture(0, tex);
  device_->SetRenderState(RS_ZENABLE, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  device_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_LINEAR);
  // A uniform scale by 2. After Reset, the world matrix must be the identity again.
  device_->SetTransform(TS_WORLD, Matrix{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}});
  auto params = device_->GetPresentParameters();
  params.backBufferHeight = 800;
  params.backBufferWidth = 1280;
  // Reset with a 1280 x 800 back buffer. The viewport then follows the new height, and every state
  // and binding goes back to its default.
  ASSERT_EQ(device_->Reset(params), kOk);
  EXPECT_EQ(device_->GetRenderState(RS_ZENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(RS_CULLMODE), CULL_CCW);
  EXPECT_EQ(device_->GetSamplerState(0, SAMP_MAGFILTER), TEXF_POINT);
  EXPECT_EQ(device_->GetTransform(TS_WORLD), Matrix::Identity());
  EXPECT_EQ(device_->GetTexture(0), nullptr);
  EXPECT_EQ(device_->GetViewport().height, 800u);
  Draw();
  const auto& draw = LastDraw();
  // The GPU side was reset too.
  EXPECT_EQ(draw.state.values.render[RS_CULLMODE], CULL_CCW);
  // A texture id of 0 in the recorded bindings means stage 0 is unbound on the GPU side.
  EXPECT_EQ(draw.state.bindings.textures[0], 0u);
}

TEST_F(RecordingDeviceTest, StateBlockCapturesAndAppliesEveryState) {
  auto tex = device_->CreateTexture(4, 4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
  device_->SetRenderState(RS_DESTBLEND, BLEND_INVSRCALPHA);
  device_->SetSamplerState(0, SAMP_MINFILTER, TEXF_LINEAR);
  device_->SetTexture(0, tex);
  // The block takes the current states as it is created: blending on, INVSRCALPHA, linear min
  // filter, tex on stage 0 and an FVF of 0.
  auto block = device_->CreateStateBlock();
  device_->SetRenderState(RS_ALPHABLENDENABLE, 0);
  device_->SetRenderState(RS_DESTBLEND, BLEND_ONE);
  device_->SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);
  device_->SetTexture(0, nullptr);
  device_->SetFVF(FVF_XYZ);
  block->Apply();
  EXPECT_EQ(device_->GetRenderState(RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(device_->GetRenderState(RS_DESTBLEND), BLEND_INVSRCALPHA);
  EXPECT_EQ(device_->GetSamplerState(0, SAMP_MINFILTER), TEXF_LINEAR);
  EXPECT_EQ(device_->GetTexture(0), tex);
  // The FVF had never been set when the block was made, so Apply restores 0 and overrides the
  // FVF_XYZ set afterwards.
  EXPECT_EQ(device_->GetFVF(), 0u);
  // Capture takes the states of now.
  device_->SetRenderState(RS_DESTBLEND, BLEND_ZERO);
  // Capture replaces what the block holds with the states of this moment, so the later Apply
  // brings back BLEND_ZERO and not INVSRCALPHA.
  block->Capture();
  device_->SetRenderState(RS_DESTBLEND, BLEND_ONE);
  block->Apply();
  EXPECT_EQ(device_->GetRenderState(RS_DESTBLEND), BLEND_ZERO);
}

TEST_F(RecordingDeviceTest, LostDeviceRefusesPresentAndDropsDrawsUntilReset) {
  device_->SimulateLoss();
  EXPECT_EQ(device_->TestCooperativeLevel(), kErrDeviceNotReset);
  EXPECT_EQ(device_->Present(), kErrDeviceLost);
  // Draw() still asserts kOk: a lost device accepts the draw without complaint, but no Draw event
  // reaches the log.
  Draw();
  EXPECT_EQ(Log().Count(Event::Type::Draw), 0u);
  ASSERT_EQ(device_->Reset(device_->GetPresentParameters()), kOk);
  EXPECT_EQ(device_->TestCooperativeLevel(), kOk);
  EXPECT_EQ(device_->Present(), kOk);
  // Only one Present is logged, so the Present refused while the device was lost recorded nothing.
  EXPECT_EQ(Log().Count(Event::Type::Present), 1u);
}

TEST_F(RecordingDeviceTest, RefusesInvalidCalls) {
  // kRenderStateCount and kSamplerCount are one past the last valid index, so both calls are
  // refused.
  EXPECT_EQ(device_->SetRenderState(kRenderStateCount, 0), kErrInvalidCall);
  EXPECT_EQ(device_->SetSamplerState(kSamplerCount, SAMP_MAGFILTER, 0), kErrInvalidCall);
  EXPECT_EQ(device_->SetRenderTarget(0, nullptr), kErrInvalidCall);
  auto managed = device_->CreateTexture(4, 4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  // A managed texture's surface cannot become a render target. Only a null target at index 0 and
  // this case are tried here.
  EXPECT_EQ(device_->SetRenderTarget(0, Surface::OfTexture(managed)), kErrInvalidCall);
  EXPECT_EQ(device_->CreateTexture(0, 4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED), nullptr);
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, USAGE_RENDERTARGET, FMT_DXT1, POOL_DEFAULT), nullptr);
  EXPECT_EQ(device_->CreateIndexBuffer(16, 0, FMT_A8R8G8B8, POOL_MANAGED), nullptr);
  // No vertex format: nothing to draw with.
  float v[9] = {};
  // No FVF has been set since SetUp, so the draw has no vertex layout and is refused.
  EXPECT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 12), kErrInvalidCall);
  auto ib = device_->CreateIndexBuffer(6, 0, FMT_INDEX16, POOL_MANAGED);
  device_->SetIndices(ib);
  device_->SetFVF(FVF_XYZ);
  // Six bytes hold three 16-bit indices: two triangles read past the end.
  EXPECT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, 0, 3, 0, 2), kErrInvalidCall);
  EXPECT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, 0, 3, 0, 1), kOk);
  // Scenes do not nest: a second BeginScene without an EndScene is refused, and so is an EndScene
  // with no scene open.
  EXPECT_EQ(device_->BeginScene(), kOk);
  EXPECT_EQ(device_->BeginScene(), kErrInvalidCall);
  EXPECT_EQ(device_->EndScene(), kOk);
  EXPECT_EQ(device_->EndScene(), kErrInvalidCall);
}

TEST_F(RecordingDeviceTest, LocksReachTheGpuSideAndLockedRectanglesAreChecked) {
  auto tex = device_->CreateTexture(8, 4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  LockedRect lr;
  // A right edge of 9 lies past the texture's width of 8, so the lock is refused.
  Rect outside{0, 0, 9, 4};
  EXPECT_EQ(tex->LockRect(0, &lr, &outside), kErrInvalidCall);
  Rect r{2, 1, 4, 3};
  ASSERT_EQ(tex->LockRect(0, &lr, &r), kOk);
  // 8 texels x 4 bytes = 32 bytes per row. The pitch is that of the whole level, not of the locked
  // rectangle.
  EXPECT_EQ(lr.pitch, 32u);
  EXPECT_EQ(tex->LockRect(0, &lr), kErrInvalidCall);  // already locked
  // The 8 bytes cover the first two texels of the locked rectangle's first row: texels (2,1) and
  // (3,1).
  std::memset(lr.bits, 0xAB, 8);
  ASSERT_EQ(tex->UnlockRect(0), kOk);
  auto& bytes = Log().textureBytes[tex->Id()];
  // Offset 1 x 32 + 2 x 4 = 40 is texel (2,1), the rectangle's first texel. Texel (1,1), just to
  // its left, stays zero, so only the locked rectangle was written.
  EXPECT_EQ(bytes[1 * 32 + 2 * 4], 0xAB);
  EXPECT_EQ(bytes[1 * 32 + 1 * 4], 0x00);

  auto vb = device_->CreateVertexBuffer(64, 0, 0, POOL_MANAGED);
  void* p = nullptr;
  // Offset 60 plus 8 bytes reaches 68 in a 64-byte buffer, so the lock is refused.
  EXPECT_EQ(vb->Lock(60, 8, &p), kErrInvalidCall);
  ASSERT_EQ(vb->Lock(16, 4, &p), kOk);
  std::memset(p, 7, 4);
  vb->Unlock();
  EXPECT_EQ(Log().buffers[vb->Id()][16], 7);
  uint32_t id = vb->Id();
  vb.reset();
  // Dropping the last reference to the buffer also deletes it from the backend's buffers.
  EXPECT_EQ(Log().buffers.count(id), 0u);  // released on the GPU side too
}

// Uploads as large as a batch share the texture's bytes with the GPU thread instead
// of copying them: a later lock must write into its own copy, and what reaches the
// GPU side is each upload as it was when unlocked.
TEST_F(RecordingDeviceTest, LargeUploadsShareTheirBytesUntilTheNextLock) {
  // 1024 x 1024 texels x 4 bytes = 4,194,304 bytes for level 0.
  const uint32_t side = 1024;  // 4 MiB, above the batch size
  const size_t size = size_t(side) * side * 4;
  auto tex = device_->CreateTexture(side, side, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  std::shared_ptr<uint8_t[]> handed(new uint8_t[size]);
  std::memset(handed.get(), 0x11, size);
  // Handed bytes must match the level's size exactly: 4 bytes short is refused, and so is level 1,
  // since the texture has one level.
  EXPECT_EQ(tex->SetLevelBytes(0, handed, size - 4), kErrInvalidCall);
  EXPECT_EQ(tex->SetLevelBytes(1, handed, size), kErrInvalidCall);
  ASSERT_EQ(tex->SetLevelBytes(0, handed, size), kOk);

  LockedRect lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, LOCK_READONLY), kOk);
  // A read-only lock returns the handed array itself, with no copy.
  EXPECT_EQ(lr.bits, handed.get());                                 // reading needs no copy
  EXPECT_EQ(tex->SetLevelBytes(0, handed, size), kErrInvalidCall);  // locked
  ASSERT_EQ(tex->UnlockRect(0), kOk);

  ASSERT_EQ(tex->LockRect(0, &lr), kOk);
  // A writable lock gets its own copy, so the caller's handed array still reads 0x11 afterwards.
  EXPECT_NE(lr.bits, handed.get());
  EXPECT_EQ(lr.bits[size - 1], 0x11);  // the copy starts as the level was
  std::memset(lr.bits, 0x22, size / 2);
  ASSERT_EQ(tex->UnlockRect(0), kOk);
  EXPECT_EQ(handed[0], 0x11);

  auto& bytes = Log().textureBytes[tex->Id()];
  ASSERT_EQ(bytes.size(), size);
  // The upload logged is the unlocked copy: 0x22 in its first half, and 0x11 kept from the handed
  // bytes in the rest.
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[size - 1], 0x11);

  // A texture that was never locked reads as cleared.
  auto fresh = device_->CreateTexture(side, side, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  ASSERT_EQ(fresh->LockRect(0, &lr, nullptr, LOCK_READONLY), kOk);
  EXPECT_EQ(lr.bits[size / 2], 0);
  fresh->UnlockRect(0);
}

TEST_F(RecordingDeviceTest, ReleasedTextureUnbindsItselfAfterRecordedDraws) {
  auto tex = device_->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  uint32_t id = tex->Id();
  device_->SetTexture(0, tex);
  Draw();
  // Dropping the last reference unbinds the texture from stage 0. The draw already logged keeps
  // its id, and the next draw logs 0.
  tex.reset();
  EXPECT_EQ(device_->GetTexture(0), nullptr);
  Draw();
  std::vector<uint32_t> seen;
  for (const auto& e : Log().events)
    if (e.type == Event::Type::Draw) seen.push_back(e.state.bindings.textures[0]);
  EXPECT_EQ(seen, (std::vector<uint32_t>{id, 0}));
  EXPECT_EQ(Log().textures.count(id), 0u);
}

// A stream binding does not keep its buffer: released, it unbinds itself (a state
// block that captured it keeps it, and binds it again).
TEST_F(RecordingDeviceTest, ReleasedVertexBufferUnbindsItselfAfterRecordedDraws) {
  // 60 bytes is three 20-byte vertices. Stream 0 reads from offset 0 and stream 1 from offset 20
  // of the same buffer.
  auto vb = device_->CreateVertexBuffer(60, 0, 0, POOL_MANAGED);
  const uint32_t id = vb->Id();
  device_->SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
  auto streamDraw = [&] { ASSERT_EQ(device_->DrawPrimitive(PT_TRIANGLELIST, 0, 1), kOk); };
  device_->SetStreamSource(0, vb, 0, 20);
  device_->SetStreamSource(1, vb, 20, 20);
  streamDraw();
  // The block captures both stream bindings and holds a reference to the buffer.
  auto block = device_->CreateStateBlock();
  vb.reset();
  device_->SetStreamSource(1, nullptr, 0, 0);
  uint32_t offset = 0, stride = 0;
  // Stream 0 stays bound after vb.reset() because the block still owns the buffer, and the stride
  // of 20 is kept.
  EXPECT_NE(device_->GetStreamSource(0, &offset, &stride), nullptr);  // the block holds it
  EXPECT_EQ(stride, 20u);
  // Dropping the block drops the last owner, so stream 0 unbinds itself. The next draw still
  // succeeds and logs id 0 on both streams.
  block.reset();
  EXPECT_EQ(device_->GetStreamSource(0), nullptr);
  streamDraw();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const auto& e : Log().events)
    if (e.type == Event::Type::Draw) seen.emplace_back(e.state.bindings.streams[0].id, e.state.bindings.streams[1].id);
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{id, id}, {0, 0}}));
  EXPECT_EQ(Log().buffers.count(id), 0u);

  // Captured and applied again, a buffer is bound while the block lives.
  vb = device_->CreateVertexBuffer(60, 0, 0, POOL_MANAGED);
  device_->SetStreamSource(0, vb, 0, 20);
  block = device_->CreateStateBlock();
  device_->SetStreamSource(0, nullptr, 0, 0);
  // The weak_ptr watches the buffer without owning it, so expired() shows whether anyone still
  // holds it.
  std::weak_ptr<Buffer> watch = vb;
  vb.reset();
  EXPECT_FALSE(watch.expired());
  // Apply binds the buffer again from the block's own reference. Once the block is gone, the
  // buffer is freed and the stream unbound.
  block->Apply();
  EXPECT_EQ(device_->GetStreamSource(0), watch.lock());
  block.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(device_->GetStreamSource(0), nullptr);
}

// The device lock excludes other threads, taken again by its holder too, and
// wakes the threads that sleep on it.
TEST(DeviceLockTest, ExcludesOtherThreadsAndNests) {
  DeviceLock lock;
  long counter = 0;  // guarded by lock
  std::vector<std::thread> threads;
  // 4 threads x 20000 increments = 80000. Each increment reads and then writes under the lock, so
  // any update lost to another thread would leave the total short.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard outer(lock);
        const long seen = counter;
        {
          // The same thread takes the lock again while holding it, which must not deadlock.
          std::lock_guard inner(lock);
          counter = seen + 1;
        }
        if (i % 1000 == 0) std::this_thread::yield();  // holders that sleep make waiters sleep too
        // Even across a yield while holding the lock, no other thread changed the counter.
        EXPECT_EQ(counter, seen + 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST_F(RecordingDeviceTest, ManyThreadsRecordIntoOneDevice) {
  std::vector<std::thread> threads;
  // 4 threads x 200 textures, one draw each, make 800 draws.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto tex = device_->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
        LockedRect lr;
        // The lock and unlock run outside the device mutex, so several threads lock textures at
        // the same time.
        tex->LockRect(0, &lr);
        tex->UnlockRect(0);
        // The device mutex is held across SetTexture, SetFVF and the draw, so another thread
        // cannot rebind stage 0 between them. Each logged draw therefore has a non-zero texture
        // id.
        std::lock_guard lock(device_->Mutex());
        device_->SetTexture(0, tex);
        float v[15] = {};
        device_->SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
        device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 20);
      }
    });
  for (auto& t : threads) t.join();
  // Unbinding the last texture leaves each one unreferenced, so the backend's textures map ends up
  // empty.
  device_->SetTexture(0, nullptr);
  auto& log = Log();
  EXPECT_EQ(log.Count(Event::Type::Draw), 800u);
  EXPECT_TRUE(log.textures.empty());
  for (const auto& e : log.events) {
    if (e.type == Event::Type::Draw) {
      EXPECT_NE(e.state.bindings.textures[0], 0u);
    }
  }
}

TEST(FvfTest, ElementsAndStrides) {
  struct Case {
    uint32_t fvf, stride;
    size_t elements;
  } cases[] = {
      {FVF_XYZRHW | FVF_DIFFUSE, 20, 2},
      {FVF_XYZ | FVF_DIFFUSE | FVF_TEX1, 24, 3},
      {FVF_XYZ | FVF_NORMAL | FVF_TEX2, 40, 4},
      {FVF_XYZRHW | FVF_TEX1, 24, 2},
  };
  // Strides: XYZRHW 16 + DIFFUSE 4 = 20; XYZ 12 + DIFFUSE 4 + TEX1 8 = 24; XYZ 12 + NORMAL 12 +
  // two 8-byte coordinate sets = 40, with four elements; XYZRHW 16 + TEX1 8 = 24.
  for (const auto& c : cases) {
    EXPECT_EQ(FvfStride(c.fvf), c.stride) << std::hex << c.fvf;
    EXPECT_EQ(ElementsOfFvf(c.fvf).size(), c.elements) << std::hex << c.fvf;
  }
}

TEST(LetterboxTest, FitsAndCentres) {
  struct Case {
    uint32_t sw, sh, dw, dh;
    Rect r;
  } cases[] = {
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {1280, 720, 1280, 960, {0, 120, 1280, 840}},
      {1280, 720, 1920, 720, {320, 0, 1600, 720}},
      {1280, 800, 640, 400, {0, 0, 640, 400}},
      {1280, 720, 0, 0, {0, 0, 0, 0}},
  };
  // The source is scaled to fit and centred. 1280 x 720 in 1280 x 960 keeps its scale, with bars
  // of (960 - 720) / 2 = 120 rows, giving top 120 and bottom 840. In 1920 x 720 the left edge is
  // 320. 1280 x 800 halves to fill 640 x 400 exactly, and a zero-sized destination gives an empty
  // rectangle.
  for (const auto& c : cases) {
    Rect r = Letterbox(c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(r.left, c.r.left);
    EXPECT_EQ(r.top, c.r.top);
    EXPECT_EQ(r.right, c.r.right);
    EXPECT_EQ(r.bottom, c.r.bottom);
  }
}

}  // namespace
}  // namespace host::gpu
