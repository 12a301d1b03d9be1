/*
 * Translates Direct3D pixel-shader assembly text into a GLSL fragment body, then pairs it with a
 * fixed vertex stage to build a device program. Translator::Run splits the text into lines, strips
 * comments and co-issue markers, and passes each line to Statement. Statement accepts only a
 * version line until major_ is set. After that, each instruction is parsed through Dest, Source
 * and Register into GLSL expressions. Write appends them to body_ while the sets record the temps,
 * constants, def values and samplers used. Emit declares only what was recorded ahead of body_,
 * and MakePixelShaderProgram adds the vertex source, uniforms and the samplers found in the
 * fragment.
 */
#include "platform/actgraphics/PixelShaderAsm.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace Act {

namespace {

// Counted over every non-empty line after comments are cut, so the version line and dcl lines
// count toward the limit too.
constexpr int kMaxInstructions = 512;
// Exclusive upper bounds for register indices passed to Number; ps_1_x versions use smaller limits
// for r and t registers in Register and Texture.
constexpr int kTemps = 32, kConsts = 32, kTexcoords = 8, kSamplers = 8;

// Goes through unsigned char so bytes above 0x7F never reach std::tolower as negative values.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Splits on every comma and keeps empty pieces: "r0, , r1" gives three operands with an empty
// middle one, and an empty string gives one empty operand, which Statement clears.
std::vector<std::string> SplitOperands(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ',') {
      out.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  return out;
}

// Accepts both xyzw and rgba letters; the -1 for other characters is rejected by Dest's ordering
// check and by Source's swizzle check.
int ComponentOf(char c) {
  switch (c) {
    case 'x':
    case 'r':
      return 0;
    case 'y':
    case 'g':
      return 1;
    case 'z':
    case 'b':
      return 2;
    case 'w':
    case 'a':
      return 3;
    default:
      return -1;
  }
}

// State accumulates across Statement calls and is never reset, so each instance translates one
// text.
class Translator {
 public:
  // On the first bad line it returns false with the 1-based line number in error (when error is
  // non-null); fragment is written only on success.
  bool Run(std::string_view text, std::string* fragment, std::string* error) {
    std::vector<std::string> lines;
    {
      std::string line;
      for (char c : text) {
        if (c == '\n' || c == '\r') {
          lines.push_back(std::move(line));
          line.clear();
        } else {
          line += c;
        }
      }
      // Keeps the text after the last break even when there is no trailing newline.
      lines.push_back(std::move(line));
    }
    int count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      // Comments are cut before trimming, so a line holding only a comment becomes empty and is
      // skipped without counting as an instruction.
      if (auto p = line.find("//"); p != std::string::npos) line.resize(p);
      if (auto p = line.find(';'); p != std::string::npos) line.resize(p);
      line = Lower(Trim(line));
      if (!line.empty() && line[0] == '+') line = Trim(line.substr(1));  // co-issue
      if (line.empty()) continue;
      if (++count > kMaxInstructions) return Fail(error, "too many instructions");
      if (!Statement(line)) return Fail(error, "line " + std::to_string(i + 1) + ": " + error_);
    }
    // Reached with major_ still 0 only when no line had any content, because a first content line
    // that is not a version fails in Statement.
    if (major_ == 0) return Fail(error, "no version");
    *fragment = Emit();
    return true;
  }

