/*
 * Forwards compiling and running to Sqrat::Script, running the compiled script against a given
 * table.
 */
#include "app/script/LocalScript.h"

namespace Act::SqratEx {

void LocalScript::CompileString(const std::string& source, const std::string& name) {
  Sqrat::Script::CompileString(source, name);
}

void LocalScript::Run(const Sqrat::Object& table) { Sqrat::Script::Run(table); }

}  // namespace Act::SqratEx
