// Writes seed documents for the document fuzzer: acts built by qvact, without their head.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "act/layouts/nested/ActLayout.h"
#include "tests/act/document/StandInLayout.h"
#include "tools/qvact/ActText.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  ActTest::RegisterTestClasses();
  Act::ActLayout::StaticBinder();
  // The input naming itself many times: each reference loads a copy that names it as often.
  std::string selfMany = "act stName=many\n";
  for (int i = 1; i <= 64; ++i)
    selfMany += "resource ActFileResource resourceID=" + std::to_string(i) +
                " stName=r\ndescriptor stFilePath=mem/fuzz stFileExt=act\n";
  const std::string acts[] = {
      "act stName=empty\n",
      "act stName=tree\nlayer layerID=1 resourceID=2\nkey activeLength=5 resourceID=2\n"
      "layout StandInLayout alpha=0.5 label=x\ntimeline pairs=1:2\nscript <<END\nx <- 1;\nEND\n"
      "layer layerID=2 parentID=1 debugOnly=1\nresource ImageResource resourceID=2 stTextureName=a.png\n",
      "act use_external_script=1\nglobal compile <<END\nfunction Init() {}\nEND\n"
      "layer layerID=3 parentID=3\nkey\nkey beginFrame=4\n",
      // Nested acts from the fuzzer's file set: a plain one, and the input itself.
      "act stName=outer\nlayer layerID=1 resourceID=1\nkey activeLength=5 resourceID=1\nlayout ActLayout\n"
      "resource ActFileResource resourceID=1 stName=a\ndescriptor stFilePath=mem/inner stFileExt=act\n"
      "resource ActFileResource resourceID=2 stName=b\ndescriptor stFilePath=mem/fuzz stFileExt=act\n",
      selfMany,
  };
  int n = 0;
  for (const std::string& text : acts) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!qvact::BuildAct(text, "", bytes, error)) return 1;
    std::ofstream(dir + "/seed" + std::to_string(n++) + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data() + 12), static_cast<std::streamsize>(bytes.size() - 12));
  }
  return 0;
}