 private:
  // Fail reports to the caller's pointer, whereas Error only stores the message in error_ so that
  // Run can prefix it with the line number.
  bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
  }
  bool Error(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The line arrives lowercased and trimmed; the opcode is everything before the first space or
  // tab, and rest is the operand list.
  bool Statement(const std::string& line) {
    size_t space = line.find_first_of(" \t");
    std::string op = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : Trim(line.substr(space));
    // Dots become underscores before the comparison, so "ps.1.4" and "ps_1_4" both match.
    if (major_ == 0) {
      for (char& c : op)
        if (c == '.') c = '_';
      if (op == "ps_1_1" || op == "ps_1_2" || op == "ps_1_3" || op == "ps_1_4" || op == "ps_2_0") {
        // Digits are read at fixed offsets: ps_1_4 gives major 1 and minor 4.
        major_ = op[3] - '0';
        minor_ = op[5] - '0';
        return rest.empty() || Error("text after the version");
      }
      return Error("expected a pixel shader version, found '" + op + "'");
    }
    // Instruction modifiers follow the opcode: _sat, _x2, _x4, _x8, _d2, _d4, _d8, _pp.
    std::string name = op, scale, modifiers;
    bool saturate = false;
    // Any opcode beginning with dcl is accepted and ignored before modifier parsing, so its
    // suffixes are never checked.
    if (op.rfind("dcl", 0) == 0) return true;  // declarations change nothing here
    if (op == "phase" || op == "nop") return rest.empty() || Error("operands on " + op);
    // Walks each '_' suffix. name keeps only the part before the first underscore, and a later
    // scale replaces an earlier one, so mul_x2_d2 scales by 0.5. The _pp suffix is accepted and
    // ignored.
    for (size_t p = op.find('_'); p != std::string::npos;) {
      size_t next = op.find('_', p + 1);
      std::string m = op.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
      if (name.size() == op.size()) name = op.substr(0, p);
      if (m == "sat")
        saturate = true;
      else if (m == "x2")
        scale = " * 2.0";
      else if (m == "x4")
        scale = " * 4.0";
      else if (m == "x8")
        scale = " * 8.0";
      else if (m == "d2")
        scale = " * 0.5";
      else if (m == "d4")
        scale = " * 0.25";
      else if (m == "d8")
        scale = " * 0.125";
      else if (m != "pp")
        return Error("unknown modifier _" + m);
      p = next;
    }
    std::vector<std::string> ops = SplitOperands(rest);
    // An empty operand text would otherwise count as one empty operand.
    if (rest.empty()) ops.clear();
    // def and the texture opcodes are dispatched before the arithmetic table. Texture results
    // honour _sat, but scale modifiers are dropped for them and for def.
    if (name == "def") return Def(ops);
    if (name == "tex" || name == "texld" || name == "texcrd") return Texture(name, ops, saturate);

    struct Arith {
      const char* name;
      int sources;
      const char* expr;  // a, b, c: the sources
    };
    // lrp computes a*b + (1-a)*c through mix. cmp and cnd turn a per-component comparison into a
    // 0/1 mix weight, choosing b where a >= 0 or a > 0.5 respectively. Scalar results are widened
    // with vec4() so that any write mask can apply.
    static const Arith kArith[] = {
        {"mov", 1, "a"},
        {"add", 2, "a + b"},
        {"sub", 2, "a - b"},
        {"mul", 2, "a * b"},
        {"mad", 3, "a * b + c"},
        {"lrp", 3, "mix(c, b, a)"},
        {"dp3", 2, "vec4(dot(a.xyz, b.xyz))"},
        {"dp4", 2, "vec4(dot(a, b))"},
        {"cmp", 3, "mix(c, b, vec4(greaterThanEqual(a, vec4(0.0))))"},
        {"cnd", 3, "mix(c, b, vec4(greaterThan(a, vec4(0.5))))"},
        {"min", 2, "min(a, b)"},
        {"max", 2, "max(a, b)"},
        {"abs", 1, "abs(a)"},
        {"frc", 1, "fract(a)"},
        {"rcp", 1, "vec4(1.0 / a.w)"},
        {"rsq", 1, "vec4(inversesqrt(abs(a.w)))"},
        {"exp", 1, "vec4(exp2(a.w))"},
        {"log", 1, "vec4(log2(abs(a.w)))"},
    };
    for (const auto& a : kArith) {
      if (name != a.name) continue;
      // The count includes the destination, so mad needs four operands, as in mad r0, r1, r2, c0.
      if (int(ops.size()) != a.sources + 1)
        return Error(name + " takes " + std::to_string(a.sources + 1) + " operands");
      std::string dest, mask;
      if (!Dest(ops[0], &dest, &mask)) return false;
      std::array<std::string, 3> src;
      for (int i = 0; i < a.sources; ++i)
        if (!Source(ops[i + 1], &src[i])) return false;
      // Unused src entries stay empty; a one-source template only names a.
      Write(dest, mask, Substitute(a.expr, src), scale, saturate);
      return true;
    }
    return Error("unknown instruction '" + name + "'");
  }

  // Replaces the lone letters a, b, c of an expression ("abs", "mix" are no operands).
  static std::string Substitute(const std::string& expr, const std::array<std::string, 3>& src) {
    // With sources r1, r2, c0, the template "a * b + c" becomes "(r1) * (r2) + (c0)".
    std::string out;
    for (size_t i = 0; i < expr.size(); ++i) {
      const char c = expr[i];
      const bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(expr[i - 1]))) &&
                         (i + 1 == expr.size() || !std::isalnum(static_cast<unsigned char>(expr[i + 1])));
      if (alone && c >= 'a' && c <= 'c')
        out += "(" + src[c - 'a'] + ")";
      else
        out += c;
    }
    return out;
  }

  // Each instruction first computes the full vec4 into tmp, then copies only the masked
  // components. This way, an instruction that reads its own destination, such as add r0.x, r0.y,
  // r1, still sees the old value.
  void Write(const std::string& dest, const std::string& mask, const std::string& expr, const std::string& scale,
             bool saturate) {
    std::string value = "(" + expr + ")" + scale;
    // The clamp wraps the scaled value, so add_x2_sat limits the doubled sum to 0..1.
    if (saturate) value = "clamp(" + value + ", 0.0, 1.0)";
    body_ << "    tmp = " << value << ";\n";
    body_ << "    " << dest << "." << mask << " = tmp." << mask << ";\n";
  }

  // Requires the whole string to be decimal digits in [0, limit). from_chars stops at "1a" and
  // fails the end check, an empty string yields an error code, and a leading minus parses but is
  // refused by v < 0.
  bool Number(std::string_view s, int* out, int limit) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v >= limit) return false;
    *out = v;
    return true;
  }

  // A register name as GLSL; `write` for destinations.
  bool Register(const std::string& reg, std::string* out, bool write) {
    // r and c keep their names, v0 becomes vColor, and the meaning of t depends on the version;
    // kinds that cannot be written are refused when write is set.
    if (reg.empty()) return Error("missing register");
    // Only ps_2_0 has an output register; earlier versions take their colour from r0 in Emit.
    if (reg == "oc0") {
      if (major_ < 2) return Error("oC0 needs ps_2_0");
      *out = "oC0";
      return true;
    }
    const char kind = reg[0];
    int index = 0;
    const std::string_view digits = std::string_view(reg).substr(1);
    switch (kind) {
      case 'r':
        // ps_1_x accepts r0 to r5, and ps_2_0 accepts indices below kTemps.
        if (!Number(digits, &index, major_ < 2 ? 6 : kTemps)) return Error("bad register " + reg);
        *out = "r" + std::to_string(index);
        return true;
      case 'c':
        if (write) return Error("constants cannot be written");
        if (!Number(digits, &index, kConsts)) return Error("bad register " + reg);
        *out = "c" + std::to_string(index);
        return true;
      case 'v':
        if (write) return Error("inputs cannot be written");
        if (!Number(digits, &index, 2)) return Error("bad register " + reg);
        *out = index == 0 ? "vColor" : "vec4(0.0)";
        return true;
      case 't':
        // In ps_1_1 to 1_3 there are four, holding texture results.
        if (!Number(digits, &index, major_ == 1 && minor_ < 4 ? 4 : kTexcoords)) return Error("bad register " + reg);
        // In ps_1_1 to 1_3 the t registers hold texture results; later they are coordinates.
        if (major_ == 1 && minor_ < 4) {
          *out = "t" + std::to_string(index);
          return true;
        }
        // From ps_1_4 on, t registers are read-only coordinate sets.
        if (write) return Error("texture coordinates cannot be written");
        *out = Coord(index);
        return true;
      default:
        return Error("unknown register " + reg);
    }
  }

  // Only coordinate sets 0 and 1 reach the fragment stage, matching the vTex0 and vTex1 outputs of
  // kVertex; higher sets read as zero.
  static std::string Coord(int index) { return index == 0 ? "vTex0" : index == 1 ? "vTex1" : "vec4(0.0)"; }

  // The mask must list components in strictly increasing order: .xz and .rgb (which becomes "xyz")
  // pass, while .zx, .xx and unknown letters fail.
  bool Dest(const std::string& text, std::string* dest, std::string* mask) {
    std::string reg = text;
    *mask = "xyzw";
    if (auto dot = text.find('.'); dot != std::string::npos) {
      reg = text.substr(0, dot);
      std::string m;
      int last = -1;
      for (char c : text.substr(dot + 1)) {
        const int comp = ComponentOf(c);
        if (comp <= last) return Error("bad write mask in " + text);
        last = comp;
        m += "xyzw"[comp];
      }
      if (m.empty()) return Error("empty write mask in " + text);
      *mask = m;
    }
    if (!Register(reg, dest, true)) return false;
    // Refuses destinations that Register turned into a vertex input or a vec4(0.0) expression,
    // since GLSL could not assign to them.
    if (*dest == "vColor" || dest->find('(') != std::string::npos) return Error("cannot write " + reg);
    // Recorded so that Emit declares each written temp, initialised to zero.
    if (dest->at(0) == 'r') temps_.insert(*dest);
    return true;
  }

  // The modifier must precede the swizzle, as in r0_bx2.x. The result is built inside out:
  // swizzle, then modifier, then 1- complement, then negation, so -1-r0_bx2 becomes -(1 - (r0 -
  // 0.5) * 2).
  bool Source(const std::string& text, std::string* out) {
    std::string s = text;
    bool negate = false, complement = false;
    if (!s.empty() && s[0] == '-') {
      negate = true;
      s = Trim(s.substr(1));
    }
    if (s.rfind("1-", 0) == 0) {
      complement = true;
      s = Trim(s.substr(2));
    }
    std::string swizzle;
    if (auto dot = s.find('.'); dot != std::string::npos) {
      swizzle = s.substr(dot + 1);
      s = s.substr(0, dot);
    }
    std::string modifier;
    if (auto u = s.find('_'); u != std::string::npos) {
      modifier = s.substr(u + 1);
      s = s.substr(0, u);
    }
    std::string reg;
    if (!Register(s, &reg, false)) return false;
    // stoi cannot fail here because Register only returns c followed by validated digits; Emit
    // declares every constant recorded.
    if (reg[0] == 'c') consts_.insert(std::stoi(reg.substr(1)));
    if (reg[0] == 'r') temps_.insert(reg);
    std::string v = reg;
    if (!swizzle.empty()) {
      if (swizzle.size() > 4) return Error("bad swizzle in " + text);
      std::string sw;
      for (char c : swizzle) {
        const int comp = ComponentOf(c);
        if (comp < 0) return Error("bad swizzle in " + text);
        sw += "xyzw"[comp];
      }
      while (sw.size() < 4) sw += sw.back();
      v = "(" + v + ")." + sw;
    }
    if (modifier == "bias")
      v = "(" + v + " - vec4(0.5))";
    else if (modifier == "bx2")
      v = "((" + v + " - vec4(0.5)) * 2.0)";
    else if (modifier == "x2")
      v = "(" + v + " * 2.0)";
    else if (!modifier.empty())
      return Error("unknown source modifier _" + modifier);
    if (complement) v = "(vec4(1.0) - " + v + ")";
    if (negate) v = "(-" + v + ")";
    *out = v;
    return true;
  }

  // Takes def cN followed by four values. A later def of the same constant replaces the earlier
  // one, and Emit uses the values only if cN is also read as a source.
  bool Def(const std::vector<std::string>& ops) {
    if (ops.size() != 5 || ops[0].size() < 2 || ops[0][0] != 'c') return Error("def takes a constant and four values");
    int index = 0;
    if (!Number(std::string_view(ops[0]).substr(1), &index, kConsts)) return Error("bad register " + ops[0]);
    std::array<float, 4> v{};
    for (int i = 0; i < 4; ++i) {
      char* end = nullptr;
      v[i] = std::strtof(ops[i + 1].c_str(), &end);
      // strtof must consume the whole operand, and NaN or infinity is refused, so every stored
      // value prints as a finite literal.
      if (ops[i + 1].empty() || *end != '\0' || !std::isfinite(v[i])) return Error("bad value '" + ops[i + 1] + "'");
    }
    defs_[index] = v;
    defined_.insert(index);
    return true;
  }

  // Three syntaxes are accepted, chosen by version; each one that samples reads the .xy of a
  // coordinate and records its sampler so Emit declares it.
  bool Texture(const std::string& name, const std::vector<std::string>& ops, bool saturate) {
    int sampler = 0;
    std::string dest, mask = "xyzw", coord;
    if (major_ == 1 && minor_ < 4) {
      // tex tN: sample stage N at coordinate set N into tN.
      if (name != "tex" || ops.size() != 1 || ops[0].size() < 2 || ops[0][0] != 't' ||
          !Number(std::string_view(ops[0]).substr(1), &sampler, 4))
        return Error("ps_1_1 to 1_3 sample with tex tN");
      // The result overwrites tN itself, replacing the coordinate Emit first loads there.
      dest = "t" + std::to_string(sampler);
      coord = Coord(sampler);
    } else if (major_ == 1) {
      // texld rN, tM samples stage N; texcrd copies the coordinate.
      if ((name != "texld" && name != "texcrd") || ops.size() != 2) return Error("ps_1_4 uses texld/texcrd rN, tM");
      if (!Dest(ops[0], &dest, &mask)) return false;
      std::string c = ops[1];
      // Any swizzle on the coordinate register is dropped.
      if (auto dot = c.find('.'); dot != std::string::npos) c = c.substr(0, dot);
      int set = 0;
      if (c.size() < 2 || c[0] != 't' || !Number(std::string_view(c).substr(1), &set, kTexcoords))
        return Error("texture coordinates must be a t register");
      coord = Coord(set);
      if (name == "texcrd") {
        // texcrd copies the coordinate under the mask and saturate but samples nothing, so no
        // sampler is recorded.
        Write(dest, mask, coord, "", saturate);
        return true;
      }
      // The stage is the destination register's number, so texld r2, t0 samples stage 2; Dest has
      // already made dest an r register with digits.
      if (!Number(std::string_view(dest).substr(1), &sampler, kSamplers)) return Error("bad sampler");
    } else {
      if (name != "texld" || ops.size() != 3) return Error("ps_2_0 samples with texld rN, tM, sK");
      if (!Dest(ops[0], &dest, &mask)) return false;
      // In ps_2_0 the coordinate is a full source, so swizzles and source modifiers apply to it.
      if (!Source(ops[1], &coord)) return false;
      if (ops[2].size() < 2 || ops[2][0] != 's' || !Number(std::string_view(ops[2]).substr(1), &sampler, kSamplers))
        return Error("bad sampler " + ops[2]);
    }
    samplers_.insert(sampler);
    Write(dest, mask, "texture(qv_s" + std::to_string(sampler) + ", (" + coord + ").xy)", "", saturate);
    return true;
  }

  // All declarations come before body_, which refers to tmp and to every recorded constant and
  // temp. Temps come out in string order, for example r0, r1, r10, r2.
  std::string Emit() {
    std::ostringstream out;
    out << "in vec4 vColor;\nin vec4 vTex0;\nin vec4 vTex1;\n";
    // These declarations are what MakePixelShaderProgram later searches for to list samplers.
    for (int s : samplers_) out << "uniform sampler2D qv_s" << s << ";\n";
    out << "void main() {\n    vec4 tmp;\n";
    for (int i = 0; i < kConsts; ++i) {
      if (!consts_.count(i)) continue;
      if (defined_.count(i)) {
        const auto& v = defs_[i];
        out << "    const vec4 c" << i << " = vec4(" << Float(v[0]) << ", " << Float(v[1]) << ", " << Float(v[2])
            << ", " << Float(v[3]) << ");\n";
      } else {
        out << "    const vec4 c" << i << " = vec4(0.0);\n";
      }
    }
    for (const auto& r : temps_) out << "    vec4 " << r << " = vec4(0.0);\n";
    // t0 to t3 start as their coordinate sets, so a ps_1_1 shader that reads t1 without a tex
    // reads vTex1, and t2 or t3 read zero.
    if (major_ == 1 && minor_ < 4)
      for (int t = 0; t < 4; ++t) out << "    vec4 t" << t << " = " << Coord(t) << ";\n";
    if (major_ >= 2) out << "    vec4 oC0 = vec4(0.0);\n";
    out << body_.str();
    // ps_2_0 outputs oC0; earlier versions output r0, or zero when the shader never touches r0.
    if (major_ >= 2)
      out << "    qv_FragColor = oC0;\n";
    else
      out << "    qv_FragColor = " << (temps_.count("r0") ? "r0" : "vec4(0.0)") << ";\n";
    out << "}\n";
    return out.str();
  }

  // showpoint with nine significant digits prints 1 as "1.00000000", so every value is a float
  // literal with enough digits to round-trip a float.
  static std::string Float(float f) {
    std::ostringstream s;
    s.precision(9);
    s << std::showpoint << f;
    return s.str();
  }

  // major_ stays 0 until the version line is seen. defs_ holds def values indexed by constant
  // number and is read only for indices in defined_.
  int major_ = 0, minor_ = 0;
  std::string error_;
  std::ostringstream body_;
  std::set<std::string> temps_;
  std::set<int> consts_, defined_, samplers_;
  std::array<std::array<float, 4>, kConsts> defs_{};
};

