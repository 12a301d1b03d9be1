#pragma once
// Disk paths as scripts write them: code page 932 bytes, '\\' or '/' separators
// and any letter case (the content was made on a case-insensitive Windows file
// system). Names on this disk are UTF-8, but files copied from a Windows archive
// may keep code page 932 names. Relative paths are taken from the current
// directory, which the program sets to its own folder.

#include <string>
#include <string_view>

namespace QV4 {

// The disk path for a script's path: separators become '/', and each element is
// looked up as its UTF-8 form, then that form in another ASCII letter case, then
// its code page 932 bytes as written or in another case (so a UTF-8 path that
// exists, such as the program's own folder, is found too). Elements that match
// nothing take their UTF-8 form, so a file about to be created gets a UTF-8 name.
std::string ResolveDiskPath(std::string_view path);

// A name read from the disk as scripts see it: UTF-8 names in code page 932,
// anything else (a name already in code page 932) as it is.
std::string DiskNameToScript(std::string_view name);

}  // namespace QV4
