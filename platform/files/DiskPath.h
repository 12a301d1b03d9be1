#pragma once
// Disk paths as scripts write them: '\\' or '/' separators and any letter case
// (the content was made on a case-insensitive file system). Relative paths are
// taken from the current directory, which the program sets to its own folder.

#include <string>
#include <string_view>

namespace QV4 {

// Turns '\\' into '/' and, for every element that does not exist as written,
// uses an entry of the same name in another ASCII letter case when there is
// one. Elements that match nothing are kept as written, so the result can
// still name a file that is about to be created.
std::string ResolveDiskPath(std::string_view path);

}  // namespace QV4
