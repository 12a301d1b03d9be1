#pragma once
// Writing chip files ("2DMC", versions 0, 1 and 2, any record size) for tests, fuzz seeds and
// the demo, apart from the reader, so that a fault the two shared could not hide.
//
// The description text that `qvact chips DESC OUT.chip` reads, one item per line:
//   version 2                 file version (0, 1 or 2; 2 by default)
//   recordsize 56             stored record size (56 by default, at most 65536); shorter
//                             records are cut, longer ones padded with zero bytes
//   header HEX                the extra header's bytes (none by default)
//   chip id=N texture=N left= top= width= height= flags= visible= boundType= boundLeft=
//        boundTop= boundWidth= boundHeight= offsetX= offsetY=   (all 0 when not given)
//        attach=CLASS         a default object of a registered class attached to the chip
//        attachKey=N attachHex=HEX   an attached object given as type key and raw bytes
//   texture id=N path=TEXT [class=CLASS]   a sheet: for version 1 the id and path; for
//                             versions 0 and 2 the type key of CLASS (TextureResourceInfo by
//                             default) and its record with that resourceID and stFilePath
// Numbers may be decimal or 0x hexadecimal. Blank lines and lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <vector>

#include "act/document/ChipResource.h"

namespace qvact {

struct ChipFileChip {
  // record.attached non-zero: attachedBytes (the object's saved record) follow the entry.
  Act::ChipFileRecord record{};
  std::vector<uint8_t> attachedBytes;
};

struct ChipFileTexture {
  uint32_t resourceID = 0;
  std::string path;
  std::string className = "TextureResourceInfo";
};

struct ChipFileDesc {
  uint32_t version = 2;
  uint32_t recordSize = 56;
  std::vector<uint8_t> extraHeader;
  std::vector<ChipFileChip> chips;
  std::vector<ChipFileTexture> textures;
};

// The file's bytes. False, with a reason, for a texture class that is not registered.
bool WriteChipFile(const ChipFileDesc& desc, std::vector<uint8_t>& out, std::string& error);

// What a description text gives; false with "line N: reason".
bool ParseChipText(const std::string& text, ChipFileDesc& desc, std::string& error);

// ParseChipText, then WriteChipFile.
bool BuildChips(const std::string& text, std::vector<uint8_t>& out, std::string& error);

}  // namespace qvact
