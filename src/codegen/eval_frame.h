#pragma once
// The record through which generated code, the built-in evaluators and the renderer meet.
// Generated code reads it through EDI, so the layout is fixed to the byte.

#include <cstddef>
#include <cstdint>

namespace zarno::codegen {

// A copy of an image surface's record: generated code reads bits, width, height and stride;
// `pal(0, …)` reads the palette object, or the colour table behind the bitmap header.
struct SourceImageRecord {
  uint32_t dib;
  const uint8_t* header;   // 40-byte bitmap header, colour table right behind it
  uint32_t ddSurface;
  const uint8_t* palette;  // logical palette: version, count (16 bits each), 256 × RGBF entries
  const uint8_t* bits;
  int32_t width;
  int32_t height;
  int32_t stride;
};
static_assert(sizeof(SourceImageRecord) == 32);

inline constexpr int kFrameSlotWords = 32;

struct EvalFrame {
  int32_t step;                   // block size: x and y advance by it
  int32_t width;                  // full-resolution pixels, a multiple of step
  int32_t height;
  uint8_t* output;                // next output byte; the row function advances it
  const uint8_t* previousPixels;  // previous frame's image, or null
  int32_t stride;                 // bytes per output row
  SourceImageRecord sourceImage;
  const uint8_t* radTable;        // rad of the 256 × 256 image, or null
  const uint8_t* thetaTable;
  int32_t bottomUp;               // output and previous image stored bottom-up
  int32_t slots[kFrameSlotWords];  // variable slots 0 to 14 (kSlotsInFrame) are reached here
  int32_t halfWidth;
  int32_t halfHeight;
  int32_t channel;                // 0, 1, 2 in a palette pass; 0 in the image pass
  void* program;                  // the StatementProgram being run
  uint8_t* image;                 // first byte of the output image
  int32_t bandStart;
  int32_t bandEnd;
};

static_assert(offsetof(EvalFrame, step) == 0);
static_assert(offsetof(EvalFrame, width) == 4);
static_assert(offsetof(EvalFrame, height) == 8);
static_assert(offsetof(EvalFrame, output) == 12);
static_assert(offsetof(EvalFrame, previousPixels) == 16);
static_assert(offsetof(EvalFrame, stride) == 20);
static_assert(offsetof(EvalFrame, sourceImage) == 24);
static_assert(offsetof(EvalFrame, sourceImage.bits) == 40);
static_assert(offsetof(EvalFrame, sourceImage.width) == 44);
static_assert(offsetof(EvalFrame, sourceImage.height) == 48);
static_assert(offsetof(EvalFrame, sourceImage.stride) == 52);
static_assert(offsetof(EvalFrame, radTable) == 56);
static_assert(offsetof(EvalFrame, thetaTable) == 60);
static_assert(offsetof(EvalFrame, bottomUp) == 64);
static_assert(offsetof(EvalFrame, slots) == 68);
static_assert(offsetof(EvalFrame, halfWidth) == 196);
static_assert(offsetof(EvalFrame, halfHeight) == 200);
static_assert(offsetof(EvalFrame, channel) == 204);
static_assert(offsetof(EvalFrame, program) == 208);
static_assert(offsetof(EvalFrame, image) == 212);
static_assert(offsetof(EvalFrame, bandStart) == 216);
static_assert(offsetof(EvalFrame, bandEnd) == 220);
static_assert(sizeof(EvalFrame) == 224);

// The displacement bytes of the fields generated code reads through [EDI+d8]. The templates
// name them from here; the offsets above pin the numbers.
constexpr uint32_t frameField(size_t offset) { return static_cast<uint32_t>(offset); }
inline constexpr uint32_t kFrameStep = frameField(offsetof(EvalFrame, step));
inline constexpr uint32_t kFrameWidth = frameField(offsetof(EvalFrame, width));
inline constexpr uint32_t kFrameHeight = frameField(offsetof(EvalFrame, height));
inline constexpr uint32_t kFrameOutput = frameField(offsetof(EvalFrame, output));
inline constexpr uint32_t kFramePreviousPixels = frameField(offsetof(EvalFrame, previousPixels));
inline constexpr uint32_t kFrameStride = frameField(offsetof(EvalFrame, stride));
inline constexpr uint32_t kFrameSourceBits = frameField(offsetof(EvalFrame, sourceImage.bits));
inline constexpr uint32_t kFrameSourceWidth = frameField(offsetof(EvalFrame, sourceImage.width));
inline constexpr uint32_t kFrameSourceHeight = frameField(offsetof(EvalFrame, sourceImage.height));
inline constexpr uint32_t kFrameSourceStride = frameField(offsetof(EvalFrame, sourceImage.stride));
inline constexpr uint32_t kFrameRadTable = frameField(offsetof(EvalFrame, radTable));
inline constexpr uint32_t kFrameThetaTable = frameField(offsetof(EvalFrame, thetaTable));
inline constexpr uint32_t kFrameBottomUp = frameField(offsetof(EvalFrame, bottomUp));
inline constexpr uint32_t kFrameSlots = frameField(offsetof(EvalFrame, slots));

// The frame displacement byte of slot s: slots 15 to 46 wrap below the frame, into the scratch
// area every running copy has in front of it.
constexpr uint8_t slotDisplacement(int slot) { return static_cast<uint8_t>(kFrameSlots + 4 * slot); }
inline constexpr int kMaxFrameSlots = 47;
// The slots inside the frame: those whose displacement byte, read as a signed 8-bit number, is
// not negative. Sharing keeps to them; the renderer sets only these.
inline constexpr int kSlotsInFrame = (0x7F - static_cast<int>(kFrameSlots)) / 4 + 1;
static_assert(kSlotsInFrame == 15);
static_assert(slotDisplacement(0) == 0x44 && slotDisplacement(kSlotsInFrame - 1) == 0x7C);
static_assert(slotDisplacement(kSlotsInFrame) == 0x80 && slotDisplacement(kMaxFrameSlots - 1) == 0xFC);
inline constexpr int kScratchBytes = 128;  // in front of every running copy

}  // namespace zarno::codegen
