#pragma once
// The effect framework: named parameters (some shared through a pool), techniques
// and passes whose programs are GLSL, driven the way D3DX effects are
// (Begin, BeginPass, CommitChanges, EndPass, End).
//
// An effect is described by text of its own:
//   @param <float|float2|float3|float4|float4x4|int|texture> name[count] [: Semantic] [shared]
//   @sampler name parameter unit      (a sampler2D over a texture parameter; unit N
//                                      samples with the device's sampler-N state;
//                                      parameter "-": the texture the device has
//                                      on unit N, set by whoever draws)
//   @technique Name
//   @pass Name
//   @vertex   ...GLSL lines...
//   @fragment ...GLSL lines...
//   @end
// Every non-texture parameter becomes a uniform of the same name in each pass and
// every sampler a sampler2D, declared for the pass's sources; a pass sends only
// those its sources name. Matrices are the
// row-major matrices the game uses with row vectors: in GLSL, `m * v` gives `v * M`.
// Program conventions are those of Device::CreateProgram.
//
// Threads: like D3DX effects, an effect and the parameter values of its pool are
// used by one thread at a time (the drawing thread); what CommitChanges sends is
// recorded under the device lock.
#include "platform/host/gpu/Device.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host::gpu {

enum class ParamType { Float, Float2, Float3, Float4, Matrix, Int, Texture };

// The value behind one parameter; shared parameters hold the pool's.
struct ParamValue {
  ParamType type = ParamType::Float4;
  uint32_t count = 1;
  std::vector<float> floats;
  std::shared_ptr<Texture> texture;
  uint64_t* version = nullptr;  // the owner's change counter, bumped by every set
};

// Parameters shared by every effect made with the same pool, matched by name and type.
class EffectPool {
 public:
  // The pool's value for a parameter; null when the name is taken by another type or size.
  std::shared_ptr<ParamValue> Get(const std::string& name, ParamType type, uint32_t count);

  // Counts changes to any of the pool's values.
  uint64_t Version() const { return version_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ParamValue>> values_;
  uint64_t version_ = 0;
};

class Effect {
 public:
  // Parses the description and compiles every pass; null with the reason on failure.
  static std::shared_ptr<Effect> Create(std::shared_ptr<Device> device, std::string_view source,
                                        std::shared_ptr<EffectPool> pool, std::string* error = nullptr);

  static constexpr int kInvalid = -1;
  static constexpr uint32_t kDoNotSaveState = 0x4;  // Begin flag, as D3DX numbers it

  int GetParameterByName(std::string_view name) const;
  // Samplers by name; kInvalid when there is none. The parameter is kInvalid for
  // a sampler over the device's own texture of its unit.
  int GetSamplerByName(std::string_view name) const;
  uint32_t SamplerUnit(int sampler) const { return samplers_.at(size_t(sampler)).unit; }
  int SamplerParameter(int sampler) const { return samplers_.at(size_t(sampler)).param; }
  int GetParameterBySemantic(std::string_view semantic) const;  // case-insensitive
  uint32_t ParameterCount() const { return uint32_t(params_.size()); }
  const std::string& ParameterName(int handle) const { return params_.at(handle).name; }

  // The setters drawers call once per draw are inline: a call each would cost
  // more than the copy it makes.
  bool SetFloat(int handle, float value);
  bool SetInt(int handle, int value);
  bool SetVector(int handle, const Vector4& value) {
    ParamValue* v = Value(handle, ParamType::Float4);
    if (!v) return SetShortVector(handle, value);
    std::memcpy(v->floats.data(), &value, 4 * sizeof(float));
    ++*v->version;
    return true;
  }
  bool SetMatrix(int handle, const Matrix& value) {
    ParamValue* v = Value(handle, ParamType::Matrix);
    if (!v) return false;
    std::memcpy(v->floats.data(), value.m.data(), 16 * sizeof(float));
    ++*v->version;
    return true;
  }
  bool SetMatrixArray(int handle, const Matrix* values, uint32_t count);
  bool SetTexture(int handle, const std::shared_ptr<Texture>& texture) {
    ParamValue* v = Value(handle, ParamType::Texture);
    if (!v) return false;
    if (v->texture != texture) {
      v->texture = texture;
      ++*v->version;
    }
    return true;
  }
  bool GetMatrix(int handle, Matrix* out) const;
  bool GetVector(int handle, Vector4* out) const;
  std::shared_ptr<Texture> GetTexture(int handle) const;

