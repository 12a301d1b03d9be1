// The math library. Results are 32-bit floats, as the rest of the language.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "script/squirrel/sqfloatfunction.h"
#include "script/stdlib/sqstdlib.h"
#include "script/stdlib/sqstdstream.h"

namespace {

// rand() reproduces the original platform's generator (a 15-bit linear
// congruential sequence, seed 1 until srand), so seeded sequences that
// scripts rely on come out the same. Shared by every VM, as the C one was.
std::atomic<uint32_t> g_seed{1};
// Largest value rand returns, published to scripts as RAND_MAX; it also masks the generator's
// output to 15 bits.
constexpr SQInteger kRandMax = 0x7fff;

SQInteger math_srand(HSQUIRRELVM v) {
  SQInteger s;
  sq_getinteger(v, 2, &s);
  // A negative seed wraps modulo 2^32, so srand(-1) and srand(4294967295) give the same sequence
  // when SQInteger is wider than 32 bits.
  g_seed.store((uint32_t)s);
  return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
  // The compare-exchange loop lets VMs on several threads share the seed: if another thread
  // advances it first, cur is reloaded and the step is recomputed, so no step is lost or repeated.
  // Example from seed 1: next = 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41, so the first
  // rand() is 41.
  uint32_t cur = g_seed.load(), next;
  do {
    next = cur * 214013u + 2531011u;
  } while (!g_seed.compare_exchange_weak(cur, next));
  sq_pushinteger(v, (SQInteger)((next >> 16) & (uint32_t)kRandMax));
  return 1;
}

SQInteger math_abs(HSQUIRRELVM v) {
  SQInteger n;
  sq_getinteger(v, 2, &n);
  // The negation is done in unsigned arithmetic, so the most negative integer causes no signed
  // overflow.
  sq_pushinteger(v, n < 0 ? (SQInteger)(0u - (uint32_t)n) : n);
  return 1;
}

// Taking the function as a template argument gives each math function a separate native entry
// point with no stored state.
template <float (*F)(float)>
SQInteger Unary(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  sq_pushfloat(v, F(f));
  return 1;
}

template <float (*F)(float, float)>
SQInteger Binary(HSQUIRRELVM v) {
  SQFloat a, b;
  sq_getfloat(v, 2, &a);
  sq_getfloat(v, 3, &b);
  sq_pushfloat(v, F(a, b));
  return 1;
}

float f_sqrt(float x) { return std::sqrt(x); }
float f_fabs(float x) { return std::fabs(x); }
float f_sin(float x) { return std::sin(x); }
float f_cos(float x) { return std::cos(x); }
float f_asin(float x) { return std::asin(x); }
float f_acos(float x) { return std::acos(x); }
float f_log(float x) { return std::log(x); }
float f_log10(float x) { return std::log10(x); }
float f_tan(float x) { return std::tan(x); }
float f_atan(float x) { return std::atan(x); }
float f_floor(float x) { return std::floor(x); }
float f_ceil(float x) { return std::ceil(x); }
float f_exp(float x) { return std::exp(x); }
float f_atan2(float y, float x) { return std::atan2(y, x); }
float f_pow(float x, float y) { return std::pow(x, y); }

// The parameter counts include `this`, so 2 means one number and 3 means two; rand has no type
// mask and takes only `this`.
const sqstd::Method kMath[] = {{"sqrt", Unary<f_sqrt>, 2, ".n", false},   {"sin", Unary<f_sin>, 2, ".n", false},
                               {"cos", Unary<f_cos>, 2, ".n", false},     {"asin", Unary<f_asin>, 2, ".n", false},
                               {"acos", Unary<f_acos>, 2, ".n", false},   {"log", Unary<f_log>, 2, ".n", false},
                               {"log10", Unary<f_log10>, 2, ".n", false}, {"tan", Unary<f_tan>, 2, ".n", false},
                               {"atan", Unary<f_atan>, 2, ".n", false},   {"atan2", Binary<f_atan2>, 3, ".nn", false},
                               {"pow", Binary<f_pow>, 3, ".nn", false},   {"floor", Unary<f_floor>, 2, ".n", false},
                               {"ceil", Unary<f_ceil>, 2, ".n", false},   {"exp", Unary<f_exp>, 2, ".n", false},
                               {"fabs", Unary<f_fabs>, 2, ".n", false},   {"abs", math_abs, 2, ".n", false},
                               {"srand", math_srand, 2, ".n", false},     {"rand", math_rand, 1, nullptr, false},
                               {nullptr, nullptr, 0, nullptr, false}};

// The functions of one number the VM may apply without a call.
const struct {
  const char* name;
  SQFLOATFUNCTION fn;
} kFloatFunctions[] = {{"sqrt", f_sqrt}, {"sin", f_sin},     {"cos", f_cos},  {"asin", f_asin}, {"acos", f_acos},
                       {"log", f_log},   {"log10", f_log10}, {"tan", f_tan},  {"atan", f_atan}, {"floor", f_floor},
                       {"ceil", f_ceil}, {"exp", f_exp},     {"fabs", f_fabs}};

}  // namespace

// AddMethods must run first, because the loop below looks up the closures it just added in the
// table on top of the stack and attaches the direct float function to each one it finds.
extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  sqstd::AddMethods(v, kMath);
  for (const auto& f : kFloatFunctions) {
    sq_pushstring(v, f.name, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
      sq_setfloatfunction(v, f.fn);
      sq_pop(v, 1);
    }
  }
  sq_pushstring(v, "RAND_MAX", -1);
  sq_pushinteger(v, kRandMax);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "PI", -1);
  // Rounded to the 32-bit SQFloat when pushed.
  sq_pushfloat(v, (SQFloat)3.14159265358979323846);
  sq_newslot(v, -3, SQFalse);
  return SQ_OK;
}
