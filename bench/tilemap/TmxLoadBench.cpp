// Loading a 256 x 256 map of four layers (csv, and base64 with zlib) against the floor set by
// libxml2 parsing the same bytes with empty callbacks. The goal: Load within twice the floor.
// InflateOnly/base64_zlib inflates the four layers' zlib streams and nothing else: a load cannot
// take less, so where it exceeds twice the floor the goal cannot be met for that encoding.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "platform/files/Compression.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/TMXFileResource.h"

namespace {

using namespace ActEx::test;

uint32_t CellOf(size_t i, int layer) { return static_cast<uint32_t>((i * 7 + layer) % 17); }

const std::string& MapText(TmxEncoding encoding) {
  static std::string texts[2];
  std::string& text = texts[encoding == TmxEncoding::Csv ? 0 : 1];
  if (text.empty()) {
    TmxMap map;
    map.width = 256;
    map.height = 256;
    for (int l = 0; l < 4; ++l) {
      TmxLayer layer;
      layer.name = "layer" + std::to_string(l);
      layer.cells.resize(256 * 256);
      for (size_t i = 0; i < layer.cells.size(); ++i) layer.cells[i] = CellOf(i, l);
      map.layers.push_back(layer);
    }
    TmxWriteOptions options;
    options.encoding = encoding;
    text = WriteTmx(map, options);
  }
  return text;
}

// Both sides allocate buffers of the file's size every round; keeping freed memory in the heap
// stops the comparison from measuring the kernel's page faults instead of parsing.
const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

void Load(benchmark::State& state, TmxEncoding encoding) {
  const std::string& text = MapText(encoding);
  // Load seeks to the start itself, so one stream serves every round.
  Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
  for (auto _ : state) {
    auto* tmx = new ActEx::TMXFileResource;
    if (!tmx->Load(&io, 0)) state.SkipWithError(tmx->LastError().c_str());
    benchmark::DoNotOptimize(tmx->layers.data());
    tmx->DetachSelf();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The floor: the same SAX1 parse with callbacks that do nothing.
void ParseOnly(benchmark::State& state, TmxEncoding encoding) {
  const std::string& text = MapText(encoding);
  xmlInitParser();
  xmlSAXHandler sax{};
  sax.startElement = [](void*, const xmlChar*, const xmlChar**) {};
  sax.endElement = [](void*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  sax.startDocument = [](void*) {};
  sax.endDocument = [](void*) {};
  for (auto _ : state) {
    // The copy matches Load's own read of the stream into a buffer.
    std::vector<char> buffer(text.begin(), text.end());
    benchmark::DoNotOptimize(xmlSAXUserParseMemory(&sax, nullptr, buffer.data(), static_cast<int>(buffer.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The part of a base64+zlib load no parser can avoid: inflating each layer's stream (the same
// streams the map text holds) into its 256 KiB of cells.
void InflateOnly(benchmark::State& state) {
  std::vector<std::string> streams;
  for (int l = 0; l < 4; ++l) {
    std::vector<uint32_t> gids(256 * 256);
    for (size_t i = 0; i < gids.size(); ++i) gids[i] = CellOf(i, l);
    streams.push_back(ZlibCompress(CellBytes(gids)));
  }
  std::vector<uint8_t> cells(256 * 256 * 4);
  for (auto _ : state)
    for (const std::string& s : streams)
      if (QV4::Uncompress(s.data(), s.size(), cells.data(), cells.size()) != cells.size())
        state.SkipWithError("inflate failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(MapText(TmxEncoding::Base64Zlib).size()));
}

BENCHMARK_CAPTURE(Load, csv, TmxEncoding::Csv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseOnly, csv, TmxEncoding::Csv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, base64_zlib, TmxEncoding::Base64Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseOnly, base64_zlib, TmxEncoding::Base64Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateOnly)->Name("InflateOnly/base64_zlib")->Unit(benchmark::kMillisecond);

}  // namespace
