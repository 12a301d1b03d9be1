#pragma once
// How a frame's pixels (32-bit words 0xAARRGGBB in the machine's order, rows
// from the top) become the pixels of a window's visual: any TrueColor or
// DirectColor layout, taken from its channel masks, at 8, 16, 24 or 32 bits per
// pixel in either byte order. Built once per visual; converting is then a
// table look-up per channel, or a copy of each row when the layouts agree.

#include <array>
#include <cstddef>
#include <cstdint>

namespace host::display {

class VisualFormat {
 public:
  struct Description {
    bool trueColor = false;  // TrueColor or DirectColor: pixels made of channel bits
    int depth = 0;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    int bitsPerPixel = 0;
    bool msbFirst = false;  // the image's byte order
  };

  // False when such a visual cannot be drawn: not made of channels, a channel
  // mask that is empty or not one run of bits, or pixels of a size not written.
  bool Build(const Description& description);
  bool Usable() const { return bytesPerPixel_ != 0; }
  int BitsPerPixel() const { return bytesPerPixel_ * 8; }
  bool MsbFirst() const { return msbFirst_; }
  // The frame's rows are already the visual's pixels in the machine's byte order.
  bool CopiesAsIs() const { return sameAsFrame_ && fill_ == 0; }

  // Writes `height` rows of `width` frame pixels to `out`, `outStride` bytes apart.
  void Convert(const std::uint32_t* frame, int width, int height, char* out, std::size_t outStride) const;

 private:
  using Rows = void (*)(const VisualFormat&, const std::uint32_t*, int, int, char*, std::size_t);
  template <int Bytes, bool MsbFirst>
  static void ConvertRows(const VisualFormat& format, const std::uint32_t* frame, int width, int height, char* out,
                          std::size_t outStride);

  // Each channel's 8-bit value, scaled to its width and put at its place.
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
  std::uint32_t fill_ = 0;  // bits of the depth that no channel uses (alpha): set
  int bytesPerPixel_ = 0;
  bool msbFirst_ = false;
  bool sameAsFrame_ = false;  // rows copy as they are (with fill_ set)
  Rows rows_ = nullptr;       // the writer for the pixel size and byte order
};

}  // namespace host::display
