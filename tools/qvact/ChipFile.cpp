/*
 * Builds chip file bytes from a ChipFileDesc that ParseChipText fills line by line; BuildChips
 * chains the two. WriteChipFile lays out magic, version, extra-header length and bytes, chip count
 * and record size, then each chip's record image, a 32-bit end position and any attached bytes,
 * then the texture count and textures. Attached objects and version 0 and 2 textures come from
 * ObjectBytes, which creates a default object of a registered class and saves its record into a
 * memory stream.
 */
#include "tools/qvact/ChipFile.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"

namespace qvact {
namespace {

// The saved record of a default object of a registered class, or of a descriptor with the
// given id and path, as a chip file stores it (the class's own record, no type key).
bool ObjectBytes(const std::string& className, const ChipFileTexture* texture, std::vector<uint8_t>& out,
                 std::string& error) {
  // The class needs both a binder and a factory entry; a name missing from either gives the "not
  // registered" error.
  Act::IPropertyBinder* binder = Act::FindBinderByName(className);
  Act::ISerializable* object = binder ? Act::CreateObjectByName(className) : nullptr;
  if (!object) {
    error = "'" + className + "' is not a registered class";
    return false;
  }
  Act::MemoryFileIO stream;
  bool ok = true;
  // Only a ResourceInfo-derived object takes the texture's id and path; without a texture, as for
  // an attached object, it keeps its defaults.
  if (auto* info = dynamic_cast<Act::ResourceInfo*>(object); info && texture) {
    info->resourceID = texture->resourceID;
    info->stFilePath = texture->path;
  }
  if (auto* t = dynamic_cast<Act::TextureResourceInfo*>(object))
    // Schema and values as given: the descriptor's own Save would rewrite the path.
    ok =
        binder->WriteSchema(&stream, false) && Act::TextureResourceInfo::StaticBinder().Table().WriteValues(t, &stream);
  else
    ok = object->Save(&stream);
  object->Release();
  if (!ok) {
    error = "cannot write a '" + className + "' record";
    return false;
  }
  out = stream.Bytes();
  return true;
}

}  // namespace

// Returns false only when a version 0 or 2 texture's class cannot be written, and out is left
// untouched then.
bool WriteChipFile(const ChipFileDesc& desc, std::vector<uint8_t>& out, std::string& error) {
  Act::ActBytesWriter w;
  w.U32(Act::ChipData::kMagic).U32(desc.version).U32(static_cast<uint32_t>(desc.extraHeader.size()));
  w.Raw(desc.extraHeader);
  w.U32(static_cast<uint32_t>(desc.chips.size())).U32(desc.recordSize);
  for (const ChipFileChip& chip : desc.chips) {
    // The record goes through a byte image so that a smaller recordSize takes only its leading
    // bytes; the padding loop runs only when recordSize exceeds the record's own size.
    uint8_t image[sizeof(Act::ChipFileRecord)];
    std::memcpy(image, &chip.record, sizeof image);
    w.Raw(image, std::min<size_t>(desc.recordSize, sizeof image));
    for (uint32_t i = sizeof image; i < desc.recordSize; ++i) w.U8(0);
    // The stored value is the writer position just past this entry: with no extra header and
    // recordSize 56, the first record spans bytes 20 to 76, so end is 80, or 90 with ten attached
    // bytes.
    const size_t end = w.Size() + 4 + (chip.record.attached ? chip.attachedBytes.size() : 0);
    w.U32(static_cast<uint32_t>(end));
    if (chip.record.attached) w.Raw(chip.attachedBytes);
  }
  w.U32(static_cast<uint32_t>(desc.textures.size()));
  for (const ChipFileTexture& t : desc.textures) {
    // Version 1 stores a texture as its id and path string; every other version stores the class's
    // type key and its saved record.
    if (desc.version == 1) {
      w.U32(t.resourceID).Str(t.path);
      continue;
    }
    std::vector<uint8_t> record;
    if (!ObjectBytes(t.className, &t, record, error)) return false;
    w.TypeKeyOf(t.className).Raw(record);
  }
  out = w.Take();
  return true;
}

namespace {

constexpr long long kMaxRecordSize = 1 << 16;

// Reads the whole text as one number with base 0, so "0x1F" is 31 and a leading 0 means octal
// ("010" is 8); trailing characters such as "12a" give false.
bool Number(const std::string& text, long long& v) {
  if (text.empty()) return false;
  try {
    size_t used = 0;
    v = std::stoll(text, &used, 0);
    return used == text.size();
  } catch (const std::out_of_range&) {
    // A 64-bit flag word written in hexadecimal may need the sign bit.
    try {
      size_t used = 0;
      v = static_cast<long long>(std::stoull(text, &used, 0));
      // Values above the signed range, such as "0xFFFFFFFFFFFFFFFF", are read unsigned and keep
      // their bit pattern; a '-' is refused because stoull would negate rather than fail.
      return used == text.size() && text[0] != '-';
    } catch (const std::exception&) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// Decodes pairs of hex digits into bytes; an odd length or a non-hex character gives false, and an
// empty text gives an empty vector.
bool Hex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    long long v = 0;
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])) || !Number("0x" + text.substr(i, 2), v))
      return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Each setter casts to the field's own type, so a value out of range wraps: left=70000 stores 4464
