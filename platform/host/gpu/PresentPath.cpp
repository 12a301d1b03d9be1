/*
 * Turns the present variable's value and the context's renderer string into a present path, and a
 * presentation interval into a swap interval clamped to a configuration's limits.
 * ParsePresentChoice's result feeds DecidePresentPath, and only the FromRenderer choice consults
 * IsSoftwareRenderer.
 */
#include "platform/host/gpu/PresentPath.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/host/gpu/Types.h"

namespace host::gpu {

PresentChoice ParsePresentChoice(const char* value, std::string* complaint) {
  if (value == nullptr || *value == '\0') return PresentChoice::FromRenderer;
  if (std::strcmp(value, "surface") == 0) return PresentChoice::Surface;
  if (std::strcmp(value, "readback") == 0) return PresentChoice::ReadBack;
  // strcmp is exact, so a value such as "Surface" with a capital letter is not accepted. The
  // complaint quotes the value as given.
  if (complaint != nullptr) {
    *complaint = std::string(kPresentPathVariable) + "=" + value +
                 " is neither surface nor readback: the renderer chooses how frames are shown";
  }
  return PresentChoice::FromRenderer;
}

bool IsSoftwareRenderer(std::string_view renderer) {
  std::string lower(renderer);
  // The name is lowercased so the search ignores case, and "Software Rasterizer" as reported still
  // matches. Each char passes through unsigned char, so negative chars never reach tolower.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // "Software Rasterizer" is how the classic swrast names itself.
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

PresentPath DecidePresentPath(PresentChoice choice, std::string_view renderer) {
  switch (choice) {
    case PresentChoice::Surface:
      return PresentPath::Surface;
    case PresentChoice::ReadBack:
      return PresentPath::ReadBack;
    case PresentChoice::FromRenderer:
      break;
  }
  return IsSoftwareRenderer(renderer) ? PresentPath::ReadBack : PresentPath::Surface;
}

int SwapIntervalOf(uint32_t presentationInterval) { return presentationInterval == kPresentIntervalImmediate ? 0 : 1; }

int SwapIntervalInEffect(int wanted, SwapIntervalLimits limits) {
  // The result is clamped to [min, max]: wanted 1 with limits {0, 0} gives 0, and wanted 0 with
  // {1, 1} gives 1. If min exceeds max, min wins.
  return std::max(limits.min, std::min(wanted, limits.max));
}

const char* NameOf(PresentPath path) { return path == PresentPath::Surface ? "surface" : "readback"; }

}  // namespace host::gpu
