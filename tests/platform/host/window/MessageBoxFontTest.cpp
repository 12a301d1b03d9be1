// The boxes' Japanese texts on a real X server: SDL's X11 box draws with a core X
// font set, so the X server needs fonts for every charset the locale maps the
// texts to. Without a JIS X 0208 font the box shows the texts' raw JIS bytes in
// Latin letters; with no fonts beyond the server's built-in ones there is no box.

#include <X11/Xlib.h>

#include <clocale>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/BoxTexts.h"
#include "tests/support/TestXServer.h"

namespace {

// The base font name list SDL's X11 box passes to XCreateFontSet; Xlib puts each
// charset of the locale into its last two fields.
constexpr const char* kBoxFontNames = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";

// The box takes the user's locale; it can show these texts only under a UTF-8 one.
class UTF8Locale {
 public:
  UTF8Locale() : saved_(std::setlocale(LC_ALL, nullptr)) { active_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr; }
  UTF8Locale(const UTF8Locale&) = delete;
  UTF8Locale& operator=(const UTF8Locale&) = delete;
  ~UTF8Locale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool Active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

// Each character of `text` (UTF-8) on its own, line breaks left out.
std::vector<std::string> Characters(const char* text) {
  std::vector<std::string> characters;
  for (const char* p = text; *p != '\0';) {
    std::size_t length = 1;
    while ((static_cast<unsigned char>(p[length]) & 0xC0) == 0x80) ++length;
    if (*p != '\n') characters.emplace_back(p, length);
    p += length;
  }
  return characters;
}

TEST(MessageBoxFont, TheBoxFontSetDrawsEveryCharacterOfTheBoxTexts) {
  UTF8Locale locale;
  ASSERT_TRUE(locale.Active()) << "no C.UTF-8 locale";
  // A server of the test's own, started now, sees the fonts installed now.
  testsupport::TestXServer server;
  if (!server.Start()) GTEST_SKIP() << "no Xvfb to run on";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(XOpenDisplay(server.Name().c_str()), &XCloseDisplay);
  ASSERT_NE(connection, nullptr);
  Display* display = connection.get();
  ASSERT_TRUE(XSupportsLocale());

  char** missing = nullptr;
  int missingCount = 0;
  char* defaultText = nullptr;
  XFontSet fonts = XCreateFontSet(display, kBoxFontNames, &missing, &missingCount, &defaultText);
  std::string missingNames;
  for (int i = 0; i < missingCount; ++i) missingNames += std::string(" ") + missing[i];
  if (missing != nullptr) XFreeStringList(missing);
  // A charset without a font is drawn with another charset's font: raw code bytes.
  ASSERT_NE(fonts, nullptr) << "no font set; X fonts missing for:" << missingNames;
  EXPECT_EQ(missingCount, 0) << "X fonts missing for:" << missingNames;

  // The program's own box texts and the button's (the captions are the window manager's to draw).
  std::vector<const char*> texts(std::begin(app::kBoxTexts), std::end(app::kBoxTexts));
  texts.push_back("OK");
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    for (const std::string& character : Characters(text)) {
      XRectangle ink{}, logical{};
      Xutf8TextExtents(fonts, character.data(), static_cast<int>(character.size()), &ink, &logical);
      EXPECT_GT(ink.width, 0) << "no glyph for " << character;
    }
  }
  XFreeFontSet(display, fonts);
}

}  // namespace
