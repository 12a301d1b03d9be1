#pragma once
// The act description text that qvact builds act files from and dumps them to.
//
// One object per line, "KIND [Class] name=value ...", nested by order:
//   act      name=value ...             the document's properties
//   global   ...                        the global script
//   layer    name=value ...             a new layer
//   key      name=value ...             a key frame of the last layer
//   layout   Class name=value ...       the layout of the last key frame
//   chip     chipID= left= top= scaleX= scaleY= rotation= boundLeft= boundTop= boundWidth=
//            boundHeight=                one chip record of the last layout (a Map2DLayout)
//   timeline name=value ... pairs=1:2,3:4   a time line of the last layer
//   resource Class name=value ...       a resource of the act
//   mesh     name=value ... positions=x,y,z;x,y,z... indices=0,1,2...
//                                       the mesh descriptor of the last resource (IFSMeshResource)
//   descriptor name=value ...           the descriptor of the last resource, for the kinds
//                                       that store one after their record (a nested act's
//                                       stFilePath, stFileExt and resourceID); a relative
//                                       path is taken from the current folder and stored
//                                       relative to the program's folder
//   script   ...                        the script of the last layer
// Values pass through the class's own property table, so any registered class and property
// works; text values may be quoted ("a b", with \" \\ \n \t \xNN escapes), but hold no zero
// byte, since a stored text ends at its first. A script line takes its text from "<<TAG" (the
// lines up to one that reads TAG), from file=PATH (relative to the description's folder) or
// from hex=BYTES (exactly those bytes); "compile" turns its text into bytecode. Blank lines and
// lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <vector>

namespace qvact {

// Registers every act class the program has, by the program's own registration.
void RegisterActClasses();

// The bytes of an act file (the 12-byte head, then the document) described by text. False,
// with "line N: reason" in error, for anything it cannot build, a resource or layout of a kind
// that is never stored included (a tile map and its layout); nothing is produced then.
bool BuildAct(const std::string& text, const std::string& baseDir, std::vector<uint8_t>& out, std::string& error);

// The description of an act file: the document as the program loads it. BuildAct turns it
// back into that same document, written the way the program saves it, which is the file's own
// bytes for files the program or qvact wrote (but for values loading rewrites: a descriptor's
// stFilePath is stored relative to the program's folder and read back whole). Files written
// elsewhere can come back with other bytes, as a load followed by a save would give them:
//   - an extra block in the file's head is skipped on reading and not written again;
//   - a text value ends at its first zero byte (what loading keeps of it);
//   - a value stored empty leaves the loader's default, which is what is written back (a layer
//     with an empty name gets "Layer_");
//   - a script's stored `compiled` flag is written as saving writes it (not compiled).
// Dumping that file again gives the same description.
bool DumpAct(const std::vector<uint8_t>& file, std::string& text, std::string& error);

// Compiles script text to this project's bytecode (0xFA 0xFA ...). False with the compiler's
// message in error.
bool CompileScriptText(const std::string& text, const std::string& name, std::vector<uint8_t>& out, std::string& error);

}  // namespace qvact
