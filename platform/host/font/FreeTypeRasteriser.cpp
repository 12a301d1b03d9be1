/*
 * Resolves a GDI-style font request to a FreeType face and turns one character into an advance or
 * a coverage bitmap. Measure and Render follow the same path under State's mutex. NormalisedHeight
 * checks the height, Resolve picks and caches a face for the name and boldness, FaceFor swaps in a
 * fallback face when the character is missing, and Activate makes a cached size for the cell
 * height current. The glyph is then loaded and converted. Faces and sizes are opened on demand and
 * kept for the rasteriser's life; only fontconfig's state is released and reopened.
 */
#include "platform/host/font/Font.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_SIZES_H

namespace host::font {
namespace {

// A collection with more faces than this is treated as damaged.
constexpr FT_Long kMaxFacesPerFile = 64;
// Coverage buffers larger than this are refused (a broken font can claim
// any bounding box).
constexpr long kMaxGlyphPixels = 4L * 1024 * 1024;

// Only A-Z are folded. Multibyte UTF-8 bytes pass unchanged, so full-width names such as the
// aliases match only byte for byte.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Encodes a code point in 1 to 4 bytes chosen by range; for example, U+3042 gives E3 81 82.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads big-endian 16-bit units, and an odd final byte is dropped. A high surrogate followed by a
// low one joins into one code point (D83D DE00 gives U+1F600). Any unpaired surrogate becomes
// U+FFFD.
std::string Utf16BeToUtf8(const FT_Byte* bytes, FT_UInt length) {
  std::string out;
  for (FT_UInt i = 0; i + 1 < length; i += 2) {
    char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
      char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    AppendUtf8(out, unit);
  }
  return out;
}

// Family names of a face as its name table spells them, in every language.
std::vector<std::string> FamilyNames(FT_Face face) {
  std::vector<std::string> names;
  if (face->family_name) names.emplace_back(face->family_name);
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id != 1 && name.name_id != 16) continue;
    std::string text;
    // Unicode-platform names, and Windows names in the symbol, BMP and full-repertoire encodings,
    // are UTF-16BE. Any other platform or encoding leaves text empty and is skipped.
    if (name.platform_id == 0 ||
        (name.platform_id == 3 && (name.encoding_id == 0 || name.encoding_id == 1 || name.encoding_id == 10))) {
      text = Utf16BeToUtf8(name.string, name.string_len);
    } else if (name.platform_id == 1 && name.encoding_id == 0) {
      // Mac Roman: only its ASCII half is taken as it is.
      for (FT_UInt b = 0; b < name.string_len; ++b) {
        if (name.string[b] < 0x80) text += static_cast<char>(name.string[b]);
      }
    }
    // The same name can appear in several records, and only its first copy is kept.
    if (!text.empty() && std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
  }
  return names;
}

bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

struct SizeInfo {
  FT_Size size = nullptr;
  int ascent = 0;  // pixels from the cell top to the baseline
};

// One opened face; its sizes are FreeType size objects kept per cell height.
struct Face {
  FT_Face face = nullptr;
  // Shared by every face of one collection and kept alive with them, because FreeType reads a
  // memory face from the caller's buffer.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // memory fonts: what FreeType reads
  std::vector<std::string> families;                       // memory fonts only
  std::map<int, SizeInfo> sizes;

  bool IsBold() const { return (face->style_flags & FT_STYLE_FLAG_BOLD) != 0; }
  ~Face() {
    if (face) FT_Done_Face(face);  // also drops its sizes
  }
};

// A face owned by State, plus whether Render must embolden outlines because bold was asked for and
// the face is not bold.
struct Resolved {
  Face* face = nullptr;
  bool embolden = false;
};

// A font from fontconfig's sorted monospace:lang=ja list; charset is a copy freed by
// ReleaseFontconfig.
struct FallbackFont {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;
};

struct Alias {
  const char* name;
  const char* family;
};

// The Windows Japanese faces that content names, and the IPA faces that stand in.
constexpr Alias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"}, {"MS Gothic", "IPAGothic"},   {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"MS PGothic", "IPAPGothic"},   {"ＭＳ 明朝", "IPAMincho"},   {"MS Mincho", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"MS PMincho", "IPAPMincho"},
};

}  // namespace