  int GetTechniqueByName(std::string_view name) const;
  bool SetTechnique(int technique);
  int GetCurrentTechnique() const { return technique_; }
  uint32_t PassCount(int technique) const;
  const std::string& PassName(int technique, uint32_t pass) const;

  // Begin without kDoNotSaveState captures the device's states and End puts them back.
  bool Begin(uint32_t* passes, uint32_t flags);
  bool BeginPass(uint32_t pass);
  // Sends every parameter's current value (shared ones included) to the device.
  bool CommitChanges();
  bool EndPass();
  // Leaves the device without a program, so later fixed-function draws are not
  // run through this effect's passes.
  bool End();

  // A whole draw with one pass, for a caller that holds the device's Mutex(): what
  // Begin(nullptr, kDoNotSaveState), BeginPass(pass), draw(), EndPass() and End() do,
  // reaching the device through its locked forms (draw() uses them too). False, with
  // nothing done, when the effect is begun already or has no such pass.
  template <class Draw>
  bool DrawPassLocked(uint32_t pass, Draw&& draw) {
    if (begun_ || pass >= techniques_[size_t(technique_)].passes.size()) return false;
    const Pass& p = techniques_[size_t(technique_)].passes[pass];
    begun_ = true;
    pass_ = int(pass);
    device_->SetProgramLocked(p.program.get());
    CommitLocked(p);
    draw();
    pass_ = -1;
    begun_ = false;
    device_->SetProgramLocked(nullptr);
    return true;
  }

 private:
  struct Param {
    std::string name, semantic;
    std::shared_ptr<ParamValue> value;
  };
  struct Sampler {
    std::string name;
    int param = kInvalid;
    uint32_t unit = 0;
  };
  // Each pass sends only the parameters and samplers its sources name. The
  // values are reached through raw pointers into the parameters' own storage
  // (which never moves: a value's floats keep their size for its life, and
  // params_ holds every value), so a commit walks no handles.
  struct Uniform {
    const float* source;
    uint32_t offset, count;  // in floats, within the pass's block
  };
  struct Bind {
    uint32_t unit;
    const ParamValue* value;
  };
  struct Pass {
    std::string name;
    std::shared_ptr<Program> program;
    std::vector<Uniform> uniforms;
    std::vector<Bind> samplers;
    uint32_t floats = 0;
  };
  struct Technique {
    std::string name;
    std::vector<Pass> passes;
  };
  Effect() = default;
  ParamValue* Value(int handle, ParamType type) const {
    if (handle < 0 || size_t(handle) >= params_.size()) return nullptr;
    ParamValue* v = params_[size_t(handle)].value.get();
    return v->type == type ? v : nullptr;
  }
  // SetVector for parameters of fewer than four floats.
  bool SetShortVector(int handle, const Vector4& value);
  // CommitChanges with the device lock already held.
  bool CommitLocked(const Pass& pass);

  std::shared_ptr<Device> device_;
  std::shared_ptr<EffectPool> pool_;
  std::vector<Param> params_;
  std::vector<Sampler> samplers_;
  std::vector<Technique> techniques_;
  int technique_ = 0;
  bool begun_ = false;
  int pass_ = -1;
  std::shared_ptr<StateBlock> saved_;
  std::vector<float> scratch_;  // sized for the largest pass at creation
  // What the last commit sent, so a commit with nothing changed sends nothing.
  uint64_t localVersion_ = 0;
  struct Committed {
    int technique = -1, pass = -1;
    uint64_t pool = 0, local = 0, device = 0;
  } committed_;
};

}  // namespace host::gpu
