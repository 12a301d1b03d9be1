#include "platform/host/image/JpegWriter.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

// libjpeg reports errors through error_exit, which must not return. It
// longjmps back into Compress, which has no C++ objects to skip; the output
// buffer is malloc'd and freed by the caller whatever happened.

namespace host {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  errors->base.format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

// Destination growing a malloc'd buffer, so that a longjmp leaves nothing
// but one pointer to free.
struct MemoryDestination {
  jpeg_destination_mgr base;
  JOCTET* buffer;
  std::size_t capacity;
  std::size_t used;  // set when compression finishes
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = dest->capacity;
}

boolean GrowDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const std::size_t grown = dest->capacity * 2;
  auto* buffer = static_cast<JOCTET*>(std::realloc(dest->buffer, grown));
  if (!buffer) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  }
  dest->base.next_output_byte = buffer + dest->capacity;
  dest->base.free_in_buffer = grown - dest->capacity;
  dest->buffer = buffer;
  dest->capacity = grown;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->used = dest->capacity - dest->base.free_in_buffer;
}

// Everything libjpeg touches lives here, outside the frame that calls setjmp,
// so nothing in that frame is left indeterminate by the longjmp.
struct Compression {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  MemoryDestination dest;
};

// setjmp frame: no locals at all.
bool Compress(const PixelView& view, int quality, Compression& job) {
  jpeg_compress_struct& cinfo = job.cinfo;
  cinfo.err = jpeg_std_error(&job.errors.base);
  job.errors.base.error_exit = OnJpegError;
  job.errors.base.output_message = OnJpegMessage;
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  job.dest.base.init_destination = InitDestination;
  job.dest.base.empty_output_buffer = GrowDestination;
  job.dest.base.term_destination = TermDestination;
  cinfo.dest = &job.dest.base;

  cinfo.image_width = static_cast<JDIMENSION>(view.width);
  cinfo.image_height = static_cast<JDIMENSION>(view.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = view.order == PixelOrder::Bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {
        const_cast<JSAMPLE*>(view.pixels + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * view.pitch)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

void LogJpegError(const char* what, const char* detail) { std::fprintf(stderr, "jpeg: %s: %s\n", what, detail); }

}  // namespace

bool EncodeJpeg(const PixelView& view, std::vector<std::uint8_t>& out, int quality) {
  out.clear();
  // Sizes are libjpeg's to judge (empty or too big is an error there); the
  // rows it will read must exist.
  if (!view.pixels) {
    LogJpegError("cannot encode", "no pixels");
    return false;
  }
  const std::ptrdiff_t magnitude = view.pitch < 0 ? -view.pitch : view.pitch;
  if (view.width < 0 || view.height < 0 || magnitude < static_cast<std::ptrdiff_t>(view.width) * 4) {
    LogJpegError("cannot encode", "row pitch is smaller than a row");
    return false;
  }
  Compression job{};
  job.dest.capacity = 64 * 1024;
  job.dest.buffer = static_cast<JOCTET*>(std::malloc(job.dest.capacity));
  if (!job.dest.buffer) {
    LogJpegError("cannot encode", "out of memory");
    return false;
  }
  const bool ok = Compress(view, quality < 1 ? 1 : quality > 100 ? 100 : quality, job);
  if (ok)
    out.assign(job.dest.buffer, job.dest.buffer + job.dest.used);
  else
    LogJpegError("compression failed", job.errors.message);
  std::free(job.dest.buffer);
  return ok;
}

bool SaveJpegFile(const char* path, const PixelView& view, int quality) {
  std::vector<std::uint8_t> encoded;
  if (!path || !EncodeJpeg(view, encoded, quality)) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    LogJpegError(path, std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    LogJpegError(path, "write failed");
    std::remove(path);
    return false;
  }
  return true;
}

}  // namespace host
