#pragma once
// The demo game's pictures and sounds, made from plain geometry and simple
// synthesis so the repository holds no binary art. Everything here is a pure
// function of the code: no clock, no random source, fixed encoder settings,
// so every run gives the same bytes. qvdemogen writes the files; the demo
// build packs them.

#include <cstdint>
#include <string>
#include <vector>

namespace QvDemo {

// A picture as drawn: A8R8G8B8 words (0xAARRGGBB), top row first, straight
// (not premultiplied) alpha.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// Layouts the demo's takes and maps rely on.
constexpr int kEmblemSize = 256;                       // square, transparent outside the ring
constexpr int kTitleWidth = 1280, kTitleHeight = 720;  // opaque, the whole picture
constexpr int kCharacterFrameWidth = 32, kCharacterFrameHeight = 48;
constexpr int kCharacterFrames = 4;      // columns: 0 standing, 1-3 walking
constexpr int kCharacterDirections = 4;  // rows: down, left, right, up
constexpr int kCrystalFrameWidth = 32, kCrystalFrameHeight = 48;
constexpr int kCrystalFrames = 4;                 // a glint moving over the facets
constexpr int kTileWidth = 64, kTileHeight = 64;  // one row of tiles; ground diamonds fill the lower 32 rows
constexpr int kTileDiamondHeight = 32;
enum IsoTile { kTileGrass, kTileFlowers, kTilePath, kTileWall, kIsoTileCount };

Image DrawEmblem();
Image DrawTitleBackground();
Image DrawCharacterSheet();
Image DrawCrystal();
Image DrawIsoTiles();

// RGBA PNG (8 bits a channel), no time or text chunks.
std::vector<std::uint8_t> EncodePng(const Image& image);

// Sounds: 16-bit PCM at kSoundRate.
constexpr int kSoundRate = 44100;
constexpr double kPickupHz = 1760.0;
// The pickup effect: one mono tone at kPickupHz with a short attack and decay.
std::vector<std::int16_t> SynthPickup();
// The background music, stereo interleaved: an intro bar, then kBgmLoopLength
// frames that loop seamlessly from kBgmLoopStart. Every partial lies below
// 800 Hz, far from the pickup tone, so the two can be told apart by ear and
// by measurement.
constexpr std::uint32_t kBgmLoopStart = 2 * kSoundRate;
constexpr std::uint32_t kBgmLoopLength = 8 * kSoundRate;
std::vector<std::int16_t> SynthBgm();

// RIFF WAVE: "fmt " (plain PCM, 16 bytes) followed at once by "data".
std::vector<std::uint8_t> EncodeWave(const std::vector<std::int16_t>& samples, int channels, int rate);
// Ogg Vorbis (variable bit rate at a fixed quality) with a fixed stream serial.
std::vector<std::uint8_t> EncodeOggVorbis(const std::vector<std::int16_t>& interleaved, int channels, int rate);
// The loop-point file beside a stream: a RIFF WAVE holding only a "cue "
// chunk (the loop start, in frames) and a LIST "adtl" with one labelled region
// (the loop length, in frames).
std::vector<std::uint8_t> EncodeLoopPoints(std::uint32_t startFrame, std::uint32_t lengthFrames);

struct AssetFile {
  std::string name;  // relative to the demo's data folder
  std::vector<std::uint8_t> bytes;
};
// Every file, in a fixed order: image/*.png, sound/se/pickup.wav,
// sound/bgm/title.ogg and sound/bgm/title.sfl.
std::vector<AssetFile> MakeDemoAssets();

}  // namespace QvDemo