// Pre-transformed positions are mapped from the viewport rectangle to clip space with y flipped.
// Every component is scaled by 1/w, so the perspective divide gives back the screen position.
// Other positions go through qv_ps_wvp, and vertices without colour get white.
const char* kVertex = R"(
in vec4 inPosition;
in vec4 inColor0;
in vec4 inTexCoord0;
in vec4 inTexCoord1;
uniform mat4 qv_ps_wvp;
uniform vec4 qv_ps_viewport;
uniform float qv_ps_pretransformed;
uniform float qv_ps_hascolor;
out vec4 vColor;
out vec4 vTex0;
out vec4 vTex1;
void main() {
    if (qv_ps_pretransformed != 0.0) {
        float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;
        vec2 ndc = vec2((inPosition.x - qv_ps_viewport.x) / qv_ps_viewport.z * 2.0 - 1.0,
                        1.0 - (inPosition.y - qv_ps_viewport.y) / qv_ps_viewport.w * 2.0);
        gl_Position = vec4(ndc * w, inPosition.z * w, w);
    } else {
        gl_Position = qv_ps_wvp * vec4(inPosition.xyz, 1.0);
    }
    vColor = qv_ps_hascolor != 0.0 ? inColor0 : vec4(1.0);
    vTex0 = inTexCoord0;
    vTex1 = inTexCoord1;
}
)";

}  // namespace

