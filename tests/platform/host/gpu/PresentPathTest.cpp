#include "platform/host/gpu/PresentPath.h"

#include <gtest/gtest.h>

#include "platform/host/gpu/Types.h"

namespace host::gpu {
namespace {

struct PathCase {
  const char* variable;  // null: unset
  const char* renderer;
  PresentPath path;
};

// Renderer strings as drivers report them.
const PathCase kPathCases[] = {
    {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", PresentPath::ReadBack},
    {nullptr, "softpipe", PresentPath::ReadBack},
    {nullptr, "Mesa DRI swrast", PresentPath::ReadBack},
    {nullptr, "Software Rasterizer", PresentPath::ReadBack},
    // Mesa's GL over the Vulkan software renderer is software too.
    {nullptr, "zink (llvmpipe (LLVM 15.0.6, 256 bits))", PresentPath::ReadBack},
    {nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", PresentPath::Surface},
    {nullptr, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", PresentPath::Surface},
    {nullptr, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", PresentPath::Surface},
    // A driver that names nothing is taken for hardware.
    {nullptr, "", PresentPath::Surface},
    {"", "llvmpipe (LLVM 15.0.6, 256 bits)", PresentPath::ReadBack},
    {"surface", "llvmpipe (LLVM 15.0.6, 256 bits)", PresentPath::Surface},
    {"readback", "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", PresentPath::ReadBack},
    // Values are taken as written: anything else lets the renderer choose.
    {"Surface", "llvmpipe (LLVM 15.0.6, 256 bits)", PresentPath::ReadBack},
    {"read-back", "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", PresentPath::Surface},
};

TEST(PresentPath, TheVariableForcesAPathElseTheRendererDecides) {
  for (const PathCase& c : kPathCases) {
    std::string complaint;
    const PresentChoice choice = ParsePresentChoice(c.variable, &complaint);
    EXPECT_EQ(DecidePresentPath(choice, c.renderer), c.path)
        << (c.variable ? c.variable : "(unset)") << " / " << c.renderer;
    const bool known = c.variable == nullptr || *c.variable == '\0' || std::string(c.variable) == "surface" ||
                       std::string(c.variable) == "readback";
    // An unknown value is named, so a misspelt choice does not pass unnoticed.
    EXPECT_EQ(complaint.empty(), known) << c.variable;
    if (!known) EXPECT_NE(complaint.find(c.variable), std::string::npos) << complaint;
  }
}

TEST(PresentPath, ImmediateIsTheOnlyIntervalThatDoesNotWaitForTheBlank) {
  EXPECT_EQ(SwapIntervalOf(kPresentIntervalImmediate), 0);
  EXPECT_EQ(SwapIntervalOf(kPresentIntervalOne), 1);
  EXPECT_EQ(SwapIntervalOf(kPresentIntervalDefault), 1);
}

}  // namespace
}  // namespace host::gpu