struct FreeTypeRasteriser::State {
  std::mutex mutex;
  // Everything below is guarded by `mutex`.
  FT_Library library = nullptr;
  bool systemFonts = false;
  FcConfig* config = nullptr;                                        // loaded on the first lookup that needs it
  std::vector<std::unique_ptr<Face>> memoryFaces;                    // in the order they were added
  std::unordered_map<std::string, std::unique_ptr<Face>> fileFaces;  // key: file + "\n" + index
  // Faces are never erased before destruction, so the Face pointers cached here and the SizeInfo
  // pointers from Activate stay valid.
  std::unordered_map<std::string, Resolved> resolved;                // key: lower(name) + "\n" + bold
  std::vector<FallbackFont> fallbacks;
  bool fallbacksLoaded = false;

  // Faces are cleared before FT_Done_FreeType; left to member destruction, they would be done
  // after the library that owns them.
  ~State() {
    ReleaseFontconfig();
    memoryFaces.clear();
    fileFaces.clear();
    if (library) FT_Done_FreeType(library);
  }

  // Opened on first need; null without system fonts or when fontconfig fails.
  FcConfig* Config() {
    // A failed load leaves config null and is tried again on the next call.
    if (!config && systemFonts) config = FcInitLoadConfigAndFonts();
    return config;
  }

  void ReleaseFontconfig() {
    // Resetting fallbacksLoaded makes the next missing character rebuild the list from a fresh
    // configuration.
    for (FallbackFont& f : fallbacks) FcCharSetDestroy(f.charset);
    fallbacks.clear();
    fallbacksLoaded = false;
    if (config) FcConfigDestroy(config);
    config = nullptr;
  }

