#pragma once
// Reading the act's native objects back from script values: layers and resources that a script
// passes to a player or layer method.

#include "act/document/Layer.h"
#include "act/document/Resource.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// The layer of a live Layer instance at idx, or null for anything else (another class, a layer
// that is gone, an instance made by calling the class).
Layer* LayerFromInstance(HSQUIRRELVM vm, SQInteger idx);

// The resource of a live resource instance at idx (of any kind that has pushed an instance,
// Resource.h's RegisterResourceKind), or null.
Resource* ResourceFromInstance(HSQUIRRELVM vm, SQInteger idx);

// The blit methods players and layers share: BitBlt(x, y, w, h, source, srcX, srcY, blend,
// alpha), BitBltPS(..., shader), StretchBlt(x, y, dstW, dstH, source, srcX, srcY, srcW, srcH).
enum class Blit { Plain, Shader, Stretch };

// Reads the script's arguments (from index 2) and calls target's blit of that kind; pushes
// its result. Target is a Player or a Layer.
template <Blit kind, class Target>
SQInteger CallBlit(HSQUIRRELVM v, Target* target) {
  const SQInteger expected = kind == Blit::Shader ? 9 : 10;
  if (sq_gettop(v) != expected) return sq_throwerror(v, "wrong number of parameters");
  auto i = [v](SQInteger idx) { return Sqrat::GetArg<int>(v, idx); };
  Resource* source = ResourceFromInstance(v, 6);
  int result = 0;
  if constexpr (kind == Blit::Plain)
    result = target->BitBlt(i(2), i(3), i(4), i(5), source, i(7), i(8), i(9), Sqrat::GetArg<float>(v, 10));
  else if constexpr (kind == Blit::Shader)
    result = target->BitBltPS(i(2), i(3), i(4), i(5), source, i(7), i(8), i(9));
  else
    result = target->StretchBlt(i(2), i(3), i(4), i(5), source, i(7), i(8), i(9), i(10));
  sq_pushinteger(v, result);
  return 1;
}

}  // namespace Act
