#pragma once

#include <SDL_scancode.h>

#include <cstdint>
#include <span>

namespace host::input {

// DirectInput reports set-1 scan codes (extended keys + 0x80). A Japanese 106
// keyboard reports its own codes for the keys whose legends differ from the
// enhanced layout (^ @ : and the hankaku/zenkaku key) and moves [ ] \ along.
enum class KeyboardLayout { Enhanced, Japanese106 };

struct KeyMapping {
  SDL_Scancode scancode;
  uint8_t code;
};

// The DirectInput key code for an SDL scancode; 0 when the key has none or the
// value is no scancode at all (taken as an int, since events carry whatever the
// driver put there). Never 255: scripts use 255 as a code no key produces.
uint8_t KeyCodeFromScancode(int scancode, KeyboardLayout layout);

// Every mapped scancode of a layout, each once.
std::span<const KeyMapping> KeyTable(KeyboardLayout layout);

// Japanese when the key right of P types '@' in the current keymap.
KeyboardLayout DetectKeyboardLayout();

}  // namespace host::input
