#pragma once
// What the sprite and mesh layout tests share: the recording device published as the act
// graphics, a layer showing a 256 x 128 image cut at (64, 32, 200, 100), a script VM in which
// the layer is bound, and the layout under test on that layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "script/sqrat/sqrat.h"
#include "tests/act/layouts/RecordingActGraphics.h"

namespace Act::test {

// Holds a new resource through an outside copy only, so that it ends with the test.
template <class T>
std::shared_ptr<T> HeldResource(T* resource) {
  auto held = std::static_pointer_cast<T>(resource->SelfRef());
  resource->DetachSelf();
  return held;
}

class LayoutFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device.Ok());
    layer = Layer::Create();
    image = HeldResource(new ImageResource);
    image->texture = device.MakeTexture(256, 128);
    image->src_x = 64;
    image->src_y = 32;
    image->src_width = 200;
    image->src_height = 100;
    ASSERT_EQ(layer->AssociateResource(image), S_OK);
  }
  void TearDown() override {
    if (vm_) {
      if (layer) {
        layer->UnbindScript();
        layer->scriptObject = Sqrat::Object();
      }
      root_.Release();
      sq_close(vm_);
    }
    if (layer) layer->DetachSelf();
  }

  // Binds the layer (as "L") in a fresh VM's root table.
  void BindLayer() {
    vm_ = sq_open(1024);
    sq_pushroottable(vm_);
    root_.AttachToStackObject(vm_, -1);
    sq_pop(vm_, 1);
    layer->stName = "L";
    ASSERT_EQ(layer->BindScript(root_), S_OK);
  }
  // Runs code in the VM's root table; false on a compile or run error.
  bool Run(const std::string& code) {
    const SQInteger top = sq_gettop(vm_);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm_, code.c_str(), SQInteger(code.size()), "test", SQTrue));
    if (ok) {
      sq_pushroottable(vm_);
      ok = SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
    }
    sq_settop(vm_, top);
    return ok;
  }
  // The value of a script expression as text ("(error)" when it fails).
  std::string Eval(const std::string& expression) {
    if (!Run("::result_ <- (" + expression + ").tostring();")) return "(error)";
    std::string out;
    Sqrat::Table(root_).GetValue("result_", out);
    return out;
  }
  HSQUIRRELVM vm() const { return vm_; }

  RecordingActGraphics device;
  std::shared_ptr<Layer> layer;
  std::shared_ptr<ImageResource> image;

 private:
  HSQUIRRELVM vm_ = nullptr;
  Sqrat::Object root_;
};

// LayoutFixture with a new layout of type L set on the layer; L's binder starts with no read
// plan.
template <class L>
class LayoutOnLayerFixture : public LayoutFixture {
 protected:
  void SetUp() override {
    LayoutFixture::SetUp();
    L::StaticBinder().ClearReadPlan();
    layout = std::make_shared<L>();
    ASSERT_EQ(layout->SetLayer(layer), S_OK);
  }
  void TearDown() override {
    layout.reset();
    LayoutFixture::TearDown();
  }

  std::shared_ptr<L> layout;
};

}  // namespace Act::test
