/*
 * Implements the text-described effect. Create parses the directives line by line into parameters,
 * samplers, techniques and per-pass GLSL. It then prefixes each pass's sources with uniform
 * declarations for every parameter and sampler, and compiles one program per pass. Values live in
 * ParamValue objects, either the effect's own or a pool's shared ones, and each setter bumps the
 * owner's change counter. Begin, BeginPass, CommitChanges, EndPass and End go in that order. Each
 * commit compares the counters and the device's binding stamp with the last commit's, and then
 * sends nothing, only the changed span, or the whole block of the pass.
 */
#include "platform/host/gpu/Effect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace host::gpu {

namespace {

// Floats taken per array element; textures take none, so a texture's floats vector is empty.
uint32_t FloatsOfParam(ParamType t) {
  switch (t) {
    case ParamType::Float:
    case ParamType::Int:
      return 1;
    case ParamType::Float2:
      return 2;
    case ParamType::Float3:
      return 3;
    case ParamType::Float4:
      return 4;
    case ParamType::Matrix:
      return 16;
    case ParamType::Texture:
      return 0;
  }
  return 0;
}

// Exact, case-sensitive match.
bool ParseType(const std::string& s, ParamType* t) {
  static const std::pair<const char*, ParamType> names[] = {
      {"float", ParamType::Float},    {"float2", ParamType::Float2},   {"float3", ParamType::Float3},
      {"float4", ParamType::Float4},  {"float4x4", ParamType::Matrix}, {"int", ParamType::Int},
      {"texture", ParamType::Texture}};
  for (const auto& [n, v] : names)
    if (s == n) {
      *t = v;
      return true;
    }
  return false;
}

// Null for Texture, which gets no uniform declaration and reaches GLSL only through @sampler.
const char* GlslType(ParamType t) {
  switch (t) {
    case ParamType::Float:
      return "float";
    case ParamType::Float2:
      return "vec2";
    case ParamType::Float3:
      return "vec3";
    case ParamType::Float4:
      return "vec4";
    case ParamType::Matrix:
      return "mat4";
    case ParamType::Int:
      return "int";
    default:
      return nullptr;
  }
}

// Float4 falls to the default Vec4, and so would Texture, but Create never passes texture
// parameters here.
ProgramDesc::UniformType UniformOf(ParamType t) {
  switch (t) {
    case ParamType::Float:
      return ProgramDesc::UniformType::Float;
    case ParamType::Float2:
      return ProgramDesc::UniformType::Vec2;
    case ParamType::Float3:
      return ProgramDesc::UniformType::Vec3;
    case ParamType::Matrix:
      return ProgramDesc::UniformType::Mat4;
    case ParamType::Int:
      return ProgramDesc::UniformType::Int;
    default:
      return ProgramDesc::UniformType::Vec4;
  }
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` uses `word` as a whole identifier.
bool NamesWord(const std::string& text, const std::string& word) {
  // Tries every occurrence: in 'myWorld = World' the hit inside 'myWorld' follows 'y' and is
  // rejected, and the search goes on to the standalone 'World'.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && IsWordChar(text[at - 1]);
    bool after = at + word.size() < text.size() && IsWordChar(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// Lengths must match before the characters are compared ignoring case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The first request creates a zero-filled value of the requested type and count. A later request
// for the same name must match both, or it gets null.
std::shared_ptr<ParamValue> EffectPool::Get(const std::string& name, ParamType type, uint32_t count) {
  std::lock_guard lock(mutex_);
  auto& v = values_[name];
  if (!v) {
    v = std::make_shared<ParamValue>();
    v->type = type;
    v->count = count;
    v->floats.assign(FloatsOfParam(type) * count, 0.0f);
    // Pool-held values bump the pool's counter, so one change marks every effect using the pool as
    // needing a commit.
    v->version = &version_;
    return v;
  }
  if (v->type != type || v->count != count) return nullptr;
  return v;
}

std::shared_ptr<Effect> Effect::Create(std::shared_ptr<Device> device, std::string_view source,
                                       std::shared_ptr<EffectPool> pool, std::string* error) {
  // Errors during parsing report the 1-based source line; 0 marks failures found once parsing is
  // over.
  auto fail = [&](const std::string& why, int line) -> std::shared_ptr<Effect> {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return nullptr;
  };
  if (!device) return fail("no device", 0);
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<Effect> e(new Effect());
  e->device_ = device;
  e->pool_ = pool;
  struct PassSource {
    std::string name, vertex, fragment;
  };
  std::vector<std::vector<PassSource>> sources;
  // Points at the open pass's vertex or fragment string while a @vertex or @fragment section is
  // open; @technique, @pass and @end close it.
  std::string* block = nullptr;
  std::istringstream in{std::string(source)};
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    // Non-directive lines go verbatim into the open block. Outside a block, only blank lines and
    // lines starting with # are allowed, and they are ignored.
    if (trimmed.empty() || trimmed[0] != '@') {
      if (block)
        *block += line + "\n";
      else if (!trimmed.empty() && trimmed[0] != '#')
        return fail("text outside a shader block", lineNo);
      continue;
    }
    std::istringstream words{std::string(trimmed)};
    std::string word;
    words >> word;
    if (word == "@param") {
      std::string type, decl;
      words >> type >> decl;
      Param p;
      ParamType t;
      if (!ParseType(type, &t) || decl.empty()) return fail("bad parameter", lineNo);
      uint32_t count = 1;
      // 'bones[58]' gives count 58 and the name 'bones'; strtoul stops at ']', and a non-numeric
      // size yields 0, which is rejected.
      if (auto b = decl.find('['); b != std::string::npos) {
        count = uint32_t(std::strtoul(decl.c_str() + b + 1, nullptr, 10));
        decl.resize(b);
        if (count == 0 || count > 256) return fail("bad array size", lineNo);
      }
      p.name = decl;
      bool shared = false;
      std::string rest;
      // A semantic may be written ': Sem' or ':Sem', and 'shared' may come before or after it.
      while (words >> rest) {
        if (rest == ":")
          words >> p.semantic;
        else if (rest == "shared")
          shared = true;
        else if (rest[0] == ':')
          p.semantic = rest.substr(1);
        else
          return fail("unexpected '" + rest + "'", lineNo);
      }
      if (e->GetParameterByName(p.name) != kInvalid) return fail("parameter declared twice", lineNo);
      // A shared parameter in an effect without a pool gets a value of its own.
      if (shared && pool) {
        p.value = pool->Get(p.name, t, count);
        if (!p.value) return fail("shared parameter " + p.name + " differs from the pool's", lineNo);
      } else {
        p.value = std::make_shared<ParamValue>();
        p.value->type = t;
        p.value->count = count;
        p.value->floats.assign(FloatsOfParam(t) * count, 0.0f);
        p.value->version = &e->localVersion_;
      }
      e->params_.push_back(std::move(p));
    } else if (word == "@sampler") {
      Sampler s;
      std::string param;
      if (!(words >> s.name >> param >> s.unit)) return fail("bad sampler", lineNo);
      // With '-' the sampler has no parameter, so commits bind nothing to its unit and the
      // device's own texture there stays.
      const bool deviceTexture = param == "-";
      s.param = deviceTexture ? kInvalid : e->GetParameterByName(param);
      // Rejects an unknown or non-texture parameter, a unit of kSamplerCount or more, and a
      // repeated sampler name.
      if ((!deviceTexture && (s.param == kInvalid || e->params_[s.param].value->type != ParamType::Texture)) ||
          s.unit >= kSamplerCount || e->GetSamplerByName(s.name) != kInvalid)
        return fail("bad sampler", lineNo);
      e->samplers_.push_back(s);
    } else if (word == "@technique") {
      Technique t;
      words >> t.name;
      e->techniques_.push_back(t);
      // sources stays index-parallel with techniques_, so sources[t] holds the passes of
      // techniques_[t].
      sources.emplace_back();
      block = nullptr;
    } else if (word == "@pass") {
      if (sources.empty()) return fail("pass outside a technique", lineNo);
      PassSource p;
      words >> p.name;
      sources.back().push_back(p);
      block = nullptr;
    } else if (word == "@vertex" || word == "@fragment") {
      if (sources.empty() || sources.back().empty()) return fail("shader outside a pass", lineNo);
      // A second @vertex in the same pass appends to the same string.
      block = word == "@vertex" ? &sources.back().back().vertex : &sources.back().back().fragment;
    } else if (word == "@end") {
      block = nullptr;
    } else {
      return fail("unknown directive " + word, lineNo);
    }
  }
  // lineNo is now the number of the last line read.
  if (e->techniques_.empty()) return fail("no technique", lineNo);

  // Declarations shared by every pass.
  std::string decls;
  // '@param float4x4 bones[58]' becomes 'uniform mat4 bones[58];'.
  for (const auto& p : e->params_) {
    const char* glsl = GlslType(p.value->type);
    if (!glsl) continue;
    decls += std::string("uniform ") + glsl + " " + p.name;
    if (p.value->count > 1) {
      decls += '[';
      decls += std::to_string(p.value->count);
      decls += ']';
    }
    decls += ";\n";
  }
  for (const auto& s : e->samplers_) decls += "uniform sampler2D " + s.name + ";\n";
  for (size_t t = 0; t < sources.size(); ++t) {
    for (const auto& ps : sources[t]) {
      // A pass needs both stages.
      if (ps.vertex.empty() || ps.fragment.empty()) return fail("pass " + ps.name + " lacks a shader", 0);
      Pass pass;
      pass.name = ps.name;
      ProgramDesc desc;
      desc.vertex = decls + ps.vertex;
      desc.fragment = decls + ps.fragment;
      // Only names used as whole identifiers in the pass's own text count, not those in the shared
      // declarations; the other parameters are declared but never sent.
      auto named = [&](const std::string& name) { return NamesWord(ps.vertex, name) || NamesWord(ps.fragment, name); };
      for (const auto& p : e->params_) {
        if (p.value->type == ParamType::Texture || !named(p.name)) continue;
        // Offsets pack the parameters a pass names contiguously, in declaration order: a float4x4
        // then a float3 take offsets 0 and 16, and the pass's block is 19 floats.
        desc.uniforms.push_back({p.name, UniformOf(p.value->type), p.value->count, pass.floats});
        const uint32_t floats = FloatsOfParam(p.value->type) * p.value->count;
        pass.uniforms.push_back({p.value->floats.data(), pass.floats, floats});
        pass.floats += floats;
      }
      for (const auto& s : e->samplers_) {
        if (!named(s.name)) continue;
        desc.samplers.push_back({s.name, s.unit});
        // A sampler over the device's texture is declared to the program but gets no Bind.
        if (s.param != kInvalid) pass.samplers.push_back({s.unit, e->params_[s.param].value.get()});
      }
      // scratch_ grows to the largest pass, so every pass's block fits in it.
      if (e->scratch_.size() < pass.floats) e->scratch_.resize(pass.floats);
      std::string log;
      pass.program = device->CreateProgram(desc, &log);
      if (!pass.program) return fail("pass " + ps.name + ": " + log, 0);
      e->techniques_[t].passes.push_back(std::move(pass));
    }
  }
  return e;
}

int Effect::GetSamplerByName(std::string_view name) const {
  for (size_t i = 0; i < samplers_.size(); ++i)
    if (samplers_[i].name == name) return int(i);
  return kInvalid;
}

int Effect::GetParameterByName(std::string_view name) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].name == name) return int(i);
  return kInvalid;
}

int Effect::GetParameterBySemantic(std::string_view semantic) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (!params_[i].semantic.empty() && SameName(params_[i].semantic, semantic)) return int(i);
  return kInvalid;
}

bool Effect::SetFloat(int h, float value) {
  ParamValue* v = Value(h, ParamType::Float);
  if (!v) return false;
  v->floats[0] = value;
  ++*v->version;
  return true;
}

bool Effect::SetInt(int h, int value) {
  ParamValue* v = Value(h, ParamType::Int);
  if (!v) return false;
  v->floats[0] = float(value);
  ++*v->version;
  return true;
}

bool Effect::SetShortVector(int h, const Vector4& value) {
  if (h < 0 || size_t(h) >= params_.size()) return false;
  ParamValue* v = params_[h].value.get();
  uint32_t n = FloatsOfParam(v->type);
  // Only Float, Float2, Float3 and Int get here through SetVector, which handles Float4 inline;
  // the leading components are copied, and an Int stores value.x as a float.
  if (v->type == ParamType::Texture || v->type == ParamType::Matrix || n == 0) return false;
  const float f[4] = {value.x, value.y, value.z, value.w};
  std::memcpy(v->floats.data(), f, n * sizeof(float));
  ++*v->version;
  return true;
}

bool Effect::SetMatrixArray(int h, const Matrix* values, uint32_t count) {
  ParamValue* v = Value(h, ParamType::Matrix);
  // Up to count matrices may be set; those beyond the ones given keep their values.
  if (!v || count > v->count) return false;
  for (uint32_t i = 0; i < count; ++i) std::memcpy(v->floats.data() + 16 * i, values[i].m.data(), 16 * sizeof(float));
  ++*v->version;
  return true;
}

bool Effect::GetMatrix(int h, Matrix* out) const {
  ParamValue* v = Value(h, ParamType::Matrix);
  if (!v) return false;
  std::memcpy(out->m.data(), v->floats.data(), 16 * sizeof(float));
  return true;
}

bool Effect::GetVector(int h, Vector4* out) const {
  if (h < 0 || size_t(h) >= params_.size()) return false;
  ParamValue* v = params_[h].value.get();
  uint32_t n = FloatsOfParam(v->type);
  // A Float or Int reads back as (f, 0, 0, 0).
  if (v->type == ParamType::Texture || v->type == ParamType::Matrix) return false;
  float f[4] = {0, 0, 0, 0};
  std::memcpy(f, v->floats.data(), n * sizeof(float));
  *out = {f[0], f[1], f[2], f[3]};
  return true;
}

std::shared_ptr<Texture> Effect::GetTexture(int h) const {
  ParamValue* v = Value(h, ParamType::Texture);
  return v ? v->texture : nullptr;
}

int Effect::GetTechniqueByName(std::string_view name) const {
  for (size_t i = 0; i < techniques_.size(); ++i)
    if (techniques_[i].name == name) return int(i);
  return kInvalid;
}

bool Effect::SetTechnique(int t) {
  // The technique cannot change between Begin and End.
  if (t < 0 || size_t(t) >= techniques_.size() || begun_) return false;
  technique_ = t;
  return true;
}

uint32_t Effect::PassCount(int t) const {
  return t < 0 || size_t(t) >= techniques_.size() ? 0 : uint32_t(techniques_[t].passes.size());
}

// at throws std::out_of_range for a bad technique or pass.
const std::string& Effect::PassName(int t, uint32_t pass) const { return techniques_.at(t).passes.at(pass).name; }

bool Effect::Begin(uint32_t* passes, uint32_t flags) {
  if (begun_) return false;
  begun_ = true;
  if (passes) *passes = PassCount(technique_);
  // With kDoNotSaveState nothing is captured, and End restores nothing.
  saved_ = (flags & kDoNotSaveState) ? nullptr : device_->CreateStateBlock();
  return true;
}

bool Effect::BeginPass(uint32_t pass) {
  // Only one pass at a time: BeginPass fails until EndPass clears pass_.
  if (!begun_ || pass_ >= 0 || pass >= techniques_[technique_].passes.size()) return false;
  pass_ = int(pass);
  const Pass& p = techniques_[technique_].passes[pass];
  // The program switch and the upload happen under one hold of the device lock.
  std::lock_guard lock(device_->Mutex());
  device_->SetProgramLocked(p.program.get());
  return CommitLocked(p);
}

bool Effect::CommitChanges() {
  if (pass_ < 0) return false;
  std::lock_guard lock(device_->Mutex());
  return CommitLocked(techniques_[technique_].passes[pass_]);
}

namespace {

// Matrices and vectors, nearly every uniform, are compared and copied without a call,
// the compare without a branch per word.
template <size_t Floats>
bool SameBits(const float* a, const float* b) {
  // Compares two floats per 64-bit word and ORs the differences, so Floats must be even. The
  // compare is bitwise: -0 and 0 differ, and a NaN equals itself.
  uint64_t differ = 0;
  for (size_t i = 0; i < Floats; i += 2) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}
bool SameFloats(const float* a, const float* b, uint32_t count) {
  if (count == 16) return SameBits<16>(a, b);
  if (count == 4) return SameBits<4>(a, b);
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}
void CopyFloats(float* to, const float* from, uint32_t count) {
  if (count == 16)
    std::memcpy(to, from, 16 * sizeof(float));
  else if (count == 4)
    std::memcpy(to, from, 4 * sizeof(float));
  else
    std::memcpy(to, from, count * sizeof(float));
}

}  // namespace

bool Effect::CommitLocked(const Pass& pass) {
  // A snapshot of all that can make the device's copy stale: technique and pass, the pool and
  // local counters, and the device's binding stamp.
  Committed now{technique_, pass_, pool_ ? pool_->Version() : 0, localVersion_, device_->BindingStamp()};
  const bool samePass = now.technique == committed_.technique && now.pass == committed_.pass;
  // Same pass, no value set and no other bindings since: nothing is sent.
  if (samePass && now.pool == committed_.pool && now.local == committed_.local && now.device == committed_.device)
    return true;
  float* block = scratch_.data();
  // While nothing but this effect has changed the device's bindings since its last
  // commit of this pass, the device holds that pass's block (kept in scratch_), and
  // only the span of uniforms that changed needs sending: a drawer changing one
  // matrix per draw sends 16 floats instead of the whole block.
  bool sent = false;
  if (samePass && now.device == committed_.device) {
    uint32_t from = pass.floats, to = 0;
    for (const Uniform& u : pass.uniforms) {
      float* at = block + u.offset;
      if (SameFloats(at, u.source, u.count)) continue;
      CopyFloats(at, u.source, u.count);
      from = std::min(from, u.offset);
      to = std::max(to, u.offset + u.count);
    }
    // from >= to means no uniform differed although a counter moved, for example a texture set.
    // Otherwise one range runs from the first changed value to the last: changes at offsets 0 and
    // 32 of 16 floats each send 0..48, untouched 16..32 included. If the range send fails, the
    // whole block is sent instead.
    sent = from >= to || device_->SetProgramConstantRangeLocked(from, block + from, to - from) == kOk;
  }
  if (!sent) {
    // A different pass, or a device whose bindings changed, gets every value copied and the whole
    // block sent.
    for (const Uniform& u : pass.uniforms) CopyFloats(block + u.offset, u.source, u.count);
    device_->SetProgramConstantsLocked(block, pass.floats);
  }
  // Textures are rebound on every commit that gets past the early return, since setting a texture
  // bumps a counter.
  for (const Bind& s : pass.samplers) device_->SetTextureLocked(s.unit, s.value->texture.get());
  committed_ = now;
  // Read again after the sends, so that any change these calls make to the stamp is not taken as
  // someone else's at the next commit.
  committed_.device = device_->BindingStamp();
  return true;
}

bool Effect::EndPass() {
  if (pass_ < 0) return false;
  // The program stays bound until the next BeginPass or End.
  pass_ = -1;
  return true;
}

bool Effect::End() {
  if (!begun_) return false;
  begun_ = false;
  pass_ = -1;
  if (saved_) {
    saved_->Apply();
    saved_.reset();
  }
  // The program is cleared even after a saved state block has been applied.
  device_->SetProgram(nullptr);
  return true;
}

}  // namespace host::gpu
