#pragma once
// The process-wide font settings that text layouts read: the default face
// name (empty until a script sets one) and fonts loaded from the package set,
// which text layouts can then name as their face.
//
// Threads: both are used from the script threads only (the default name is
// written and read there without a lock); the fonts go to the shared
// rasteriser, which locks itself.
#include <string>

namespace Act {

void SetDefaultFontName(std::string name);
const std::string& DefaultFontName();

// The face a new layout uses: the default face name when it is not empty,
// else "ＭＳ ゴシック".
std::string DefaultFaceForNewLayouts();

// Reads the whole file through the package set and adds its fonts to the
// shared rasteriser. False with the script error text in `error`:
// "Can't open file [path]" when no reader opens it, "Can't load font file
// [path]" when the bytes hold no font. A failed read is false with an empty
// error (nothing is raised for it).
bool LoadFont(const std::string& path, std::string& error);

}  // namespace Act
