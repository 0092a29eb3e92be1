#include "media/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace zarno::media {
namespace {

constexpr int kQuantisedColours = 256;
constexpr uint8_t kDotsPerCentimetre = 2;

enum class ColourKind { Grey, Colour, Cmyk };

// What one decoding asks for; kept in the decoder so that nothing the error exit may skip over
// lives in registers or in C++ objects.
struct Request {
  std::FILE* file;  // the stdio source when set, else `memory`
  const uint8_t* memory;
  std::size_t memorySize;
  int bits;
  int32_t maxWidth;
  int32_t maxHeight;
};

// Everything libjpeg's callbacks reach (through client_data). Plain data only: the error exit
// leaves libjpeg with longjmp, which runs no destructors.
struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf abandon;
  Request request;
  const char* name;
  void (*standardEmit)(j_common_ptr, int);
  char message[JMSG_LENGTH_MAX + 256];
  char detail[JMSG_LENGTH_MAX];  // libjpeg's text alone, for the user
  bool tooLarge;
};

Decoder& decoderOf(j_common_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }

// A picture that fails to load is not worth a message box, so the text goes nowhere; it is still
// formatted, with the file name, as a debugger would show it.
void formatMessage(j_common_ptr cinfo) {
  Decoder& decoder = decoderOf(cinfo);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(decoder.message, sizeof decoder.message, "%s: %s", decoder.name, text);
  std::snprintf(decoder.detail, sizeof decoder.detail, "%s", text);
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  formatMessage(cinfo);
  std::longjmp(decoderOf(cinfo).abandon, 1);
}

void outputMessage(j_common_ptr cinfo) { formatMessage(cinfo); }

// libjpeg finishes a file that ends early, or whose data runs out before its picture does, with
// grey; such a file is refused instead, so that the previous source picture stays. Other warnings
// (stray bytes, a bad code here and there) are common in real files and only noted.
void emitMessage(j_common_ptr cinfo, int level) {
  const int code = cinfo->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) errorExit(cinfo);
  decoderOf(cinfo).standardEmit(cinfo, level);
}

// Called between rows of every scan: every scan of a multi-scan file is a pass over the whole
// picture, so a small file with thousands of scans could keep the decoder busy for minutes.
void monitorProgress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  const auto scans = static_cast<uint64_t>(std::max(cinfo->input_scan_number, 0));
  const uint64_t pixels = uint64_t{cinfo->image_width} * cinfo->image_height;
  if (scans > uint64_t{kMaxJpegScans} || scans * pixels > kMaxJpegScanPixels) {
    Decoder& decoder = decoderOf(common);
    std::snprintf(decoder.message, sizeof decoder.message, "%s: too many scans for its size", decoder.name);
    std::snprintf(decoder.detail, sizeof decoder.detail, "too many scans for its size");
    std::longjmp(decoder.abandon, 1);
  }
}

// Comment and APP12 markers carry nothing a source picture needs.
boolean skipMarker(j_decompress_ptr cinfo) {
  jpeg_source_mgr* source = cinfo->src;
  unsigned length = 0;
  for (int i = 0; i < 2; ++i) {
    // Our sources never suspend: at the end of the data they insert an end marker (and warn).
    if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo)) return FALSE;
    length = length << 8 | GETJOCTET(*source->next_input_byte);
    ++source->next_input_byte;
    --source->bytes_in_buffer;
  }
  if (length > 2) (*source->skip_input_data)(cinfo, static_cast<long>(length - 2));
  return TRUE;
}

// Adobe's CMYK files (the ones with an Adobe marker) store the inks inverted: 255 is no ink.
void cmykToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const int c = inverted ? cmyk[0] : 255 - cmyk[0], m = inverted ? cmyk[1] : 255 - cmyk[1];
    const int y = inverted ? cmyk[2] : 255 - cmyk[2], k = inverted ? cmyk[3] : 255 - cmyk[3];
    bgr[0] = static_cast<uint8_t>(y * k / 255);
    bgr[1] = static_cast<uint8_t>(m * k / 255);
    bgr[2] = static_cast<uint8_t>(c * k / 255);
  }
}

