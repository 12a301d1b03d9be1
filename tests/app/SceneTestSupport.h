#pragma once
// What the scene tests share: a recorder for the VM's print and error
// functions, fixture packages with boot scripts and the placeholder start-up
// act, and a JPEG reader for screenshots.

#include <jpeglib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "script/squirrel/squirrel.h"
#include "tests/platform/files/FilesTestSupport.h"
#include "tools/qvact/ActText.h"

namespace scene_test {

// Lines printed by scripts, with the thread that printed them.
struct PrintLine {
  std::string text;
  std::thread::id thread;
};

class PrintRecorder {
 public:
  static PrintRecorder& Get() {
    static PrintRecorder recorder;
    return recorder;
  }
  // Installs the recorder as vm's print and error function.
  static void Install(HSQUIRRELVM vm) { sq_setprintfunc(vm, &Print, &Error); }

  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    errors_.clear();
  }
  std::vector<PrintLine> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const PrintLine& line : lines_) out.push_back(line.text);
    return out;
  }
  std::string Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  static std::string Format(const SQChar* format, va_list args) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
  }
  static void Print(HSQUIRRELVM, const SQChar* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    std::lock_guard lock(Get().mutex_);
    Get().lines_.push_back({text, std::this_thread::get_id()});
  }
  static void Error(HSQUIRRELVM, const SQChar* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    std::lock_guard lock(Get().mutex_);
    Get().errors_ += text;
  }

  mutable std::mutex mutex_;
  std::vector<PrintLine> lines_;
  std::string errors_;
};

// The placeholder start-up act: a white circle of radius 160 around (640, 360),
// drawn with lines each frame.
inline const char* const kCircleLogoAct = R"(act stName=CircleLogo
global <<END
function Update() {
  local cx = 640.0, cy = 360.0, r = 160.0, n = 96;
  for (local i = 0; i < n; i++) {
    local a0 = 2.0 * PI * i / n, a1 = 2.0 * PI * (i + 1) / n;
    pl.DrawLine(cx + r * cos(a0), cy + r * sin(a0), cx + r * cos(a1), cy + r * sin(a1), 0xFFFFFFFF);
  }
}
END
layer layerID=0 stName=root
)";

inline std::vector<std::uint8_t> ActBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  qvact::RegisterActClasses();
  if (!qvact::BuildAct(text, "", bytes, error)) std::fprintf(stderr, "act not built: %s\n", error.c_str());
  return bytes;
}

// A package with the two boot scripts and the CircleLogo act (or another act
// under its name), written to path.
inline bool WriteBootPackage(const std::string& path, const std::string& boot, const std::string& global,
                             const std::string& logoAct = kCircleLogoAct) {
  QV4::PackageWriter writer;
  writer.AddFile("data/script/boot.nut", QV4::test::Bytes(boot));
  writer.AddFile("data/script/global.nut", QV4::test::Bytes(global));
  writer.AddFile("data/act/CircleLogo.act", ActBytes(logoAct));
  QV4::test::WritePackage(path, writer);
  return true;
}

// The global.nut of the fixture: the start-up act under ::act, as the demo has it.
inline const char* const kLoadCircleLogo =
    "::act <- {};\n"
    "::act.CircleLogo <- ::libact.LoadAct(\"data/act/CircleLogo.act\");\n";

// Width and height of a JPEG file that decodes whole; (0, 0) otherwise.
struct JpegSize {
  int width = 0;
  int height = 0;
};

inline JpegSize DecodeJpeg(const std::string& path) {
  JpegSize size;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return size;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  // A corrupt file makes libjpeg call exit(): these files come from our writer.
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&info)) {
    std::vector<JSAMPLE> row(std::size_t(info.output_width) * info.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    size.width = static_cast<int>(info.output_width);
    size.height = static_cast<int>(info.output_height);
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return size;
}

}  // namespace scene_test
