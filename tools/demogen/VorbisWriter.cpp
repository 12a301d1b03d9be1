/*
 * Encodes a generated signal as Ogg Vorbis in memory. The three header packets are flushed onto
 * their own pages first. The signal is then fed in 1024-frame chunks, and after each chunk every
 * finished block is drained into packets and pages. An end-of-input call and a final flush emit
 * the last pages, after which all encoder and stream state is cleared.
 */
#include "tools/demogen/VorbisWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <stdexcept>

namespace QvDemo {

namespace {

void AppendPage(std::vector<std::uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

std::vector<std::uint8_t> EncodeVorbis(int channels, int rate, std::size_t frames, const VorbisSignal& sample,
                                       int serial, const char* title) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    // Nothing else has been set up yet, so only vi needs clearing before the throw.
    vorbis_info_clear(&vi);
    throw std::runtime_error("the Vorbis encoder refused its settings");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  if (title) vorbis_comment_add_tag(&vc, "TITLE", title);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::vector<std::uint8_t> out;
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Flushing here puts the headers on pages of their own before any audio page.
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) AppendPage(out, page);

  constexpr std::size_t kChunk = 1024;
  auto drain = [&] {
    // Each ready block is analysed and passed through bitrate management. pageout only emits full
    // pages, so audio pages form as data accumulates.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) AppendPage(out, page);
      }
    }
  };
  for (std::size_t at = 0; at < frames; at += kChunk) {
    const std::size_t n = std::min(kChunk, frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, int(n));
    for (std::size_t i = 0; i < n; ++i)
      for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = sample(at + i, ch);
    vorbis_analysis_wrote(&vd, int(n));
    drain();
  }
  // Writing zero frames marks the end of input, so the following drain yields the final packets.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &page)) AppendPage(out, page);

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace QvDemo
