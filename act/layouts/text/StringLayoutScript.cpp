// The script side of text layouts: the class "StringLayout" and BindScript.

#include <string>

#include "act/document/Layer.h"
#include "act/layouts/text/StringLayout.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

// The layout a native is called on; null after raising a script error.
StringLayout* Self(HSQUIRRELVM v) {
  // A missing or mistyped `this` arrives as a Sqrat::Exception; turning it into a Squirrel error
  // here lets each native just test for null and return SQ_ERROR.
  try {
    return Sqrat::GetInstance<StringLayout>(v, 1);
  } catch (const Sqrat::Exception& e) {
    sq_throwerror(v, e.Message().c_str());
    return nullptr;
  }
}

// A text argument: true with *text set (null for a script null); false after raising an error.
bool TextArgument(HSQUIRRELVM v, SQInteger idx, const SQChar** text) {
  *text = nullptr;
  // Index 1 is `this`, so for idx 2 a top below 2 means the script passed no argument at all,
  // which is an error, while an explicit null is accepted.
  if (sq_gettop(v) < idx) {
    sq_throwerror(v, "a text argument is expected");
    return false;
  }
  const SQObjectType type = sq_gettype(v, idx);
  // The operation is then called with a null pointer.
  if (type == OT_NULL) return true;
  if (type != OT_STRING) {
    sq_throwerror(v, "a string is expected");
    return false;
  }
  // The result is not checked because the type test above has already ensured a string.
  sq_getstring(v, idx, text);
  return true;
}

// The member function is a template argument, so one wrapper serves both PushBack and SetText,
// each taking one text and answering a bool that goes back to the script.
template <bool (StringLayout::*Operation)(const char*)>
SQInteger TextOperation(HSQUIRRELVM v) {
  StringLayout* self = Self(v);
  if (!self) return SQ_ERROR;
  const SQChar* text = nullptr;
  if (!TextArgument(v, 2, &text)) return SQ_ERROR;
  // Pushing one value and returning 1 gives the script call one result.
  sq_pushbool(v, (self->*Operation)(text) ? SQTrue : SQFalse);
  return 1;
}

SQInteger ReplicateTextNative(HSQUIRRELVM v) {
  StringLayout* self = Self(v);
  if (!self) return SQ_ERROR;
  StringLayout* other = nullptr;
  // An omitted argument and a script null both pass a null `other` to ReplicateText; any other
  // value that is not a StringLayout raises Sqrat's message as an error.
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) != OT_NULL) {
    try {
      other = Sqrat::GetInstance<StringLayout>(v, 2);
    } catch (const Sqrat::Exception& e) {
      // sq_throwerror answers SQ_ERROR, so its result is returned as is.
      return sq_throwerror(v, e.Message().c_str());
    }
  }
  sq_pushbool(v, self->ReplicateText(other) ? SQTrue : SQFalse);
  return 1;
}

// A class function: `this` may be the class or an instance.
SQInteger GetCharacterBytesNative(HSQUIRRELVM v) {
  // Only index 2 is read and `this` at index 1 is never examined, which is why the class itself
  // works as well as an instance.
  const SQChar* text = nullptr;
  if (!TextArgument(v, 2, &text)) return SQ_ERROR;
  sq_pushinteger(v, StringLayout::GetCharacterBytes(text));
  return 1;
}

void SetInstanceMember(HSQUIRRELVM vm, const HSQOBJECT& instance, const char* name) {
  // The value's absolute index is taken before the pushes move the top, so it can be pushed again
  // above instance and name, leaving the instance at -3 for sq_set.
  const SQInteger value = sq_gettop(vm);
  sq_pushobject(vm, instance);
  sq_pushstring(vm, name, -1);
  sq_push(vm, value);
  // A failed set is cleared so it leaves no pending error behind.
  if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
  // Settling at value - 1 also pops the value, so the caller's stack shrinks by one: a top of 5
  // with the value at 5 ends at 4.
  sq_settop(vm, value - 1);
}

}  // namespace