// in the 16-bit field. An unknown name, attached included, gives false.
bool ChipField(Act::ChipFileRecord& r, const std::string& name, long long v) {
  struct Field {
    const char* name;
    void (*set)(Act::ChipFileRecord&, long long);
  };
#define QV_FIELD(n, f, T)                                                   \
  {                                                                         \
    n, [](Act::ChipFileRecord& r, long long v) { r.f = static_cast<T>(v); } \
  }
  static const Field fields[] = {
      QV_FIELD("id", chipID, int32_t),
      QV_FIELD("texture", textureID, int32_t),
      QV_FIELD("left", left, int16_t),
      QV_FIELD("top", top, int16_t),
      QV_FIELD("width", width, int16_t),
      QV_FIELD("height", height, int16_t),
      QV_FIELD("flags", flags, uint64_t),
      QV_FIELD("visible", visible, uint8_t),
      QV_FIELD("boundType", boundType, int16_t),
      QV_FIELD("boundLeft", boundLeft, int16_t),
      QV_FIELD("boundTop", boundTop, int16_t),
      QV_FIELD("boundWidth", boundWidth, int16_t),
      QV_FIELD("boundHeight", boundHeight, int16_t),
      QV_FIELD("offsetX", offsetX, int32_t),
      QV_FIELD("offsetY", offsetY, int32_t),
      QV_FIELD("attachKey", attachedTypeKey, uint32_t),
  };
#undef QV_FIELD
  for (const Field& f : fields)
    if (name == f.name) {
      f.set(r, v);
      return true;
    }
  return false;
}

}  // namespace

// Version, recordsize and header set file-wide values, a later line replacing an earlier one,
// while each chip or texture line appends one entry in text order.
bool ParseChipText(const std::string& text, ChipFileDesc& desc, std::string& error) {
  desc = ChipFileDesc();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind;
    // The '#' test looks at the first word, so a comment after leading spaces is skipped too.
    if (!(words >> kind) || kind[0] == '#') continue;
    std::vector<std::string> args;
    for (std::string a; words >> a;) args.push_back(a);
    long long v = 0;
    if (kind == "version" || kind == "recordsize") {
      if (args.size() != 1 || !Number(args[0], v) || v < 0 || v > 0xFFFFFFFFll) return fail("a number is expected");
      // Each chip is written at the record size: a size in gigabytes would make a file of them.
      if (kind == "recordsize" && v > kMaxRecordSize)
        return fail("a record size up to " + std::to_string(kMaxRecordSize) + " bytes is expected");
      (kind == "version" ? desc.version : desc.recordSize) = static_cast<uint32_t>(v);
      continue;
    }
    if (kind == "header") {
      if (args.size() != 1 || !Hex(args[0], desc.extraHeader)) return fail("hex bytes are expected");
      continue;
    }
    if (kind != "chip" && kind != "texture") return fail("unknown kind '" + kind + "'");
    ChipFileChip chip;
    ChipFileTexture texture;
    // Arguments apply left to right, so a repeated field keeps its last value.
    for (const std::string& a : args) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos) return fail("name=value expected, got '" + a + "'");
      const std::string name = a.substr(0, eq), value = a.substr(eq + 1);
      if (kind == "texture") {
        if (name == "path")
          texture.path = value;
        else if (name == "class")
          texture.className = value;
        else if (name == "id" && Number(value, v))
          texture.resourceID = static_cast<uint32_t>(v);
        else
          return fail("bad texture field '" + a + "'");
      } else if (name == "attach") {
        // The key is the first four bytes TypeKeyOf writes for the class; an attachKey= later on
        // the line still overrides it.
        if (!ObjectBytes(value, nullptr, chip.attachedBytes, error)) return fail(error);
        Act::ActBytesWriter key;
        key.TypeKeyOf(value);
        std::memcpy(&chip.record.attachedTypeKey, key.Bytes().data(), 4);
        chip.record.attached = 1;
      } else if (name == "attachHex") {
        // Only the bytes are given here; the key comes from an attachKey= field or stays 0.
        if (!Hex(value, chip.attachedBytes)) return fail("bad hex bytes");
        chip.record.attached = 1;
      } else if (!Number(value, v) || !ChipField(chip.record, name, v)) {
        return fail("bad chip field '" + a + "'");
      }
    }
    if (kind == "chip")
      desc.chips.push_back(std::move(chip));
    else
      desc.textures.push_back(std::move(texture));
  }
  return true;
}

// Nothing is written when parsing fails, because WriteChipFile runs only after ParseChipText
// succeeds.
bool BuildChips(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
  ChipFileDesc desc;
  return ParseChipText(text, desc, error) && WriteChipFile(desc, out, error);
}

}  // namespace qvact
