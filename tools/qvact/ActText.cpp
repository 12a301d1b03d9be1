/*
 * Converts between a line-based text form and the binary act file, in both directions. BuildAct
 * splits the text into lines and tokenises each one. Builder::Line then creates documents, layers,
 * key frames, time lines, layouts and resources by class name and sets their properties through
 * each class's binder. Builder remembers the current layer, key frame and resource, so lines must
 * come in order: a layer before its keys, a key before its layout, a resource before its mesh or
 * descriptor. DumpAct loads an act and writes the same line kinds back, quoted so that BuildAct
 * can parse them again.
 */
#include "tools/qvact/ActText.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ActData.h"
#include "act/document/ActFileResource.h"
#include "act/document/IFSMeshResource.h"
#include "act/document/ImageResource.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "app/Startup.h"
#include "script/sqrat/LocalScript.h"
#include "script/squirrel/sqbytecode.h"
#include "script/squirrel/squirrel.h"

namespace qvact {
namespace {

// Larger script files are refused: no act script comes near it.
constexpr std::uintmax_t kMaxScriptFileBytes = 64u << 20;

// Lead byte of a double-byte character (0x81..0x9F or 0xE0..0xFC); inside quotes the byte after it
// is copied as is, without escape handling.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Gives -1 for any character that is not a hex digit; both the \x escape and Unhex reject on that
// value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One token of a line: a bare word, or name=value with the value unquoted.
struct Token {
  std::string name;
  std::string value;
  // Set by the first unquoted '=' only, so later '=' signs belong to the value: a=b=c gives name
  // "a" and value "b=c". A token such as "a=" has a value that is empty.
  bool hasValue = false;
};

// Splits a line into tokens; false with a reason for a quote left open or a bad escape.
bool Tokenise(const std::string& line, std::vector<Token>& out, std::string& error) {
  // Tokens are split by space, tab or carriage return. Quoted text may sit anywhere inside a word
  // and joins it: ab"c d"e is one token, "abc de".
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    Token t;
    std::string* target = &t.name;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      const char c = line[i];
      // A '=' inside quotes never reaches this test, because the quoted loop copies it literally.
      if (c == '=' && !t.hasValue) {
        t.hasValue = true;
        target = &t.value;
        ++i;
      } else if (c == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          const unsigned char b = static_cast<unsigned char>(line[i]);
          if (b == '"') {
            closed = true;
            ++i;
            break;
          }
          // Needs a byte after the lead byte. A lead byte just before the end of the line is
          // copied alone, and the loop then ends with the quote still open.
          if (IsLeadByte(b) && i + 1 < line.size()) {
            // A double-byte character is copied whole: its trail byte may be '\\' or '"'.
            target->append(line, i, 2);
            i += 2;
          } else if (b == '\\') {
            // A backslash as the last character breaks out with closed still false, so it is
            // reported as unclosed quoted text.
            if (i + 1 >= line.size()) break;
            const char e = line[i + 1];
            if (e == 'n')
              target->push_back('\n');
            else if (e == 't')
              target->push_back('\t');
            else if (e == 'r')
              target->push_back('\r');
            else if (e == '"' || e == '\\')
              target->push_back(e);
            else if (e == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 && HexDigit(line[i + 3]) >= 0) {
              // Exactly two hex digits are taken, e.g. \x41 gives 4*16+1 = 65, 'A'. This step and
              // the common one below together skip the four characters. A \x00 is accepted here
              // but rejected by the zero-byte check after the token.
              target->push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3])));
              i += 2;
            } else {
              error = "bad escape in quoted text";
              return false;
            }
            i += 2;
          } else {
            target->push_back(static_cast<char>(b));
            ++i;
          }
        }
        if (!closed) {
          error = "quoted text is not closed";
          return false;
        }
      } else {
        target->push_back(c);
        ++i;
      }
    }
    // A stored text ends at its first zero byte: the rest would be lost on loading, and an
    // empty text would come back as the loader's default.
    if (t.name.find('\0') != std::string::npos || t.value.find('\0') != std::string::npos) {
      error = "a zero byte cannot be stored in a value (text ends at its first zero byte)";
      return false;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Inverse of Tokenise's quoting. A value is written bare only if it is non-empty and every byte is
// printable ASCII other than '"', '\\', '=' and '#'. An empty value becomes "" so that it still
// forms a value after '='.
std::string Quote(const std::string& value) {
  bool plain = !value.empty();
  for (unsigned char c : value)
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '=' || c == '#') plain = false;
  if (plain) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Two uppercase digits per byte, high nibble first: byte 0x3C gives "3C". No bytes give an empty
// string.
std::string Hex(const std::vector<char>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Odd lengths and non-hex characters fail. out is cleared first, so after a failure it may hold
// the bytes decoded before the bad pair. Lowercase digits are accepted too.
bool Unhex(const std::string& text, std::vector<char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Sets each name=value token through the binder's property table.
bool ApplyProperties(Act::IPropertyBinder& binder, Act::ISerializable* object, const std::vector<Token>& tokens,
                     size_t first, std::string& error) {
  // Every token from first onward must be name=value. The name is checked against the binder's
  // list before setting it, so an unknown name and a bad value get different errors.
  for (size_t i = first; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (!t.hasValue) {
      error = "unexpected word '" + t.name + "'";
      return false;
    }
    std::string value = t.value;
    const std::vector<std::string> names = binder.PropertyNames();
    bool known = false;
    for (const std::string& n : names) known |= n == t.name;
    if (!known) {
      error = "unknown property '" + t.name + "' of " + binder.GetName();
      return false;
    }
    // The text is tried as given first. Only if that fails are true and false mapped to 1 and 0
    // and tried again; the error quotes the original text.
    if (!binder.SetPropertyText(object, t.name, value)) {
      // Words are accepted for truth values as well as 1 and 0.
      if (value == "true" || value == "false") value = std::string(1, value == "true" ? '1' : '0');
      if (!binder.SetPropertyText(object, t.name, value)) {
        error = "bad value '" + t.value + "' for " + binder.GetName() + "." + t.name;
        return false;
      }
    }
  }
  return true;
}

// Takes null. Used when CreateObjectByName gives an object of a class other than the one the line
// asks for.
void ReleaseObject(Act::ISerializable* o) {
  if (o) o->Release();
}

// The descriptor whose record a resource writes after its own, for the kinds that have one;
// null for the others.
Act::ResourceInfo* DescriptorOf(Act::Resource* resource) {
  // In this code only an ActFileResource has such a descriptor, its actInfo.
  if (auto* nested = dynamic_cast<Act::ActFileResource*>(resource)) return &nested->actInfo;
  return nullptr;
}

// State carried from one line of the text to the next while an act is built.
struct Builder {
  std::string baseDir;
  // Not owned; BuildAct owns the document and releases it.
  Act::ActData* doc = nullptr;
  // Current layer, set by each layer line; script, key and timeline lines apply to it.
  std::shared_ptr<Act::Layer> layer;
  // Last key frame of the current layer. A layer line resets it to null, so a layout can never
  // attach to a key frame of an earlier layer.
  Act::KeyFrame* key = nullptr;
  // Last resource line's object; mesh and descriptor lines apply to it. It is never reset.
  Act::Resource* resource = nullptr;
  // The line being built, and every resource and layout with the line that made it.
  size_t line = 0;
  struct Object {
    size_t line;
    Act::ISerializable* object;
    Act::IPropertyBinder* binder;
  };
  // Layouts and resources, checked with ReadsBack only after every line has been applied. A
  // failure is then reported at the line that created the object.
  std::vector<Object> objects;

  // The script line's own words; the rest are the script's properties.
  bool Script(Act::Script& script, std::vector<Token>& tokens, const std::vector<std::string>& lines, size_t& next,
              std::string& error) {
    // The script's source comes from file=, from a <<TAG block, or from hex=, and the word compile
    // turns the text into bytecode. Both file= and a block set the text, and the block is read
    // after the loop, so it wins. A second file= replaces the first.
    bool compile = false, haveText = false, haveHex = false;
    std::string text, tag;
    std::vector<char> hex;
    std::vector<Token> props;
    for (size_t i = 1; i < tokens.size(); ++i) {
      Token& t = tokens[i];
      if (!t.hasValue && t.name == "compile") {
        compile = true;
      } else if (!t.hasValue && t.name.rfind("<<", 0) == 0 && t.name.size() > 2) {
        // "<<" alone is not taken as a tag; it falls through to props and ApplyProperties reports
        // it as an unexpected word.
        tag = t.name.substr(2);
      } else if (t.hasValue && t.name == "file") {
        // Only a plain file of a script's size: a device or a pipe could give bytes without end.
        const std::string path = baseDir.empty() ? t.value : baseDir + "/" + t.value;
        std::error_code ec;
        // For a missing path ec is set and plain is false, so the read below reports that the file
        // cannot be read.
        const bool plain = std::filesystem::is_regular_file(path, ec);
        // If file_size fails, ec stays set and the size check is skipped; the error at the next
        // check reports it instead.
        const std::uintmax_t bytes = plain ? std::filesystem::file_size(path, ec) : 0;
        if (plain && !ec && bytes > kMaxScriptFileBytes) {
          error = "script file '" + t.value + "' is larger than " + std::to_string(kMaxScriptFileBytes >> 20) + " MiB";
          return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!plain || ec || !in) {
          error = "cannot read script file '" + t.value + "'";
          return false;
        }
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        haveText = true;
      } else if (t.hasValue && t.name == "hex") {
        if (!Unhex(t.value, hex) || hex.empty()) {
          error = "bad hex bytes";
          return false;
        }
        haveHex = true;
      } else {
        props.push_back(t);
      }
    }
    // Block lines are taken from next onward, so the caller's loop resumes after the closing tag.
    // Each line must equal the tag exactly (BuildAct has already removed any trailing carriage
    // return). Lines are joined with '\n' and no newline is added at the end: the lines "a", "b",
    // "END" give "a\nb".
    if (!tag.empty()) {
      std::string body;
      bool closed = false;
      bool firstLine = true;
      while (next < lines.size()) {
        std::string l = lines[next++];
        if (l == tag) {
          closed = true;
          break;
        }
        if (!firstLine) body += '\n';
        body += l;
        firstLine = false;
      }
      if (!closed) {
        error = "script text has no closing " + tag;
        return false;
      }
      text = body;
      haveText = true;
    }
    // compile with no text or block compiles an empty text. A script line with none of these words
    // leaves the source untouched.
    if (haveHex && (haveText || compile)) {
      error = "hex= takes no other text";
      return false;
    }
    if (compile) {
      std::vector<uint8_t> bytecode;
      if (!CompileScriptText(text, "act", bytecode, error)) return false;
      script.SetSource(reinterpret_cast<const char*>(bytecode.data()), static_cast<int>(bytecode.size()));
    } else if (haveText) {
      script.SetSource(text.data(), static_cast<int>(text.size()));
    } else if (haveHex) {
      // The hex bytes replace the source exactly as given.
      script.SetSource("", 0);
      script.source = hex;
    }
    // A blank first token lets ApplyProperties start at index 1, as it does for other lines.
    std::vector<Token> all{Token{}};
    all.insert(all.end(), props.begin(), props.end());
    return ApplyProperties(Act::Script::StaticBinder(), &script, all, 1, error);
  }

  // One chip record of the last key frame's chip map.
  bool ChipRecord(const std::vector<Token>& tokens, std::string& error) {
    // The last key frame's layout must be a Map2DLayout.
    auto* map = key && key->layout ? dynamic_cast<Act::Map2DLayout*>(key->layout.get()) : nullptr;
    if (!map) {
      error = "chip outside a Map2DLayout";
      return false;
    }
    Act::Map2DLayout::_ r;
    for (size_t i = 1; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      // A bare word has no value and fails as a bad chip field. Fields not given keep the record's
      // defaults.
      bool ok = t.hasValue;
      if (!ok) {
      } else if (t.name == "chipID") {
        ok = Act::TextToValue(t.value, r.chipID);
      } else if (t.name == "left") {
        ok = Act::TextToValue(t.value, r.left);
      } else if (t.name == "top") {
        ok = Act::TextToValue(t.value, r.top);
      } else if (t.name == "scaleX") {
        ok = Act::TextToValue(t.value, r.scaleX);
      } else if (t.name == "scaleY") {
        ok = Act::TextToValue(t.value, r.scaleY);
      } else if (t.name == "rotation") {
        ok = Act::TextToValue(t.value, r.rotation);
      } else if (t.name == "boundLeft") {
        ok = Act::TextToValue(t.value, r.boundLeft);
      } else if (t.name == "boundTop") {
        ok = Act::TextToValue(t.value, r.boundTop);
      } else if (t.name == "boundWidth") {
        ok = Act::TextToValue(t.value, r.boundWidth);
      } else if (t.name == "boundHeight") {
        ok = Act::TextToValue(t.value, r.boundHeight);
      } else {
        ok = false;
      }
      if (!ok) {
        error = "bad chip field '" + t.name + "'";
        return false;
      }
    }
    // The id is the record's position, never read from the text: chip lines give 0, 1, 2 in order.
    // This is why DumpAct does not write it.
    r.layoutID = static_cast<int32_t>(map->records.size());
    map->records.push_back(r);
    return true;
  }

  // Dispatches on the line's first word. Only layer, key, timeline, layout and resource take a
  // class word; for the other kinds every token after the first must be name=value.
  bool Line(std::vector<Token>& tokens, const std::vector<std::string>& lines, size_t& next, std::string& error) {
    const std::string kind = tokens[0].name;
    if (tokens[0].hasValue) {
      error = "a line begins with its kind";
      return false;
    }
    // The optional class word after the kind.
    auto classWord = [&](const char* fallback) -> std::string {
      // The class word is the second token when it has no '='; otherwise the fallback is used, and
      // a null fallback gives an empty name.
      if (tokens.size() > 1 && !tokens[1].hasValue) return tokens[1].name;
      return fallback ? fallback : "";
    };
    auto firstProp = [&]() -> size_t { return tokens.size() > 1 && !tokens[1].hasValue ? 2 : 1; };

    if (kind == "act") return ApplyProperties(Act::ActData::StaticBinder(), doc, tokens, 1, error);
    if (kind == "global") return Script(doc->globalScript, tokens, lines, next, error);
    if (kind == "script") {
      if (!layer) {
        error = "script before any layer";
        return false;
      }
      return Script(layer->script, tokens, lines, next, error);
    }
    if (kind == "layer") {
      Act::ISerializable* object = Act::CreateObjectByName(classWord("Layer"));
      auto* made = dynamic_cast<Act::Layer*>(object);
      if (!made) {
        ReleaseObject(object);
        error = "'" + classWord("Layer") + "' is not a layer class";
        return false;
      }
      // The document's layer list and layer share the object through the shared pointer that
      // SelfRef returns.
      layer = made->SelfRef();
      doc->layers.push_back(layer);
      key = nullptr;
      return ApplyProperties(Act::Layer::StaticBinder(), made, tokens, firstProp(), error);
    }
    if (kind == "key" || kind == "timeline") {
      if (!layer) {
        error = kind + " before any layer";
        return false;
      }
      const bool isKey = kind == "key";
      const std::string cls = classWord(isKey ? "KeyFrame" : "TimeLine");
      Act::ISerializable* object = Act::CreateObjectByName(cls);
      if (isKey) {
        auto* made = dynamic_cast<Act::KeyFrame*>(object);
        if (!made) {
          ReleaseObject(object);
          error = "'" + cls + "' is not a key-frame class";
          return false;
        }
        // The layer's key-frame list takes the key frame from here on.
        layer->keyFrames.emplace_back(made);
        key = made;
        return ApplyProperties(Act::KeyFrame::StaticBinder(), made, tokens, firstProp(), error);
      }
      auto* made = dynamic_cast<Act::TimeLine*>(object);
      if (!made) {
        ReleaseObject(object);
        error = "'" + cls + "' is not a time-line class";
        return false;
      }
      layer->timeLines.emplace_back(made);
      std::vector<Token> rest;
      for (size_t i = firstProp(); i < tokens.size(); ++i) {
        // pairs= is parsed here, not through the binder: a comma list of a:b, each pair appended
        // in order. "pairs=0:5,10:7" gives (0,5) then (10,7), and an empty value adds none.
        if (tokens[i].hasValue && tokens[i].name == "pairs") {
          std::stringstream list(tokens[i].value);
          std::string pair;
          while (std::getline(list, pair, ',')) {
            const size_t colon = pair.find(':');
            uint32_t a = 0, b = 0;
            if (colon == std::string::npos || !Act::TextToValue(pair.substr(0, colon), a) ||
                !Act::TextToValue(pair.substr(colon + 1), b)) {
              error = "bad pair '" + pair + "'";
              return false;
            }
            made->keys.emplace_back(a, b);
          }
        } else {
          rest.push_back(tokens[i]);
        }
      }
      // Same blank first token as in Script, so that the leftover tokens start at index 1.
      rest.insert(rest.begin(), Token{});
      return ApplyProperties(Act::TimeLine::StaticBinder(), made, rest, 1, error);
    }
    if (kind == "layout") {
      if (!key) {
        error = "layout before any key frame";
        return false;
      }
      // A key frame stores one layout. Replacing it would also free an object the read-back
      // check still lists.
      if (key->layout) {
        error = "a key frame has one layout";
        return false;
      }
      // A layout has no default class, so a line without a class word asks for an empty name and
      // is refused unless that yields a layout.
      const std::string cls = classWord("");
      Act::ISerializable* object = Act::CreateObjectByName(cls);
      auto* made = dynamic_cast<Act::LayerLayout*>(object);
      if (!made) {
        ReleaseObject(object);
        error = "'" + cls + "' is not a layout class";
        return false;
      }
      // The key frame owns the layout through a shared pointer whose deleter calls Release.
      key->layout = std::shared_ptr<Act::LayerLayout>(made, [](Act::LayerLayout* l) { l->Release(); });
      // Recorded before the binder check, but a null binder stops the build before any read-back.
      objects.push_back({line, made, made->GetBinder()});
      // key is only set after a layer line, so layer is not null here.
      made->SetLayer(layer);
      Act::IPropertyBinder* binder = made->GetBinder();
      if (!binder) {
        error = "'" + cls + "' has no binder";
        return false;
      }
      return ApplyProperties(*binder, made, tokens, firstProp(), error);
    }
    if (kind == "chip") return ChipRecord(tokens, error);
    if (kind == "resource") {
      const std::string cls = classWord("");
      Act::ISerializable* object = Act::CreateObjectByName(cls);
      auto* made = dynamic_cast<Act::Resource*>(object);
      if (!made) {
        ReleaseObject(object);
        error = "'" + cls + "' is not a resource class";
        return false;
      }
      // The resource joins the document's list and becomes the current resource for mesh and
      // descriptor lines.
      doc->resources.push_back(made->SelfRef());
      objects.push_back({line, made, made->GetBinder()});
      resource = made;
      Act::IPropertyBinder* binder = made->GetBinder();
      return binder && ApplyProperties(*binder, made, tokens, firstProp(), error);
    }
    if (kind == "mesh") {
      // The current resource must be an IFSMeshResource.
      auto* mesh = dynamic_cast<Act::IFSMeshResource*>(resource);
      if (!mesh) {
        error = "mesh after no IFSMeshResource";
        return false;
      }
      return MeshLine(mesh->meshInfo, tokens, error);
    }
    if (kind == "descriptor") {
      Act::ResourceInfo* info = DescriptorOf(resource);
      if (!info) {
        error = "descriptor without a resource that has one";
        return false;
      }
      return ApplyProperties(*info->GetBinder(), info, tokens, 1, error);
    }
    error = "unknown kind '" + kind + "'";
    return false;
  }

  // positions=x,y,z;x,y,z... and indices=i,j,... besides the descriptor's own properties.
  static bool MeshLine(Act::IFSResourceInfo& info, const std::vector<Token>& tokens, std::string& error) {
    std::vector<Token> props{Token{}};
    for (size_t i = 1; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.hasValue && t.name == "positions") {
        if (!ParsePositions(t.value, info.positions)) {
          error = "bad positions '" + t.value + "'";
          return false;
        }
      } else if (t.hasValue && t.name == "indices") {
        // An empty indices= value leaves the list empty.
        info.indices.clear();
        std::stringstream list(t.value);
        std::string item;
        while (std::getline(list, item, ',')) {
          uint32_t index = 0;
          if (!Act::TextToValue(item, index)) {
            error = "bad index '" + item + "'";
            return false;
          }
          info.indices.push_back(index);
        }
      } else {
        props.push_back(t);
      }
    }
    return ApplyProperties(Act::IFSResourceInfo::StaticBinder(), &info, props, 1, error);
  }

  // ';' separates vertices and ',' separates coordinates, three per vertex: "0,1,2;3,4,5" gives
  // two vertices. An empty text gives none.
  static bool ParsePositions(const std::string& text, std::vector<std::array<float, 3>>& out) {
    out.clear();
    std::stringstream list(text);
    std::string vertex;
    while (std::getline(list, vertex, ';')) {
      std::array<float, 3> p{};
      std::stringstream coords(vertex);
      std::string c;
      int n = 0;
      while (std::getline(coords, c, ',')) {
        // A fourth coordinate is refused before it could be written past p[2].
        if (n >= 3) return false;
        char* end = nullptr;
        p[n++] = std::strtof(c.c_str(), &end);
        // strtof of an empty item leaves end at the terminating zero, so the emptiness test is
        // needed. A partly numeric item such as "1x" leaves end on the 'x'.
        if (c.empty() || *end != '\0') return false;
      }
      if (n != 3) return false;
      out.push_back(p);
    }
    return true;
  }
};

// Some registered kinds exist only while the program runs and are never stored: a tile map is
// read from its TMX file (its record is nothing, and reading one parses the whole act as TMX),
// and its layout neither saves nor loads. An act holding one would not load, so its record is
// read back here first.
bool ReadsBack(Act::ISerializable& object, Act::IPropertyBinder* binder, std::string& error) {
  // Writes the type key and the object's record into memory, then reads them back as a new object
  // at the act version. A failure at either step names the class.
  const std::string name = binder ? binder->GetName() : "an object";
  Act::MemoryFileIO out;
  if (!binder || !Act::WriteTypeKey(&out, *binder) || !object.Save(&out)) {
    error = name + " cannot be stored in an act: it does not save";
    return false;
  }
  Act::MemoryFileIO in(out.Bytes());
  // The object read back is only a check and is released at once.
  Act::ISerializable* back = Act::ReadObject(&in, Act::kActVersion);
  if (!back) {
    error = name + " cannot be stored in an act: it does not load back from what it saves";
    return false;
  }
  back->Release();
  return true;
}

// The mesh line of a mesh resource: its descriptor's properties and both arrays, floats written
// so that they read back exactly.
void DumpMesh(Act::IFSResourceInfo& info, std::string& out);

// Writes " name=value" for each property whose text the binder gives, quoted by Quote. Properties
// whose text cannot be read are skipped.
void DumpProperties(Act::IPropertyBinder& binder, Act::ISerializable* object, std::string& out) {
  for (const std::string& name : binder.PropertyNames()) {
    std::string value;
    if (binder.GetPropertyText(object, name, value)) out += " " + name + "=" + Quote(value);
  }
}

void DumpScript(const char* kind, Act::Script& script, std::string& out) {
  out += kind;
  DumpProperties(Act::Script::StaticBinder(), &script, out);
  const std::vector<char>& s = script.source;
  // Text with its one terminating zero reads back from a text block; anything else as bytes,
  // and so is text with a carriage return, which a text block drops at the end of each line.
  const bool text = !s.empty() && s.back() == '\0' && std::memchr(s.data(), 0, s.size() - 1) == nullptr &&
                    std::memchr(s.data(), '\r', s.size()) == nullptr &&
                    !Act::SqratEx::IsCompiledScript(s.data(), s.size());
  if (!text) {
    out += " hex=" + Hex(s) + "\n";
    return;
  }
  const std::string body(s.data(), s.size() - 1);
  std::string tag = "END";
  // The body is wrapped in newlines so that only a whole line equal to the tag counts, including
  // the first or last line. A body with an "END" line uses END1, and if that is present too, END2.
  for (int n = 1; ("\n" + body + "\n").find("\n" + tag + "\n") != std::string::npos; ++n)
    tag = "END" + std::to_string(n);
  // Written in the form Script reads: the body without its terminating zero, between a <<TAG word
  // and a line holding the tag.
  out += " <<" + tag + "\n" + body + "\n" + tag + "\n";
}

// Written in the form MeshLine and ParsePositions read. Each float is printed with 9 significant
// digits, enough for any float to read back exactly. An empty list is left out, so rebuilding
// keeps it empty.
void DumpMesh(Act::IFSResourceInfo& info, std::string& out) {
  out += "mesh";
  DumpProperties(Act::IFSResourceInfo::StaticBinder(), &info, out);
  if (!info.positions.empty()) {
    out += " positions=";
    for (size_t i = 0; i < info.positions.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(info.positions[i][k]));
        out += k ? "," : (i ? ";" : "");
        out += buf;
      }
    }
  }
  if (!info.indices.empty()) {
    out += " indices=";
    for (size_t i = 0; i < info.indices.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(info.indices[i]);
    }
  }
  out += "\n";
}

}  // namespace