// Each layout's BindScript calls this; when the VM already holds the class data, the call does
// nothing and still answers S_OK.
HRESULT StringLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  if (Sqrat::FindClassData<StringLayout>(vm)) return S_OK;  // once per VM
  using L = StringLayout;
  // SquirrelFunc natives read the stack themselves, which lets a null text or null layout be told
  // apart from a wrong type; Func bindings leave argument conversion to Sqrat.
  SqratEx::FlexibleClass<L> cls(vm, "StringLayout");
  cls.SquirrelFunc("PushBack", &TextOperation<&L::PushBack>)
      .Func("Clear", &L::Clear)
      .Func("PopFront", &L::PopFront)
      .Func("PopBack", &L::PopBack)
      .SquirrelFunc("SetText", &TextOperation<&L::SetText>)
      .SquirrelFunc("GetCharacterBytes", &GetCharacterBytesNative)
      .SquirrelFunc("ReplicateText", &ReplicateTextNative)
      .Func("Rebuild", &L::Rebuild);
  // Var fields are read and written directly: a script write stores the value and no setter runs.
  cls.Var("alpha", &StringLayoutProperty::alpha)
      .Var("blend", &StringLayoutProperty::blend)
      .Var("stText", &L::stText)
      .Var("stBackQueue", &L::stBackQueue)
      .Var("alignment", &FontFormatInfo::alignment)
      .Var("scaleX", &FontFormatInfo::scaleX)
      .Var("scaleY", &FontFormatInfo::scaleY)
      .Var("wordBreakWidth", &FontFormatInfo::wordBreakWidth)
      .Var("useShadow", &FontFormatInfo::useShadow)
      .Var("shadowOffsetX", &FontFormatInfo::shadowOffsetX)
      .Var("shadowOffsetY", &FontFormatInfo::shadowOffsetY)
      .Var("plotCharPerFrame", &FontFormatInfo::plotCharPerFrame)
      .Var("plotSliceTime", &FontFormatInfo::plotSliceTime)
      .Var("edgeLevel", &FontFormatInfo::edgeLevel);
  // Writes go through a setter here, so colorG = 200 calls SetColor(1, 200); only charactorSpace
  // and addEdge store straight into the field.
  cls.Prop(
         "stFontFaceName", +[](L* s) { return s->stFontFaceName; },
         +[](L* s, std::string name) { s->SetFontFaceName(name); })
      .Prop(
          "fontHeight", +[](L* s) { return s->fontHeight; }, +[](L* s, int v) { s->SetFontHeight(v); })
      .Prop(
          "fontWeight", +[](L* s) { return s->fontWeight; }, +[](L* s, int v) { s->SetFontWeight(v); })
      .Prop(
          "colorR", +[](L* s) { return s->colorR; }, +[](L* s, int v) { s->SetColor(0, v); })
      .Prop(
          "colorG", +[](L* s) { return s->colorG; }, +[](L* s, int v) { s->SetColor(1, v); })
      .Prop(
          "colorB", +[](L* s) { return s->colorB; }, +[](L* s, int v) { s->SetColor(2, v); })
      .Prop(
          "colorR2", +[](L* s) { return s->colorR2; }, +[](L* s, int v) { s->SetColor2(0, v); })
      .Prop(
          "colorG2", +[](L* s) { return s->colorG2; }, +[](L* s, int v) { s->SetColor2(1, v); })
      .Prop(
          "colorB2", +[](L* s) { return s->colorB2; }, +[](L* s, int v) { s->SetColor2(2, v); })
      .Prop(
          "baseR", +[](L* s) { return s->baseR; }, +[](L* s, int v) { s->SetBase(0, v); })
      .Prop(
          "baseG", +[](L* s) { return s->baseG; }, +[](L* s, int v) { s->SetBase(1, v); })
      .Prop(
          "baseB", +[](L* s) { return s->baseB; }, +[](L* s, int v) { s->SetBase(2, v); })
      .Prop(
          "edgeR", +[](L* s) { return s->edgeR; }, +[](L* s, int v) { s->SetEdge(0, v); })
      .Prop(
          "edgeG", +[](L* s) { return s->edgeG; }, +[](L* s, int v) { s->SetEdge(1, v); })
      .Prop(
          "edgeB", +[](L* s) { return s->edgeB; }, +[](L* s, int v) { s->SetEdge(2, v); })
      .Prop(
          "charactorSpace", +[](L* s) { return s->charactorSpace; }, +[](L* s, int v) { s->charactorSpace = v; })
      .Prop(
          "lineSpace", +[](L* s) { return s->lineSpace; }, +[](L* s, int v) { s->SetLineSpace(v); })
      .Prop(
          "addEdge", +[](L* s) { return s->addEdge; }, +[](L* s, bool v) { s->addEdge = v; });
  // With no setter these are read-only from script and report what the layout computes.
  cls.Prop(
         "cursorX", +[](L* s) { return s->CursorX(); })
      .Prop(
          "cursorY", +[](L* s) { return s->CursorY(); })
      .Prop(
          "queueCount", +[](L* s) { return s->QueueCount(); })
      .Prop(
          "textAreaWidth", +[](L* s) { return s->TextAreaWidth(); })
      .Prop(
          "textAreaHeight", +[](L* s) { return s->TextAreaHeight(); });
  return S_OK;
}

HRESULT StringLayout::BindScript() {
  std::shared_ptr<Layer> layer = layer_.lock();
  // Binding needs a live layer with a script object; either missing fails with E_FAIL.
  if (!layer) return E_FAIL;
  if (layer->scriptObject.IsNull()) return E_FAIL;
  HSQUIRRELVM vm = layer->scriptObject.GetVM();
  if (!vm) return E_INVALIDARG;
  // The top bit marks an HRESULT failure.
  if (RegisterScriptClass(vm) & 0x80000000u) return E_FAIL;

  // Both blocks below restore this top, so the stack is left as found whatever the pushes or
  // failed sets did.
  const SQInteger top = sq_gettop(vm);
  Sqrat::PushInstanceBorrowed(vm, this);
  // The layout is exposed as the member `layout` of the layer's script object and, when the layer
  // has a script table, as a new slot of that table too.
  SetInstanceMember(vm, layer->scriptObject.GetObject(), "layout");
  sq_settop(vm, top);
  if (std::shared_ptr<Sqrat::Object> table = layer->GetScriptTable(); table && table->GetType() == OT_TABLE) {
    table->Push();
    sq_pushstring(vm, "layout", -1);
    Sqrat::PushInstanceBorrowed(vm, this);
    // With the table under key and value, -3 addresses the table; SQFalse makes a plain slot, and
    // a failure is cleared without failing the bind.
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
    sq_settop(vm, top);
  }

  // The layer reads its alpha, blend and colour through pointers into this layout, so script
  // changes reach the layer, and the pointers are valid only while this layout exists.
  layer->alpha = &alpha;
  layer->blend = &blend;
  layer->colorR = &colorR;
  layer->colorG = &colorG;
  layer->colorB = &colorB;
  return S_OK;
}

}  // namespace Act
