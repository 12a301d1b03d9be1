#pragma once
// Stored package names as text, and disk names back to stored names, without
// losing a byte.
//
// Stored names are code page 932 bytes, but any byte other than zero can be
// stored. Shown as UTF-8, a character is written as itself only when it
// converts back to the very same bytes; every other byte (one with no code
// page 932 form, half of a character that does not convert, a character that
// converts back to other bytes, a control byte) is written as \xNN, two
// capital hex digits. So two different stored names never show alike.
//
// The disk form is what extract writes and pack reads: '\\' separators become
// '/', and pack turns each \xNN back into its byte. The listing form keeps
// '\\' as stored, written \x5C only where an 'x' follows it, so that it cannot
// be read as the start of an escape.

#include <string>
#include <string_view>
#include <vector>

namespace QV4 {

enum class NameForm { Listing, Disk };

std::string ShowPackageName(std::string_view stored, NameForm form);

// The stored name of a relative disk path (UTF-8, '/' separators, \xNN
// escapes). A run of text with no code page 932 form is stored as its UTF-8
// bytes and named in `verbatim`. False, with the reason in error, for a '\\'
// that starts no escape, or an escape of a zero byte or a separator.
bool ParseDiskName(std::string_view disk, std::string& stored, std::vector<std::string>& verbatim, std::string& error);

// The stored name of a package path in its listing form (what `list` shows,
// and what --prefix takes): as ParseDiskName, but '\\' is the folder separator
// it is in package paths and is stored as it is, unless it starts a \xNN
// escape (\x5C stands for a '\\' followed by 'x'). Only an escape of a zero
// byte is refused.
bool ParseListedName(std::string_view listed, std::string& stored, std::vector<std::string>& verbatim,
                     std::string& error);

}  // namespace QV4
