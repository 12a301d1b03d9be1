#include "tests/act/document/PlayerStandIns.h"

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "script/sqrat/FlexibleClass.h"
#include "tools/qvact/ActText.h"

namespace ActTest {

Act::Binder<StandInText>& StandInText::StaticBinder() {
  static Act::Binder<StandInText> binder("StringLayout", nullptr, [](Act::Binder<StandInText>& b) {
    b.AddProperty("alpha", &StandInLayout::alpha);
    b.AddProperty("label", &StandInLayout::label);
  });
  return binder;
}

// The text size is copied, so a clone reports the same width and height (120 x 24 by default). The
// glyphReleases and binds counts restart at zero.
std::shared_ptr<Act::LayerLayout> StandInText::Clone() {
  auto copy = std::make_shared<StandInText>();
  copy->alpha = alpha;
  copy->label = label;
  copy->textWidth = textWidth;
  copy->textHeight = textHeight;
  return copy;
}

Act::HRESULT StandInText::BindScript() {
  std::shared_ptr<Act::Layer> layer = Layer();
  if (!layer) return Act::E_FAIL;
  std::shared_ptr<Sqrat::Object> table = layer->GetScriptTable();
  // Binding needs a layer whose script table really is a table; anything else gives E_FAIL.
  if (!table || table->GetType() != OT_TABLE) return Act::E_FAIL;
  HSQUIRRELVM vm = table->GetVM();
  // The script class is registered once per VM, the first time any StandInText binds in it.
  if (!Sqrat::FindClassData<StandInText>(vm)) {
    Act::SqratEx::FlexibleClass<StandInText> cls(vm, "StandInText");
    cls.Var("alpha", &StandInLayout::alpha)
        .Func(
            "Label", +[](StandInText* self) { return self->label; });
  }
  Sqrat::Table(*table).SetValue("layout", static_cast<StandInText*>(this));
  // This points the layer's alpha alias at this layout's alpha. A script write such as root.alpha
  // = 0.75 then lands in the layout.
  layer->alpha = &alpha;
  ++binds;
  return Act::S_OK;
}

void RegisterPlayerTestClasses() {
  RegisterTestClasses();
  // Only where no real text layout is registered: the stand-in must never displace it.
  if (!Act::FindBinderByName("StringLayout")) StandInText::StaticBinder();
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
}

std::vector<uint8_t> BuildActBytes(const std::string& description) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(qvact::BuildAct(description, "", bytes, error)) << error;
  return bytes;
}

LoadedAct::LoadedAct(const std::string& description) {
  const std::vector<uint8_t> bytes = BuildActBytes(description);
  data = new Act::ActData;
  // The first 12 bytes are not passed to Load. If the build gives 12 bytes or fewer, nothing is
  // loaded and data stays empty.
  if (bytes.size() > 12) {
    Act::MemoryFileIO in(std::span<const uint8_t>(bytes.data() + 12, bytes.size() - 12));
    EXPECT_TRUE(data->Load(&in, 1));
  }
  controller = std::make_unique<Act::ActController>(data);
}

LoadedAct::~LoadedAct() {
  // The controller was built on data, so it is destroyed before data is released.
  controller.reset();
  data->Release();
}

}  // namespace ActTest