  Face* OpenFile(const std::string& file, int index) {
    // Faces are cached per file and face index. A failed open is not cached, so it is retried
    // whenever a lookup reaches it.
    std::string key = file + "\n" + std::to_string(index);
    auto it = fileFaces.find(key);
    if (it != fileFaces.end()) return it->second.get();
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library, file.c_str(), index, &face->face) != 0) {
      // Reset so the Face destructor does not pass it to FT_Done_Face.
      face->face = nullptr;
      return nullptr;
    }
    Face* raw = face.get();
    fileFaces.emplace(std::move(key), std::move(face));
    return raw;
  }

  Resolved FromMemory(const std::string& name, bool bold) {
    // An exact style match wins at once. Otherwise the first non-bold face of the family is used,
    // emboldened when bold was asked for. A family with only bold faces gives nothing for a
    // regular request.
    Face* regular = nullptr;
    for (const auto& face : memoryFaces) {
      bool match = std::any_of(face->families.begin(), face->families.end(),
                               [&](const std::string& f) { return SameName(f, name); });
      if (!match) continue;
      if (face->IsBold() == bold) return {face.get(), false};
      if (!regular && !face->IsBold()) regular = face.get();
    }
    if (regular) return {regular, bold};
    return {};
  }

  // fontconfig's best match for the pattern; with `requireFamily` only when
  // one of the match's family names is `family`.
  Resolved FromFontconfig(const std::string& family, bool bold, bool requireFamily) {
    // Without a configuration, because system fonts are off or fontconfig failed, this step finds
    // nothing.
    if (!Config()) return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
    FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFontMatch ranks fonts against the pattern rather than filtering them, so the best match
    // can be another family.
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return {};
    Resolved out;
    bool familyMatches = !requireFamily;
    FcChar8* value = nullptr;
    // The loop runs only when requireFamily is set, and it stops at the first family name of the
    // match that equals family ignoring ASCII case.
    for (int i = 0; !familyMatches && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
      familyMatches = SameName(reinterpret_cast<const char*>(value), family);
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (familyMatches && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      // The file name is copied into OpenFile's key before the match that owns it is destroyed.
      if (Face* face = OpenFile(reinterpret_cast<const char*>(file), index)) {
        out = {face, bold && !face->IsBold()};
      }
    }
    FcPatternDestroy(match);
    return out;
  }

  Resolved Resolve(const std::string& name, bool bold) {
    // The key folds ASCII case and keeps bold and regular apart; for example, bold "MS Gothic"
    // becomes "ms gothic\nb". Misses are cached too, so a name that found nothing is not searched
    // again until AddMemoryFont clears the cache. ReleaseFontconfig leaves the cache as it is.
    std::string key = AsciiLower(name) + (bold ? "\nb" : "\nr");
    auto it = resolved.find(key);
    if (it != resolved.end()) return it->second;
    Resolved found;
    if (!name.empty()) found = FromMemory(name, bold);
    if (!found.face && !name.empty()) found = FromFontconfig(name, bold, true);
    // Each alias whose name matches is tried, memory fonts first, until one yields a face. An
    // empty name matches none and falls through.
    for (const Alias& alias : kAliases) {
      if (found.face) break;
      if (!SameName(alias.name, name)) continue;
      found = FromMemory(alias.family, bold);
      if (!found.face) found = FromFontconfig(alias.family, bold, true);
    }
    // The last resort takes whatever family fontconfig matches. It can still be null, and that
    // null is cached.
    if (!found.face) found = FromFontconfig("monospace", bold, false);
    resolved.emplace(std::move(key), found);
    return found;
  }

  void LoadFallbacks() {
    // Marked as loaded before anything can fail, so a missing configuration or empty sort is not
    // retried for every missing character.
    fallbacksLoaded = true;
    if (!Config()) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace:lang=ja"));
    if (!pattern) return;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // With trim on, fonts that add no characters beyond the earlier ones are left out, which keeps
    // the fallback scan short.
    FcFontSet* set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!set) return;
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      FcCharSet* charset = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      // The charset is copied because it belongs to the set destroyed below.
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      fallbacks.push_back({reinterpret_cast<const char*>(file), index, FcCharSetCopy(charset)});
    }
    FcFontSetDestroy(set);
  }

  // The face that draws `character` and its glyph index: the resolved face,
  // else the first fallback face that has the character, else the resolved
  // face's missing-glyph box.
  std::pair<Face*, FT_UInt> FaceFor(Face* primary, char32_t character) {
    // Glyph index 0 is the missing glyph, so any nonzero index means the primary face can draw the
    // character.
    FT_UInt glyph = FT_Get_Char_Index(primary->face, character);
    if (glyph != 0) return {primary, glyph};
    if (!fallbacksLoaded) LoadFallbacks();
    for (const FallbackFont& f : fallbacks) {
      // The charset test avoids opening files that lack the character. The primary face is skipped
      // because it already failed.
      if (!FcCharSetHasChar(f.charset, character)) continue;
      Face* face = OpenFile(f.file, f.index);
      if (!face || face == primary) continue;
      FT_UInt g = FT_Get_Char_Index(face->face, character);
      if (g != 0) return {face, g};
    }
    return {primary, 0};
  }

  // Makes the cell-height size of `face` current. The em is chosen so that
  // the face's ascender plus descender spans exactly `height` pixels.
  const SizeInfo* Activate(Face* face, int height) {
    // Each cell height gets its own size object, created once, so switching heights costs only
    // FT_Activate_Size.
    auto it = face->sizes.find(height);
    if (it == face->sizes.end()) {
      FT_Face f = face->face;
      SizeInfo info;
      if (FT_New_Size(f, &info.size) != 0) return nullptr;
      long ascender = f->ascender;
      long span = static_cast<long>(f->ascender) - f->descender;
      long em = f->units_per_EM;
      if (em <= 0) em = 1000;
      // Broken vertical metrics fall back to em-sized cells.
      if (span < em / 4 || span > em * 4 || ascender < 0 || ascender > span) {
        // The fallback cell is one em tall, with four fifths of it above the baseline.
        span = em;
        ascender = em * 4 / 5;
      }
      FT_Activate_Size(info.size);
      FT_Size_RequestRec request{};
      request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
      // The nominal em is height * em / span in 26.6 pixels. For example, with em 1000, ascender
      // 1100 and descender -300, span is 1400: a 14-pixel cell asks for 640 (a 10-pixel em), with
      // ascent round(14 * 1100 / 1400) = 11.
      request.height = static_cast<FT_Long>(std::lround(64.0 * height * em / span));
      bool ok =
          FT_IS_SCALABLE(f) ? FT_Request_Size(f, &request) == 0 : (f->num_fixed_sizes > 0 && FT_Select_Size(f, 0) == 0);
      if (!ok) {
        FT_Done_Size(info.size);
        return nullptr;
      }
      info.ascent = static_cast<int>(std::lround(static_cast<double>(height) * ascender / span));
      it = face->sizes.emplace(height, info).first;
    }
    FT_Activate_Size(it->second.size);
    return &it->second;
  }
};

