#include "platform/host/text/Cp932.h"

#include <iconv.h>
#include <cerrno>

namespace host::text {

std::size_t CharSize(const char* p) {
  const unsigned char b = static_cast<unsigned char>(*p);
  if (b == 0) return 0;
  return IsLeadByte(b) && p[1] != '\0' ? 2 : 1;
}

const char* Next(const char* p) { return p + CharSize(p); }

const char* Prev(const char* start, const char* p) {
  if (p <= start) return start;
  const char* q = start;
  for (;;) {
    const std::size_t n = *q == '\0' ? 1 : CharSize(q);
    if (q + n >= p) return q;
    q += n;
  }
}

namespace {

// One converter per direction and thread; iconv_t keeps state and is not
// shareable between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Bytes of the CP932 character at the start of in that could not be converted:
// a lead byte with a valid trail byte goes as one character.
std::size_t Cp932BadLength(const unsigned char* in, std::size_t left) {
  if (left >= 2 && IsLeadByte(in[0]) && IsTrailByte(in[1])) return 2;
  return 1;
}

// Bytes of the UTF-8 sequence at the start of in: a well-formed sequence goes
// whole (one '?' per character), a stray byte alone.
std::size_t Utf8BadLength(const unsigned char* in, std::size_t left) {
  const unsigned char b = in[0];
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  if (n > left) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((in[i] & 0xC0) != 0x80) return 1;
  return n;
}

using BadLength = std::size_t (*)(const unsigned char*, std::size_t);

// Converts all of in; each sequence the converter refuses (or that ends the
// input half-way) becomes `substitute` and is skipped.
void Run(const Converter& converter, std::string_view in, std::string& out, std::string_view substitute,
         BadLength badLength) {
  iconv_t cd = converter.get();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // EILSEQ (nothing maps to it) or EINVAL (the input ends inside a character).
    out.append(substitute);
    const std::size_t skip = badLength(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
    inPtr += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

// Without a working converter (a C library without CP932), ASCII passes and
// everything else becomes substitutes: still an answer, never a failure.
void AsciiOnly(std::string_view in, std::string& out, std::string_view substitute, BadLength badLength) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    out.append(substitute);
    const std::size_t skip = badLength(p, left);
    p += skip;
    left -= skip;
  }
}

constexpr std::string_view kQuestion = "?";

Converter& ToUtf8() {
  thread_local Converter c("UTF-8", "CP932");
  return c;
}
Converter& ToUtf32le() {
  thread_local Converter c("UTF-32LE", "CP932");
  return c;
}
Converter& FromUtf8() {
  thread_local Converter c("CP932", "UTF-8");
  return c;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  out.reserve(cp932.size() * 3 / 2);
  if (ToUtf8().ok())
    Run(ToUtf8(), cp932, out, kQuestion, Cp932BadLength);
  else
    AsciiOnly(cp932, out, kQuestion, Cp932BadLength);
  return out;
}

std::u32string ToUtf32(std::string_view cp932) {
  std::u32string result;
  if (!ToUtf32le().ok()) {
    std::string ascii;
    AsciiOnly(cp932, ascii, kQuestion, Cp932BadLength);
    result.assign(ascii.begin(), ascii.end());
    return result;
  }
  std::string bytes;
  bytes.reserve(cp932.size() * 4);
  static constexpr char kQuestion32[4] = {'?', 0, 0, 0};
  Run(ToUtf32le(), cp932, bytes, std::string_view(kQuestion32, 4), Cp932BadLength);
  result.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    result.push_back(static_cast<char32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<char32_t>(b[3]) << 24)));
  }
  return result;
}

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  if (FromUtf8().ok())
    Run(FromUtf8(), utf8, out, kQuestion, Utf8BadLength);
  else
    AsciiOnly(utf8, out, kQuestion, Utf8BadLength);
  return out;
}

}  // namespace host::text
