/*
 * Checks KeyCodeFromScancode for both keyboard layouts. It does so first against a hand-written
 * table of expected codes, then exhaustively across every SDL scancode. The exhaustive test
 * requires that no code is 255 and no code comes from two scancodes. The set of codes reached must
 * equal every DirectInput key constant minus the ones listed as unreachable for that layout, and
 * KeyTable must hold as many entries as there are mapped scancodes.
 */
#include "platform/host/input/KeyTable.h"

#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace host::input {
namespace {

// One expected code per layout for a scancode; 0 means the key has no code in that layout.
struct KeyCase {
  SDL_Scancode scancode;
  uint8_t enhanced;
  uint8_t japanese;
};

// Keys the default pads and scripts use, the extended block, and every key
// whose code differs between the two layouts.
const KeyCase kKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 0x01},
    {SDL_SCANCODE_1, 0x02, 0x02},
    {SDL_SCANCODE_0, 0x0B, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C, 0x1C},
    {SDL_SCANCODE_SPACE, 0x39, 0x39},
    {SDL_SCANCODE_Z, 44, 44},
    {SDL_SCANCODE_X, 45, 45},
    {SDL_SCANCODE_C, 46, 46},
    {SDL_SCANCODE_A, 30, 30},
    {SDL_SCANCODE_S, 31, 31},
    {SDL_SCANCODE_D, 32, 32},
    {SDL_SCANCODE_UP, 200, 200},
    {SDL_SCANCODE_DOWN, 208, 208},
    {SDL_SCANCODE_LEFT, 203, 203},
    {SDL_SCANCODE_RIGHT, 205, 205},
    {SDL_SCANCODE_HOME, 0xC7, 0xC7},
    {SDL_SCANCODE_PAGEUP, 0xC9, 0xC9},
    {SDL_SCANCODE_END, 0xCF, 0xCF},
    {SDL_SCANCODE_PAGEDOWN, 0xD1, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3, 0xD3},
    {SDL_SCANCODE_RCTRL, 0x9D, 0x9D},
    {SDL_SCANCODE_RALT, 0xB8, 0xB8},
    {SDL_SCANCODE_KP_ENTER, 0x9C, 0x9C},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7, 0xB7},
    {SDL_SCANCODE_PAUSE, 0xC5, 0xC5},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0x2A},
    {SDL_SCANCODE_RSHIFT, 0x36, 0x36},
    {SDL_SCANCODE_F1, 0x3B, 0x3B},
    {SDL_SCANCODE_F12, 0x58, 0x58},
    {SDL_SCANCODE_KP_7, 0x47, 0x47},
    {SDL_SCANCODE_KP_0, 0x52, 0x52},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D, 0x7D},
    {SDL_SCANCODE_INTERNATIONAL4, 0x79, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B, 0x7B},
    {SDL_SCANCODE_EQUALS, 0x0D, 0x90},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, 0x91},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, 0x1A},
    {SDL_SCANCODE_APOSTROPHE, 0x28, 0x92},
    {SDL_SCANCODE_GRAVE, 0x29, 0x94},
    {SDL_SCANCODE_BACKSLASH, 0x2B, 0x1B},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73, 0x2B},
    {SDL_SCANCODE_AUDIOPREV, 0x90, 0},
    {SDL_SCANCODE_UNKNOWN, 0, 0},
    {SDL_SCANCODE_F24, 0, 0},
};

TEST(KeyTable, MapsScancodesToDirectInputCodes) {
  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(SDL_GetScancodeName(k.scancode));
    EXPECT_EQ(KeyCodeFromScancode(k.scancode, KeyboardLayout::Enhanced), k.enhanced);
    EXPECT_EQ(KeyCodeFromScancode(k.scancode, KeyboardLayout::Japanese106), k.japanese);
  }
  // Values outside the scancode range, below zero or at SDL_NUM_SCANCODES, must map to 0 rather
  // than to any key.
  EXPECT_EQ(KeyCodeFromScancode(-1, KeyboardLayout::Enhanced), 0);
  EXPECT_EQ(KeyCodeFromScancode(SDL_NUM_SCANCODES, KeyboardLayout::Enhanced), 0);
}

// Every DirectInput key constant.
const std::set<uint8_t> kAllKeyCodes = [] {
  std::set<uint8_t> codes;
  // 0x01 to 0x53 form one unbroken block; the constants above it are listed one by one.
  for (int c = 0x01; c <= 0x53; ++c) codes.insert(static_cast<uint8_t>(c));
  for (int c : {0x56, 0x57, 0x58, 0x64, 0x65, 0x66, 0x70, 0x73, 0x79, 0x7B, 0x7D, 0x7E, 0x8D, 0x90, 0x91, 0x92,
                0x93, 0x94, 0x95, 0x96, 0x97, 0x99, 0x9C, 0x9D, 0xA0, 0xA1, 0xA2, 0xA4, 0xAE, 0xB0, 0xB2, 0xB3,
                0xB5, 0xB7, 0xB8, 0xC5, 0xC7, 0xC8, 0xC9, 0xCB, 0xCD, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xDB, 0xDC,
                0xDD, 0xDE, 0xDF, 0xE3, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED}) {
    codes.insert(static_cast<uint8_t>(c));
  }
  return codes;
}();

// Pairs a layout with the constants the exhaustive test must not expect it to produce.
struct LayoutCase {
  KeyboardLayout layout;
  // Constants no key SDL names can produce: the NEC and AX keys, wake, and
  // per layout the legends the other layout owns.
  std::set<uint8_t> unreachable;
};

TEST(KeyTable, EachLayoutReachesEveryKeyOnceAndNeverZeroOr255) {
  const LayoutCase layouts[] = {
      {KeyboardLayout::Enhanced, {0x91, 0x92, 0x93, 0x94, 0x96, 0x97, 0xE3}},
      {KeyboardLayout::Japanese106, {0x0D, 0x28, 0x29, 0x73, 0x93, 0x96, 0x97, 0xE3}},
  };
  for (const LayoutCase& l : layouts) {
    SCOPED_TRACE(static_cast<int>(l.layout));
    std::map<uint8_t, SDL_Scancode> byCode;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
      const uint8_t code = KeyCodeFromScancode(sc, l.layout);
      // Code 0 marks an unmapped scancode and is skipped; 0xFF must never be produced.
      if (code == 0) continue;
      EXPECT_NE(code, 0xFF);
      // emplace refuses a code already in the map, so fresh is false when two scancodes share a
      // code, and it->second names the one that took it first.
      const auto [it, fresh] = byCode.emplace(code, static_cast<SDL_Scancode>(sc));
      EXPECT_TRUE(fresh) << "code " << int(code) << " from " << SDL_GetScancodeName(it->second) << " and "
                         << SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
    }
    // Each layout is expected to produce every constant except the ones it cannot reach.
    std::set<uint8_t> expected;
    for (uint8_t c : kAllKeyCodes) {
      if (!l.unreachable.count(c)) expected.insert(c);
    }
    std::set<uint8_t> reached;
    for (const auto& [code, sc] : byCode) reached.insert(code);
    EXPECT_EQ(reached, expected);
    // Since every mapped code was shown to be unique, this ties the table's size to the number of
    // scancodes that map to something.
    EXPECT_EQ(KeyTable(l.layout).size(), byCode.size());
  }
}

}  // namespace
}  // namespace host::input