namespace {

// Heights that fail the request; 0 or less becomes the default.
int NormalisedHeight(int height) {
  // For example, 0 or -5 becomes 16, and 2000 becomes 0, which Measure and Render refuse.
  if (height <= 0) return kDefaultHeight;
  if (height > kMaxHeight) return 0;
  return height;
}

FT_Int32 LoadFlags(FT_Face face, Quality quality) {
  // Mono output uses mono hinting. Scalable faces skip embedded bitmaps so that outlines are
  // loaded, which emboldening needs.
  FT_Int32 flags = quality == Quality::Mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_IS_SCALABLE(face)) flags |= FT_LOAD_NO_BITMAP;
  return flags;
}

}  // namespace

FreeTypeRasteriser::FreeTypeRasteriser(bool systemFonts) : state_(std::make_unique<State>()) {
  std::lock_guard lock(state_->mutex);
  // A failed init leaves library null, so every later lookup fails or returns an empty result.
  if (FT_Init_FreeType(&state_->library) != 0) state_->library = nullptr;
  state_->systemFonts = systemFonts;
}

FreeTypeRasteriser::~FreeTypeRasteriser() = default;

bool FreeTypeRasteriser::Measure(const FontRequest& font, char32_t character, Extent& out) {
  int height = NormalisedHeight(font.height);
  if (height == 0) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->library) return false;
  Resolved r = state_->Resolve(font.face, font.weight >= 600);
  if (!r.face) return false;
  auto [face, glyph] = state_->FaceFor(r.face, character);
  if (!state_->Activate(face, height)) return false;
  // Measured with the Smooth load flags whatever quality the character is drawn in, and without
  // emboldening.
  if (FT_Load_Glyph(face->face, glyph, LoadFlags(face->face, Quality::Smooth)) != 0) return false;
  FT_Pos advance = face->face->glyph->advance.x;
  // The 26.6 advance is rounded to whole pixels and capped at 2^20. For example, 544 (8.5 px)
  // gives 9, and a zero or negative advance gives 0.
  out.cx = advance > 0 ? static_cast<int>(std::min<FT_Pos>((advance + 32) >> 6, 1 << 20)) : 0;
  out.cy = height;
  return true;
}

bool FreeTypeRasteriser::Render(const FontRequest& font, char32_t character, Quality quality, GlyphBitmap& out) {
  int height = NormalisedHeight(font.height);
  if (height == 0) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->library) return false;
  Resolved r = state_->Resolve(font.face, font.weight >= 600);
  if (!r.face) return false;
  auto [face, glyph] = state_->FaceFor(r.face, character);
  const SizeInfo* size = state_->Activate(face, height);
  if (!size) return false;
  FT_Face f = face->face;
  if (FT_Load_Glyph(f, glyph, LoadFlags(f, quality)) != 0) return false;
  FT_GlyphSlot slot = f->glyph;
  if (r.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // FT_MulFix of the em by y_scale gives the em in 26.6 pixels, and the strength is a
    // twenty-fourth of that. For example, a 16-pixel em gives 1024 / 24 = 42, about two thirds of
    // a pixel. Bitmap glyphs are not emboldened.
    FT_Pos strength = FT_MulFix(f->units_per_EM, f->size->metrics.y_scale) / 24;
    FT_Outline_Embolden(&slot->outline, strength);
  }
  // Bitmap glyphs are already rendered; outlines are rendered in the mode matching quality.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot, quality == Quality::Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
    return false;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  long pixels = static_cast<long>(bitmap.width) * static_cast<long>(bitmap.rows);
  if (pixels > kMaxGlyphPixels) return false;
  GlyphBitmap result;
  result.left = slot->bitmap_left;
  // bitmap_top counts up from the baseline, so subtracting it from the ascent measures down from
  // the cell top. For example, ascent 14 and bitmap_top 11 give top 3.
  result.top = size->ascent - slot->bitmap_top;
  result.width = static_cast<int>(bitmap.width);
  result.height = static_cast<int>(bitmap.rows);
  result.coverage.assign(static_cast<std::size_t>(pixels), 0);
  for (int y = 0; y < result.height; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    // With a negative pitch the rows are taken in reverse order from the buffer, so coverage stays
    // top-down.
    if (bitmap.pitch < 0) row = bitmap.buffer + static_cast<std::ptrdiff_t>(result.height - 1 - y) * -bitmap.pitch;
    for (int x = 0; x < result.width; ++x) {
      std::uint8_t c = 0;
      switch (bitmap.pixel_mode) {
        case FT_PIXEL_MODE_MONO:
          c = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          break;
        case FT_PIXEL_MODE_GRAY:
          // Gray levels are stretched to 0..255 unless there are already 256. For example, with 5
          // grays, 2 becomes 127 and 4 becomes 255.
          c = bitmap.num_grays > 1 && bitmap.num_grays != 256
                  ? static_cast<std::uint8_t>(row[x] * 255 / (bitmap.num_grays - 1))
                  : row[x];
          break;
        case FT_PIXEL_MODE_BGRA:
          // Colour glyphs give their alpha byte as coverage, and any other pixel mode gives none.
          c = row[x * 4 + 3];
          break;
        default:
          break;
      }
      // GDI's non-antialiased font is all or nothing.
      if (quality == Quality::Mono) c = c >= 128 ? 255 : 0;
      result.coverage[static_cast<std::size_t>(y) * result.width + x] = c;
    }
  }
  // out is assigned only here, so every failing path leaves it unchanged.
  out = std::move(result);
  return true;
}

