/*
 * Converts package names between their stored bytes and text: ShowPackageName writes stored bytes
 * as UTF-8 with \xNN escapes, and ParseName, behind ParseDiskName and ParseListedName, reads that
 * text back to the same bytes. The two forms differ only in how a backslash is treated.
 */
#include "tools/qvpack/PackageNames.h"

#include "platform/host/text/Cp932.h"

#include <algorithm>

namespace QV4 {

namespace {

void PutEscape(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string ShowPackageName(std::string_view stored, NameForm form) {
  std::string out;
  for (std::size_t i = 0; i < stored.size();) {
    const auto b = static_cast<unsigned char>(stored[i]);
    if (b < 0x80) {
      // For example the stored listing name a\xy (a backslash, then x) shows as a\x5Cxy, which
      // ParseListedName reads back to the same three bytes.
      if (b < 0x20 || b == 0x7F)
        PutEscape(out, b);
      else if (b == '\\' && form == NameForm::Disk)
        out += '/';
      else if (b == '\\' && i + 1 < stored.size() && stored[i + 1] == 'x')
        PutEscape(out, b);
      else
        out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A lead byte forms a two-byte unit only when a trail byte follows it; a lead byte at the end
    // or before a non-trail byte is taken alone and, failing to convert, is escaped.
    const bool pair = host::text::IsLeadByte(b) && i + 1 < stored.size() &&
                      host::text::IsTrailByte(static_cast<unsigned char>(stored[i + 1]));
    const std::string_view unit = stored.substr(i, pair ? 2 : 1);
    const std::string utf8 = host::text::Cp932ToUtf8(unit);
    // Some characters have two codes (NEC and IBM rows): only the one that
    // converts back is written as the character.
    if (utf8 != "?" && host::text::Utf8ToCp932(utf8) == unit)
      out += utf8;
    else
      for (char c : unit) PutEscape(out, static_cast<unsigned char>(c));
    i += unit.size();
  }
  return out;
}

namespace {

// Literal characters gather in run, which storeRun flushes before each escaped byte and at the
// end, so escaped bytes land between the converted text in order.
bool ParseName(std::string_view text, NameForm form, std::string& stored, std::vector<std::string>& verbatim,
               std::string& error) {
  stored.clear();
  std::string run;
  auto storeRun = [&] {
    if (run.empty()) return;
    std::string cp932 = host::text::Utf8ToCp932(run);
    // A non-ASCII run that does not survive the round trip is stored as its UTF-8 bytes and
    // reported in verbatim; an ASCII run is always taken as converted.
    if (!IsAscii(run) && host::text::Cp932ToUtf8(cp932) != run) {
      verbatim.push_back(run);
      cp932 = run;
    }
    stored += cp932;
    run.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      run += text[i++];
      continue;
    }
    // An escape needs the backslash, 'x' and two hex digits inside the text; "\x4" at the end or
    // "\x4g" leaves low at -1.
    const int high = i + 3 < text.size() && text[i + 1] == 'x' ? HexDigit(text[i + 2]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 3]) : -1;
    if (low < 0 && form == NameForm::Listing) {
      run += text[i++];  // a separator, ASCII in every code page
      continue;
    }
    if (low < 0) {
      error =
          "a '\\' in a file or folder name cannot be stored, because package paths use it to separate folders "
          "(\\xNN, two hex digits, stands for one byte of a name); rename it";
      return false;
    }
    const int byte = high * 16 + low;
    // In the disk form an escaped '/' or '\\' is refused as well as a zero, since either would
    // store a folder separator.
    if (byte == 0 || (form == NameForm::Disk && (byte == '/' || byte == '\\'))) {
      error = form == NameForm::Disk
                  ? "\\x00, \\x2F and \\x5C cannot be stored in a name (a zero byte or a folder separator)"
                  : "\\x00 cannot be stored in a name";
      return false;
    }
    storeRun();
    stored += static_cast<char>(byte);
    i += 4;
  }
  storeRun();
  return true;
}

}  // namespace

bool ParseDiskName(std::string_view disk, std::string& stored, std::vector<std::string>& verbatim, std::string& error) {
  return ParseName(disk, NameForm::Disk, stored, verbatim, error);
}

bool ParseListedName(std::string_view listed, std::string& stored, std::vector<std::string>& verbatim,
                     std::string& error) {
  return ParseName(listed, NameForm::Listing, stored, verbatim, error);
}

}  // namespace QV4