void RegisterActClasses() { app::RegisterActClasses(); }

// A fresh VM with an initial stack size of 1024 is opened and closed for each call.
bool CompileScriptText(const std::string& text, const std::string& name, std::vector<uint8_t>& out,
                       std::string& error) {
  HSQUIRRELVM vm = sq_open(1024);
  if (!vm) {
    error = "no script VM";
    return false;
  }
  // The handler has no captures, since the VM takes a plain function, so it passes its message
  // through this thread-local string, which is cleared for each call.
  static thread_local std::string compileError;
  compileError.clear();
  sq_setcompilererrorhandler(
      vm, [](HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
        compileError = std::string(source ? source : "") + ":" + std::to_string(line) + ": " + (desc ? desc : "");
      });
  // SQTrue asks the VM to raise errors, which is how the handler above receives the message. The
  // name given becomes the source name in that message.
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, text.data(), static_cast<SQInteger>(text.size()), name.c_str(), SQTrue));
  if (ok) {
    out.clear();
    // The writer appends each chunk to out and returns n to report every byte as written. After a
    // failure out may hold part of the bytecode.
    ok = SQ_SUCCEEDED(sq_writeclosure(
        vm,
        [](SQUserPointer up, SQUserPointer data, SQInteger n) -> SQInteger {
          auto* bytes = static_cast<std::vector<uint8_t>*>(up);
          bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
          return n;
        },
        &out));
    if (!ok) error = "the script cannot be written as bytecode";
  } else {
    error = compileError.empty() ? "compile error" : compileError;
  }
  sq_close(vm);
  return ok;
}

