// Runs the document fuzz entry over qvact-built documents with every byte flipped in turn, so
// every build checks what the fuzzer checks.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/layouts/nested/ActLayout.h"
#include "tests/act/document/StandInLayout.h"
#include "tools/qvact/ActText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(DocumentFuzzInputs, FlippedBytesNeverBreakLoadCloneOrSave) {
  ActTest::RegisterTestClasses();
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(
      qvact::BuildAct("act stName=tree use_external_script=0\nlayer layerID=1 resourceID=2\n"
                      "key activeLength=5 resourceID=2\nlayout StandInLayout alpha=0.5 label=x\n"
                      "timeline pairs=1:2\nscript <<END\nx <- 1;\nEND\nlayer layerID=2 parentID=1\n"
                      "resource ImageResource resourceID=2 stTextureName=a.png\n"
                      "resource ActFileResource resourceID=3 stName=n\n"
                      "descriptor stFilePath=mem/fuzz stFileExt=act\n",
                      "", file, error))
      << error;
  const std::vector<uint8_t> body(file.begin() + 12, file.end());
  EXPECT_EQ(LLVMFuzzerTestOneInput(body.data(), body.size()), 0);
  for (size_t i = 0; i < body.size(); ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
      std::vector<uint8_t> damaged = body;
      damaged[i] ^= flip;
      LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
    }
  }
}

// A nested act shown by an act layout, read from the fuzzer's file set. Each run stages the
// nested act too, so one flip per byte keeps this short.
TEST(DocumentFuzzInputs, FlippedBytesOfANestedActNeverBreakIt) {
  ActTest::RegisterTestClasses();
  Act::ActLayout::StaticBinder();
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(
      qvact::BuildAct("act stName=o\nlayer layerID=1 resourceID=1\nkey activeLength=5 resourceID=1\n"
                      "layout ActLayout\nresource ActFileResource resourceID=1 stName=n\n"
                      "descriptor stFilePath=mem/inner stFileExt=act\n",
                      "", file, error))
      << error;
  const std::vector<uint8_t> body(file.begin() + 12, file.end());
  EXPECT_EQ(LLVMFuzzerTestOneInput(body.data(), body.size()), 0);
  for (size_t i = 0; i < body.size(); ++i) {
    std::vector<uint8_t> damaged = body;
    damaged[i] ^= 0x01;
    LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
  }
}

}  // namespace
