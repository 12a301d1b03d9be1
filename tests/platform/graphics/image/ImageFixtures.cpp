#include "tests/platform/graphics/image/ImageFixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace QV4::test {

namespace {

void Put16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void WriteToBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// Only trivial locals here: libpng longjmps back on a writer error.
bool WritePngRows(png_structp png, png_infop info, const PngSpec& spec, Bytes& out, png_bytepp rows,
                  png_colorp palette, int paletteSize, png_color_16p trnsColour)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, WriteToBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height),
                 spec.bitDepth, spec.colorType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletteSize > 0)
        png_set_PLTE(png, info, palette, paletteSize);
    if (!spec.trnsAlpha.empty())
        png_set_tRNS(png, info, spec.trnsAlpha.data(), static_cast<int>(spec.trnsAlpha.size()), nullptr);
    if (spec.hasTrnsColour)
        png_set_tRNS(png, info, nullptr, 0, trnsColour);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

Bytes Le16(std::uint16_t v)
{
    Bytes out;
    Put16(out, v);
    return out;
}

Bytes Le32(std::uint32_t v)
{
    Bytes out;
    Put32(out, v);
    return out;
}

Bytes WriteBmp(const BmpSpec& spec)
{
    const std::size_t stride = (static_cast<std::size_t>(spec.bits) * spec.width + 31) / 32 * 4;
    const bool masks = spec.compression == 3 && spec.infoSize == 40;
    const std::uint32_t dataOffset = static_cast<std::uint32_t>(14 + spec.infoSize + (masks ? 12 : 0) +
                                                                spec.colourTable.size() * 4);
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<std::uint32_t>(dataOffset + stride * spec.height));
    Put32(out, 0);
    Put32(out, dataOffset);
    Put32(out, spec.infoSize);
    Put32(out, static_cast<std::uint32_t>(spec.width));
    Put32(out, static_cast<std::uint32_t>(spec.topDown ? -spec.height : spec.height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(spec.bits));
    Put32(out, spec.compression);
    Put32(out, static_cast<std::uint32_t>(stride * spec.height));
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, spec.colorsUsed);
    Put32(out, 0);
    // V4/V5 headers carry the masks first, then fields the decoder ignores.
    for (std::uint32_t i = 40; i < spec.infoSize; i += 4)
        Put32(out, spec.compression == 3 && i < 52 ? spec.masks[(i - 40) / 4] : 0);
    if (masks)
        for (std::uint32_t mask : spec.masks)
            Put32(out, mask);
    for (std::uint32_t entry : spec.colourTable)
        Put32(out, entry);
    if (spec.rows.size() != static_cast<std::size_t>(spec.height))
        throw std::logic_error("BmpSpec: one row a line");
    for (int i = 0; i < spec.height; ++i) {
        const Bytes& row = spec.rows[spec.topDown ? i : spec.height - 1 - i];
        Bytes padded(stride, 0);
        std::memcpy(padded.data(), row.data(), std::min(row.size(), stride));
        out.insert(out.end(), padded.begin(), padded.end());
    }
    return out;
}

Bytes WriteDds(const DdsSpec& spec)
{
    Bytes out = {'D', 'D', 'S', ' '};
    Put32(out, spec.headerSize);
    Put32(out, 0x1007 | (spec.mipCount ? 0x20000u : 0u));  // caps, height, width, pixel format
    Put32(out, spec.height);
    Put32(out, spec.width);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, spec.mipCount);
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, 32);   // pixel format size
    Put32(out, 0x4);  // four-CC flag
    Put32(out, spec.fourCc);
    for (int i = 0; i < 5; ++i)
        Put32(out, 0);
    Put32(out, 0x1000);  // texture caps
    Put32(out, spec.caps2);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), spec.blocks.begin(), spec.blocks.end());
    return out;
}

Bytes WritePng(const PngSpec& spec)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        throw std::runtime_error("WritePng: libpng");
    std::vector<png_bytep> rows;
    for (const Bytes& row : spec.rows)
        rows.push_back(const_cast<png_bytep>(row.data()));
    std::vector<png_color> palette;
    for (std::size_t i = 0; i + 2 < spec.paletteRgb.size(); i += 3)
        palette.push_back({spec.paletteRgb[i], spec.paletteRgb[i + 1], spec.paletteRgb[i + 2]});
    png_color_16 colour{};
    colour.red = spec.trnsRed;
    colour.green = spec.trnsGreen;
    colour.blue = spec.trnsBlue;
    colour.gray = spec.trnsGrey;
    Bytes out;
    const bool ok = WritePngRows(png, info, spec, out, rows.data(), palette.data(),
                                 static_cast<int>(palette.size()), &colour);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw std::runtime_error("WritePng: bad spec");
    return out;
}

void SetPngSize(Bytes& png, std::uint32_t width, std::uint32_t height)
{
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    PutBe32(png.data() + 16, width);
    PutBe32(png.data() + 20, height);
    const uLong crc = crc32(0, png.data() + 12, 4 + 13);
    PutBe32(png.data() + 29, static_cast<std::uint32_t>(crc));
}

} // namespace QV4::test