bool BuildAct(const std::string& text, const std::string& baseDir, std::vector<uint8_t>& out, std::string& error) {
  std::vector<std::string> lines;
  {
    std::stringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
      // Removing the carriage return lets text with CRLF line ends tokenise and match block tags
      // the same way.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
  }
  // The deleter releases the document on every return path, including the early errors.
  std::unique_ptr<Act::ActData, void (*)(Act::ActData*)> doc(new Act::ActData, [](Act::ActData* d) { d->Release(); });
  Builder builder;
  builder.baseDir = baseDir;
  builder.doc = doc.get();
  for (size_t next = 0; next < lines.size();) {
    const size_t number = next + 1;
    const std::string& line = lines[next++];
    size_t start = line.find_first_not_of(" \t\r");
    // Blank lines and lines whose first non-blank character is '#' are skipped. Lines of a script
    // block never reach this test, because Script consumes them by advancing next.
    if (start == std::string::npos || line[start] == '#') continue;
    std::vector<Token> tokens;
    std::string why;
    builder.line = number;
    if (!Tokenise(line, tokens, why) || tokens.empty() || !builder.Line(tokens, lines, next, why)) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // Runs after every line, so layouts already have their properties and chip records when they are
  // saved and read back.
  for (const Builder::Object& m : builder.objects) {
    std::string why;
    if (!ReadsBack(*m.object, m.binder, why)) {
      error = "line " + std::to_string(m.line) + ": " + why;
      return false;
    }
  }
  Act::MemoryFileIO stream;
  // Magic, version, and a third word written as 0; DumpAct passes that third word to Seek before
  // loading.
  const uint32_t head[3] = {Act::kActMagic, Act::kActVersion, 0};
  if (!stream.Write(head, sizeof head) || !doc->Save(&stream)) {
    error = "the act cannot be saved";
    return false;
  }
  out = stream.Bytes();
  return true;
}

bool DumpAct(const std::vector<uint8_t>& file, std::string& text, std::string& error) {
  Act::MemoryFileIO stream(file);
  uint32_t head[3] = {};
  // Magic and version must both match exactly.
  if (!stream.Read(head, sizeof head) || head[0] != Act::kActMagic || head[1] != Act::kActVersion) {
    error = "not an ACT1 file of version 1";
    return false;
  }
  stream.Seek(head[2], 1);
  // Every registered binder's read plan is cleared before the document loads.
  for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
  std::unique_ptr<Act::ActData, void (*)(Act::ActData*)> doc(new Act::ActData, [](Act::ActData* d) { d->Release(); });
  doc->keepDebugLayers = true;
  if (!doc->Load(&stream, 1)) {
    error = "the act does not load: " + doc->LastError();
    return false;
  }
  // Output follows the order BuildAct needs: act, global, then for each layer its key frames with
  // their layouts and chips, its time lines and its script, and then the resources with their mesh
  // and descriptor lines. The layer and key lines carry no class word, so BuildAct rebuilds them
  // with Layer and KeyFrame.
  std::string out = "act";
  DumpProperties(Act::ActData::StaticBinder(), doc.get(), out);
  out += "\n";
  DumpScript("global", doc->globalScript, out);
  for (const std::shared_ptr<Act::Layer>& layer : doc->layers) {
    out += "layer";
    DumpProperties(Act::Layer::StaticBinder(), layer.get(), out);
    out += "\n";
    for (const Act::KeyFramePtr& key : layer->keyFrames) {
      out += "key";
      DumpProperties(Act::KeyFrame::StaticBinder(), key.get(), out);
      out += "\n";
      // A layout without a binder is left out, together with its chips.
      if (key->layout && key->layout->GetBinder()) {
        Act::IPropertyBinder& binder = *key->layout->GetBinder();
        out += "layout " + binder.GetName();
        DumpProperties(binder, key->layout.get(), out);
        out += "\n";
        if (auto* map = dynamic_cast<Act::Map2DLayout*>(key->layout.get()))
          for (const Act::Map2DLayout::_& r : map->records) {
            // Floats go through ValueToText and integers through the stream; the layout id is not
            // written, since ChipRecord numbers records by their order.
            auto f = [](float v) {
              std::string t;
              Act::ValueToText(v, t);
              return t;
            };
            std::ostringstream line;
            line << "chip chipID=" << r.chipID << " left=" << r.left << " top=" << r.top << " scaleX=" << f(r.scaleX)
                 << " scaleY=" << f(r.scaleY) << " rotation=" << f(r.rotation) << " boundLeft=" << r.boundLeft
                 << " boundTop=" << r.boundTop << " boundWidth=" << r.boundWidth << " boundHeight=" << r.boundHeight
                 << "\n";
            out += line.str();
          }
      }
    }
    for (const Act::TimeLinePtr& line : layer->timeLines) {
      out += "timeline";
      DumpProperties(Act::TimeLine::StaticBinder(), line.get(), out);
      if (!line->keys.empty()) {
        out += " pairs=";
        for (size_t i = 0; i < line->keys.size(); ++i) {
          if (i) out += ',';
          // Pairs are written as a:b joined by commas, the form the timeline line parses.
          out += std::to_string(line->keys[i].first);
          out += ':';
          out += std::to_string(line->keys[i].second);
        }
      }
      out += "\n";
    }
    // Written after the layer's time lines; a script line applies to the layer written last.
    DumpScript("script", layer->script, out);
  }
  for (const std::shared_ptr<Act::Resource>& resource : doc->resources) {
    Act::IPropertyBinder& binder = *resource->GetBinder();
    out += "resource " + binder.GetName();
    DumpProperties(binder, resource.get(), out);
    out += "\n";
    if (auto* mesh = dynamic_cast<Act::IFSMeshResource*>(resource.get())) DumpMesh(mesh->meshInfo, out);
    if (Act::ResourceInfo* info = DescriptorOf(resource.get())) {
      out += "descriptor";
      DumpProperties(*info->GetBinder(), info, out);
      out += "\n";
    }
  }
  text = out;
  return true;
}

}  // namespace qvact
