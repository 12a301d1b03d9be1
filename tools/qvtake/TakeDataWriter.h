#pragma once
// Writer of 2-D take data files (versions 5, 6 and 7 and later) from a plain
// description; tests, fuzz seeds, benchmarks and the demo make their files with
// it. Counts are written from the lists unless an override is set, and names
// of 128 bytes or more fill their field with no NUL, so damaged files are made
// the same way as good ones.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QV4::tools {

struct TakePieceDesc {
  std::int32_t texture = 0;
  std::int16_t x = 0, y = 0, width = 0, height = 0, offsetX = 0, offsetY = 0;
  std::uint8_t kind = 1;  // 0 doubled, 2 with the block below, others plain
  std::int16_t blend = 0;
  std::uint8_t alpha = 255, red = 255, green = 255, blue = 255;
  std::int16_t scaleX = 100, scaleY = 100;
  std::int16_t rotateX = 0, rotateY = 0, rotateZ = 0;
};

struct TakeBoxDesc {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int16_t angle = 0;
};

struct TakeFrameDesc {
  std::int16_t duration = 1;              // version 5: the frame's end value
  std::vector<std::uint8_t> layerOrder;   // written only in extended takes (version 7, attachments)
  std::vector<TakePieceDesc> pieces;      // version 5 writes exactly the first (a default one if empty)
  std::array<std::int16_t, 24> values{};  // value 23 is stored in one byte
  std::array<std::int32_t, 2> flags{};
  std::optional<std::array<std::int32_t, 4>> body;  // left, top, right, bottom
  std::vector<TakeBoxDesc> targets;
  std::vector<TakeBoxDesc> contacts;
  std::array<std::array<std::int32_t, 2>, 3> points{};
  std::optional<std::int8_t> targetCount, contactCount;  // damaged files
};

struct TakeAttachmentDesc {
  std::int16_t index = 0;
  std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct TakeRecordDesc {
  std::int32_t key = 0;  // -1 alias, -2 continuation, 0 and above a motion id
  std::int32_t aliasNew = 0, aliasExisting = 0;
  std::int16_t value0 = 0, value1 = 0;
  std::uint8_t loop = 0;
  std::vector<TakeFrameDesc> frames;
  std::vector<TakeAttachmentDesc> attachments;  // version 7 and later
  std::optional<std::int8_t> attachmentCount;   // damaged files
  std::optional<std::int32_t> frameCount;       // damaged files
};

struct TakeDataDesc {
  std::uint8_t version = 6;
  std::vector<std::string> textures;
  std::vector<std::string> bmResources;  // version 7 and later
  std::vector<TakeRecordDesc> records;
  std::optional<std::int16_t> textureCount, bmCount;  // damaged files
  std::optional<std::int32_t> recordCount;            // damaged files
};

std::vector<std::uint8_t> WriteTakeData(const TakeDataDesc& file);

// Reads the text description qvtake takes (see main.cpp); false with a
// message naming the line on a mistake.
bool ParseTakeText(const std::string& text, TakeDataDesc& out, std::string& error);

}  // namespace QV4::tools
