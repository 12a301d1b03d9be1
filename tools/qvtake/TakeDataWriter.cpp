/*
 * Turns a take description into binary take data, and reads that description from a line-based
 * text form. ParseTakeText fills a TakeDataDesc record by record: frames attach to the latest
 * take, and pieces, boxes and values attach to its latest frame. WriteTakeData then walks the same
 * structure, and the version decides which sections and which frame layout appear. Each count
 * field can be set explicitly, in which case it is written as given rather than taken from the
 * size of the list that follows.
 */
#include "tools/qvtake/TakeDataWriter.h"

#include "tools/meshwriter/ByteWriter.h"

#include <sstream>

namespace QV4::tools {

namespace {

// Writes one piece: the texture index, the six 16-bit rectangle and offset fields, then endValue
// when given, then the kind byte. Only kind 2 carries the blend, colour, scale and rotation fields
// after it.
void PutRectAndKind(ByteWriter& out, const TakePieceDesc& p, const std::int16_t* endValue) {
  out.I32(p.texture);
  for (std::int16_t v : {p.x, p.y, p.width, p.height, p.offsetX, p.offsetY}) out.I16(v);
  if (endValue) out.I16(*endValue);
  out.U8(p.kind);
  if (p.kind == 2) {
    out.I16(p.blend);
    out.U8(p.alpha);
    out.U8(p.red);
    out.U8(p.green);
    out.U8(p.blue);
    for (std::int16_t v : {p.scaleX, p.scaleY, p.rotateX, p.rotateY, p.rotateZ}) out.I16(v);
  }
}

// The count byte comes from count when set, otherwise from boxes.size(). Every box in the list is
// written either way, so a set count can disagree with what follows.
void PutBoxes(ByteWriter& out, const std::vector<TakeBoxDesc>& boxes, std::optional<std::int8_t> count) {
  out.I8(count ? *count : std::int8_t(boxes.size()));
  for (const auto& b : boxes) {
    out.I32(b.left);
    out.I32(b.top);
    out.I32(b.right);
    out.I32(b.bottom);
    out.I16(b.angle);
  }
}

// Values are not written in index order: 0 to 17 first, then 21 and 22, then 23 narrowed to a
// byte, and 18 to 20 only at the very end after the points. Reordering these calls changes the
// layout.
void PutTail(ByteWriter& out, const TakeFrameDesc& f) {
  for (int i = 0; i < 18; ++i) out.I16(f.values[i]);
  out.I16(f.values[21]);
  out.I16(f.values[22]);
  out.I8(std::int8_t(f.values[23]));
  out.I32(f.flags[0]);
  out.I32(f.flags[1]);
  // A presence byte, followed by the four body integers only when the body is set.
  out.U8(f.body ? 1 : 0);
  if (f.body)
    for (std::int32_t v : *f.body) out.I32(v);
  PutBoxes(out, f.targets, f.targetCount);
  PutBoxes(out, f.contacts, f.contactCount);
  for (const auto& p : f.points) {
    out.I32(p[0]);
    out.I32(p[1]);
  }
  for (int i = 18; i < 21; ++i) out.I16(f.values[i]);
}

}  // namespace

std::vector<std::uint8_t> WriteTakeData(const TakeDataDesc& file) {
  ByteWriter out;
  out.U8(file.version);
  // Each texture name goes into a fixed 128-byte field, which is why the parser refuses names of
  // 128 bytes or more.
  out.I16(file.textureCount ? *file.textureCount : std::int16_t(file.textures.size()));
  for (const auto& t : file.textures) out.FixedName(t, 128);
  // Versions 7 to 127 add the bm name list and per-record attachments; version 128 and up gets the
  // older layout here.
  const bool v7 = file.version >= 7 && file.version < 128;
  if (v7) {
    out.I16(file.bmCount ? *file.bmCount : std::int16_t(file.bmResources.size()));
    for (const auto& b : file.bmResources) out.FixedName(b, 128);
  }
  out.I32(file.recordCount ? *file.recordCount : std::int32_t(file.records.size()));
  for (const auto& r : file.records) {
    std::int8_t attachments = 0;
    if (v7) {
      // The count kept here, override included, also decides below whether each frame writes its
      // layer order.
      attachments = r.attachmentCount ? *r.attachmentCount : std::int8_t(r.attachments.size());
      out.I8(attachments);
      for (const auto& a : r.attachments) {
        out.I16(a.index);
        for (float f : a.matrix) out.F32(f);
      }
    }
    out.I32(r.key);
    // Key -1 marks an alias record: only the new and existing ids follow, with no values or
    // frames.
    if (r.key == -1) {
      out.I32(r.aliasNew);
      out.I32(r.aliasExisting);
      continue;
    }
    out.I16(r.value0);
    out.I16(r.value1);
    out.U8(r.loop);
    out.I32(r.frameCount ? *r.frameCount : std::int32_t(r.frames.size()));
    for (const auto& f : r.frames) {
      // A version 5 frame holds exactly one piece, with the duration placed after its rectangle.
      // An empty frame writes a default piece, and any later pieces are not written.
      if (file.version == 5) {
        const TakePieceDesc piece = f.pieces.empty() ? TakePieceDesc{} : f.pieces[0];
        PutRectAndKind(out, piece, &f.duration);
      } else {
        out.I16(f.duration);
        if (v7 && attachments != 0) {
          // The layer order length is narrowed to one byte.
          out.U8(std::uint8_t(f.layerOrder.size()));
          out.Raw(f.layerOrder.data(), f.layerOrder.size());
        }
        out.U8(std::uint8_t(f.pieces.size()));
        for (const auto& p : f.pieces) PutRectAndKind(out, p, nullptr);
      }
      PutTail(out, f);
    }
  }
  return out.Take();
}

// Each line is a word followed by its numbers; text after '#' is ignored and blank lines are
// skipped. out is reset first, so on failure it holds what was parsed before the failing line, and
// error names that line, counted from 1.
bool ParseTakeText(const std::string& text, TakeDataDesc& out, std::string& error) {
  out = TakeDataDesc{};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    // The frame later words apply to: the last frame of the last record, or none when there is no
    // record, the last record is an alias, or it has no frames yet.
    auto frame = [&]() -> TakeFrameDesc* {
      if (out.records.empty() || out.records.back().key == -1 || out.records.back().frames.empty()) return nullptr;
      return &out.records.back().frames.back();
    };
    long a = 0, b = 0, c = 0, d = 0, e = 0;
    if (word == "version") {
      if (!(words >> a) || a < 5 || a > 127) return fail("version must be 5 to 127");
      out.version = std::uint8_t(a);
    } else if (word == "texture") {
      std::string name;
      if (!(words >> name) || name.size() >= 128) return fail("texture needs a name under 128 bytes");
      out.textures.push_back(name);
    } else if (word == "bm") {
      std::string name;
      if (!(words >> name) || name.size() >= 128) return fail("bm needs a name under 128 bytes");
      out.bmResources.push_back(name);
    } else if (word == "motion" || word == "next") {
      TakeRecordDesc r;
      if (word == "motion") {
        if (!(words >> a) || a < 0) return fail("motion needs an id of 0 or more");
        r.key = std::int32_t(a);
      } else {
        // 'next' starts a take with key -2 in place of an explicit id.
        r.key = -2;
      }
      std::string flag;
      while (words >> flag) {
        if (flag == "loop")
          r.loop = 1;
        else
          return fail("unknown take option " + flag);
      }
      out.records.push_back(r);
    } else if (word == "alias") {
      if (!(words >> a >> b)) return fail("alias needs a new and an existing id");
      TakeRecordDesc r;
      r.key = -1;
      r.aliasNew = std::int32_t(a);
      r.aliasExisting = std::int32_t(b);
      out.records.push_back(r);
    } else if (word == "frame") {
      // A frame may follow a motion or next record, but not an alias.
      if (out.records.empty() || out.records.back().key == -1) return fail("frame outside a take");
      if (!(words >> a) || a < -32768 || a > 32767) return fail("frame needs a duration");
      TakeFrameDesc f;
      f.duration = std::int16_t(a);
      out.records.back().frames.push_back(f);
    } else if (word == "piece") {
      TakeFrameDesc* f = frame();
      if (!f) return fail("piece outside a frame");
      TakePieceDesc p;
      long ox = 0, oy = 0, kind = 1;
      if (!(words >> a >> b >> c >> d >> e >> ox >> oy))
        return fail("piece needs texture x y width height offset-x offset-y");
      // The kind is optional and stays 1 when the line ends here; kind 2 is the one that writes
      // the extra piece fields.
      words >> kind;
      // The index must name a texture line already read, so textures must be listed before the
      // pieces that use them.
      if (a < 0 || std::size_t(a) >= out.textures.size()) return fail("piece names a texture not listed");
      p.texture = std::int32_t(a);
      p.x = std::int16_t(b);
      p.y = std::int16_t(c);
      p.width = std::int16_t(d);
      p.height = std::int16_t(e);
      p.offsetX = std::int16_t(ox);
      p.offsetY = std::int16_t(oy);
      p.kind = std::uint8_t(kind);
      f->pieces.push_back(p);
    } else if (word == "body" || word == "target" || word == "contact") {
      TakeFrameDesc* f = frame();
      if (!f) return fail(word + " outside a frame");
      if (!(words >> a >> b >> c >> d)) return fail(word + " needs left top right bottom");
      if (word == "body") {
        f->body = std::array<std::int32_t, 4>{std::int32_t(a), std::int32_t(b), std::int32_t(c), std::int32_t(d)};
      } else {
        // The angle is optional; without it the box gets 0.
        words >> e;
        TakeBoxDesc box{std::int32_t(a), std::int32_t(b), std::int32_t(c), std::int32_t(d), std::int16_t(e)};
        (word == "target" ? f->targets : f->contacts).push_back(box);
      }
    } else if (word == "point" || word == "value" || word == "flag") {
      TakeFrameDesc* f = frame();
      if (!f) return fail(word + " outside a frame");
      if (!(words >> a >> b)) return fail(word + " needs an index and a value");
      if (word == "point") {
        // A point takes a third number, its y, after the index and x.
        if (a < 0 || a > 2 || !(words >> c)) return fail("point needs an index 0-2, x and y");
        f->points[std::size_t(a)] = {std::int32_t(b), std::int32_t(c)};
      } else if (word == "value") {
        if (a < 0 || a > 23) return fail("value index must be 0-23");
        f->values[std::size_t(a)] = std::int16_t(b);
      } else {
        if (a < 0 || a > 1) return fail("flag index must be 0 or 1");
        f->flags[std::size_t(a)] = std::int32_t(b);
      }
    } else {
      return fail("unknown word " + word);
    }
  }
  return true;
}

}  // namespace QV4::tools