// A fresh Translator for each call, because its state is never reset.
bool TranslatePixelShader(std::string_view text, std::string* fragment, std::string* error) {
  Translator t;
  return t.Run(text, fragment, error);
}

// desc is assigned only on success and stays untouched when translation fails.
bool MakePixelShaderProgram(std::string_view text, host::gpu::ProgramDesc* desc, std::string* error) {
  using U = host::gpu::ProgramDesc::UniformType;
  host::gpu::ProgramDesc d;
  if (!TranslatePixelShader(text, &d.fragment, error)) return false;
  d.vertex = kVertex;
  // The last numbers, 0, 16, 20 and 21, follow the float positions of the constant block described
  // in the header.
  d.uniforms = {{kShaderMarkerUniform, U::Mat4, 1, 0},
                {"qv_ps_viewport", U::Vec4, 1, 16},
                {"qv_ps_pretransformed", U::Float, 1, 20},
                {"qv_ps_hascolor", U::Float, 1, 21}};
  // Searches for "qv_sN;", which only the uniform declarations contain, and pairs each name found
  // with its stage number.
  for (uint32_t s = 0; s < kSamplers; ++s)
    if (d.fragment.find("qv_s" + std::to_string(s) + ";") != std::string::npos)
      d.samplers.push_back({"qv_s" + std::to_string(s), s});
  *desc = std::move(d);
  return true;
}

}  // namespace Act
