// The layout interface as scripts see it: "layout" borrows the layout, and use
// after the layout is gone is a script error, not a read of freed memory.
#include "act/layouts/core/LayerLayout.h"
#include "tests/script/sqrat/TestVm.h"

#include <gtest/gtest.h>

namespace Act {
namespace {

// The smallest layout: what every concrete one must provide.
class ProbeLayout : public LayerLayout {
 public:
  bool Save(IFileIO*) override { return true; }
  bool Load(IFileIO*, int version) override { return version == 1; }
  IPropertyBinder* GetBinder() override { return nullptr; }
  std::shared_ptr<LayerLayout> Clone() override { return std::make_shared<ProbeLayout>(*this); }
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override { return layer ? S_OK : E_FAIL; }
  HRESULT Update() override { return S_OK; }
  HRESULT Render(float, float) override { return S_OK; }
  HRESULT BindScript() override { return S_OK; }

  int alpha = 255;
  int Alpha() const { return alpha; }
};

TEST(LayerLayout, QueueDrawingIsThePlayersUnlessALayoutSaysOtherwise) {
  ProbeLayout layout;
  EXPECT_FALSE(layout.DrawsLayerQueue());
  EXPECT_EQ(layout.SetLayer(nullptr), E_FAIL);
  auto copy = layout.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), &layout);
}

TEST(LayerLayout, ScriptsBorrowTheLayoutAndFailCleanlyOnceItIsGone) {
  HSQUIRRELVM vm = sqrat_test::OpenVm();
  {
    Sqrat::RootTable root(vm);
    Sqrat::Class<ProbeLayout, Sqrat::NoConstructor<ProbeLayout>> cls(vm, "ProbeLayout");
    cls.Var("alpha", &ProbeLayout::alpha).Func("Alpha", &ProbeLayout::Alpha);
    root.Bind("ProbeLayout", cls);

    auto layout = std::make_unique<ProbeLayout>();
    root.SetValue("layout", layout.get());
    ASSERT_EQ(sqrat_test::RunScript(vm, "layout.alpha = 128;"), "");
    EXPECT_EQ(layout->alpha, 128);  // the layout itself, not a copy
    EXPECT_EQ(sqrat_test::Eval<int>(vm, "layout.Alpha()"), 128);

    // The key frame that owned it is gone; the script still holds "layout".
    layout.reset();
    for (const char* use : {"layout.alpha = 1;", "layout.Alpha();"})
      EXPECT_EQ(sqrat_test::RunScript(vm, use), "the native object of this 'ProbeLayout' instance no longer exists")
          << use;
  }
  sq_close(vm);
}

}  // namespace
}  // namespace Act