int FreeTypeRasteriser::AddMemoryFont(const void* data, std::size_t size) {
  // The size must fit FT_Long, the length type FT_New_Memory_Face takes. The bytes are copied
  // before locking.
  if (!data || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max())) return 0;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(static_cast<const std::uint8_t*>(data),
                                                                 static_cast<const std::uint8_t*>(data) + size);
  std::lock_guard lock(state_->mutex);
  if (!state_->library) return 0;
  int added = 0;
  FT_Long count = 1;
  // Face 0 is opened first to learn the face count, and a collection is read up to 64 faces.
  for (FT_Long index = 0; index < count && index < kMaxFacesPerFile; ++index) {
    auto face = std::make_unique<Face>();
    if (FT_New_Memory_Face(state_->library, bytes->data(), static_cast<FT_Long>(bytes->size()), index, &face->face) !=
        0) {
      face->face = nullptr;
      // If face 0 fails, the bytes are not a font; a later face that fails is skipped.
      if (index == 0) return 0;
      continue;
    }
    if (index == 0) count = face->face->num_faces;
    face->bytes = bytes;
    face->families = FamilyNames(face->face);
    // A face with no family name could never be matched. It is dropped, and its FreeType face is
    // closed with the unique_ptr.
    if (face->families.empty()) continue;
    state_->memoryFaces.push_back(std::move(face));
    ++added;
  }
  // Cached resolutions, misses included, may now be wrong, so all of them are dropped.
  if (added > 0) state_->resolved.clear();
  return added;
}

std::string FreeTypeRasteriser::ResolvedFamily(const FontRequest& font) {
  std::lock_guard lock(state_->mutex);
  if (!state_->library) return {};
  Resolved r = state_->Resolve(font.face, font.weight >= 600);
  // Returns FreeType's family name of the chosen face, not the name asked for. The lookup also
  // fills Resolve's cache.
  return r.face && r.face->face->family_name ? r.face->face->family_name : "";
}

void FreeTypeRasteriser::ReleaseFontconfig() {
  std::lock_guard lock(state_->mutex);
  state_->ReleaseFontconfig();
}

std::vector<std::string> FreeTypeRasteriser::MemoryFamilies() {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  // front() cannot be empty here, because faces with no family name are never added.
  for (const auto& face : state_->memoryFaces) out.push_back(face->families.front());
  return out;
}

FreeTypeRasteriser& SharedRasteriser() {
  // A function-local static, built on first use with system fonts and initialised only once even
  // if threads race to it.
  static FreeTypeRasteriser rasteriser;
  return rasteriser;
}

}  // namespace host::font