// Runs the decompressor over decoder.request into `out`. On an error libjpeg comes back to the
// setjmp through the error exit; the caller then destroys the decompressor and drops `out`.
bool decode(Decoder& decoder, std::optional<PackedBitmap>& out) {
  if (setjmp(decoder.abandon) != 0) return false;

  j_decompress_ptr cinfo = &decoder.cinfo;
  const Request& request = decoder.request;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxJpegDecoderMemory;
  cinfo->progress = &decoder.progress;
  jpeg_set_marker_processor(cinfo, JPEG_COM, skipMarker);
  jpeg_set_marker_processor(cinfo, JPEG_APP0 + 12, skipMarker);
  if (request.file != nullptr) {
    jpeg_stdio_src(cinfo, request.file);
  } else {
    jpeg_mem_src(cinfo, request.memory, static_cast<unsigned long>(request.memorySize));
  }
  jpeg_read_header(cinfo, TRUE);
  if (uint64_t{cinfo->image_width} * cinfo->image_height > kMaxJpegSourcePixels) {
    decoder.tooLarge = true;
    return false;
  }

  ColourKind kind;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      kind = ColourKind::Grey;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      kind = ColourKind::Colour;
      cinfo->out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg has no CMYK to RGB conversion; the rows are converted below.
      kind = ColourKind::Cmyk;
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      return false;
  }

  if (int64_t{cinfo->image_width} > request.maxWidth || int64_t{cinfo->image_height} > request.maxHeight) {
    const uint64_t s = std::min(uint64_t(request.maxWidth) * 64 / cinfo->image_width,
                                uint64_t(request.maxHeight) * 64 / cinfo->image_height);
    cinfo->scale_num = 1;
    cinfo->scale_denom = s > 32 ? 2 : s > 16 ? 4 : 8;
  }
  const bool quantise = request.bits == 8 && kind != ColourKind::Cmyk;
  if (quantise) {
    // The library picks its quantiser as usual: two passes for colour, one for grey.
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = kQuantisedColours;
    cinfo->dither_mode = JDITHER_FS;
  }

  // The output size is known before any pixel is decoded; PackedBitmap refuses absurd ones.
  jpeg_calc_output_dimensions(cinfo);
  const int pixelBits = kind == ColourKind::Grey || quantise ? 8 : 24;
  const int components = kind == ColourKind::Cmyk ? 4 : pixelBits / 8;
  if (cinfo->output_components != components) return false;
  out = PackedBitmap::create(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                             pixelBits, pixelBits == 8 ? 256 : 0);
  if (!out) {
    decoder.tooLarge = true;
    return false;
  }

  jpeg_start_decompress(cinfo);
  // start_decompress may change nothing about the size, but the rows below rely on it.
  if (cinfo->output_width != static_cast<JDIMENSION>(out->width()) ||
      cinfo->output_height != static_cast<JDIMENSION>(out->height()) || cinfo->output_components != components) {
    return false;
  }
  const auto stride = static_cast<std::size_t>(out->stride());
  uint8_t* const pixels = out->pixels().data();
  JSAMPARRAY cmykRow = nullptr;
  if (kind == ColourKind::Cmyk) {
    cmykRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, cinfo->output_width * 4, 1);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    // The first line read is the top one, stored last: the bitmap is bottom-up.
    uint8_t* line = pixels + (cinfo->output_height - 1 - cinfo->output_scanline) * stride;
    JSAMPROW target = cmykRow != nullptr ? cmykRow[0] : line;
    if (jpeg_read_scanlines(cinfo, &target, 1) != 1) return false;
    if (kind == ColourKind::Cmyk) {
      cmykToBgr(cmykRow[0], line, cinfo->output_width, cinfo->saw_Adobe_marker);
    } else if (pixelBits == 24) {
      for (JDIMENSION x = 0; x < cinfo->output_width; ++x) std::swap(line[3 * x], line[3 * x + 2]);
    }
  }

  if (pixelBits == 8) {
    std::span<uint8_t> table = out->colourTable();
    if (cinfo->quantize_colors) {
      if (cinfo->actual_number_of_colors > kQuantisedColours || cinfo->colormap == nullptr) {
        ERREXIT1(cinfo, JERR_QUANT_MANY_COLORS, kQuantisedColours);
      }
      const bool grey = cinfo->out_color_components == 1;
      for (int i = 0; i < cinfo->actual_number_of_colors; ++i) {
        table[4 * i] = cinfo->colormap[grey ? 0 : 2][i];
        table[4 * i + 1] = cinfo->colormap[grey ? 0 : 1][i];
        table[4 * i + 2] = cinfo->colormap[0][i];
      }
    } else {
      for (int i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
    }
  }
  if (cinfo->density_unit == kDotsPerCentimetre) {
    out->setResolution(int32_t{cinfo->X_density} * 100, int32_t{cinfo->Y_density} * 100);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

std::optional<PackedBitmap> run(const Request& request, const char* name, std::string* problem) {
  if (request.maxWidth < 1 || request.maxHeight < 1) return std::nullopt;
  auto decoder = std::make_unique<Decoder>();
  decoder->request = request;
  decoder->name = name;
  decoder->cinfo.err = jpeg_std_error(&decoder->errors);
  decoder->errors.error_exit = errorExit;
  decoder->errors.output_message = outputMessage;
  decoder->standardEmit = decoder->errors.emit_message;
  decoder->errors.emit_message = emitMessage;
  decoder->progress.progress_monitor = monitorProgress;
  decoder->cinfo.client_data = decoder.get();

  std::optional<PackedBitmap> bitmap;
  const bool decoded = decode(*decoder, bitmap);
  jpeg_destroy_decompress(&decoder->cinfo);
  if (!decoded) {
    if (problem != nullptr) {
      *problem = decoder->tooLarge ? "too large: a JPEG picture may have at most 268435456 pixels (16384 a side "
                                     "once decoded) and take at most 256 MiB"
                 : decoder->detail[0] != '\0' ? std::string("damaged: ") + decoder->detail
                                               : std::string("damaged, or a kind of JPEG picture that cannot be read");
    }
    return std::nullopt;
  }
  return bitmap;
}

}  // namespace

std::optional<PackedBitmap> readJpeg(const std::string& path, int bits, int32_t maxWidth, int32_t maxHeight,
                                     std::string* problem) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    if (problem != nullptr) *problem = "it cannot be opened";
    return std::nullopt;
  }
  return run({file.get(), nullptr, 0, bits, maxWidth, maxHeight}, path.c_str(), problem);
}

std::optional<PackedBitmap> readJpeg(std::span<const uint8_t> file, int bits, int32_t maxWidth, int32_t maxHeight,
                                     std::string* problem) {
  return run({nullptr, file.data(), file.size(), bits, maxWidth, maxHeight}, "JPEG data", problem);
}

}  // namespace zarno::media
