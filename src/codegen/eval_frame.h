#pragma once
// The record through which generated code, the built-in evaluators and the renderer meet.
//
// Two layouts: the IA-32 templates address the frame through EDI with fixed 8-bit displacements
// (the table in ia32_frame below), and in the i386 build the record has exactly that layout.
// A 64-bit build lays the record out by its own C rules (8-byte pointers, 280 bytes); its
// generated code takes the offsets from offsetof, and the IA-32 code it still produces as
// reference bytes keeps the i386 numbers.

#include <cstddef>
#include <cstdint>

namespace zarno::codegen {

// A copy of an image surface's record (surface::SurfaceRecord, the same layout): generated code
// reads bits, width, height and stride; `pal(0, …)` reads the palette object, or the colour
// table behind the bitmap header.
struct SourceImageRecord {
  uintptr_t dib;
  const uint8_t* header;   // 40-byte bitmap header, colour table right behind it
  uintptr_t ddSurface;
  const uint8_t* palette;  // logical palette: version, count (16 bits each), 256 × RGBF entries
  const uint8_t* bits;
  int32_t width;
  int32_t height;
  int32_t stride;
};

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

// The frame as the IA-32 templates see it: the offsets of the i386 build, which the templates'
// displacement bytes are fixed to.
namespace ia32_frame {
inline constexpr uint32_t kStep = 0;
inline constexpr uint32_t kWidth = 4;
inline constexpr uint32_t kHeight = 8;
inline constexpr uint32_t kOutput = 12;
inline constexpr uint32_t kPreviousPixels = 16;
inline constexpr uint32_t kStride = 20;
inline constexpr uint32_t kSourceImage = 24;
inline constexpr uint32_t kSourceBits = 40;
inline constexpr uint32_t kSourceWidth = 44;
inline constexpr uint32_t kSourceHeight = 48;
inline constexpr uint32_t kSourceStride = 52;
inline constexpr uint32_t kRadTable = 56;
inline constexpr uint32_t kThetaTable = 60;
inline constexpr uint32_t kBottomUp = 64;
inline constexpr uint32_t kSlots = 68;
inline constexpr uint32_t kHalfWidth = 196;
inline constexpr uint32_t kHalfHeight = 200;
inline constexpr uint32_t kChannel = 204;
inline constexpr uint32_t kProgram = 208;
inline constexpr uint32_t kImage = 212;
inline constexpr uint32_t kBandStart = 216;
inline constexpr uint32_t kBandEnd = 220;
inline constexpr uint32_t kSize = 224;
}  // namespace ia32_frame

#if defined(__x86_64__)
static_assert(sizeof(SourceImageRecord) == 56);
static_assert(offsetof(EvalFrame, output) == 16);
static_assert(offsetof(EvalFrame, sourceImage) == 40);
static_assert(offsetof(EvalFrame, slots) == 116);
static_assert(offsetof(EvalFrame, program) == 256);
static_assert(sizeof(EvalFrame) == 280);
#else
static_assert(sizeof(SourceImageRecord) == 32);
static_assert(offsetof(EvalFrame, step) == ia32_frame::kStep);
static_assert(offsetof(EvalFrame, width) == ia32_frame::kWidth);
static_assert(offsetof(EvalFrame, height) == ia32_frame::kHeight);
static_assert(offsetof(EvalFrame, output) == ia32_frame::kOutput);
static_assert(offsetof(EvalFrame, previousPixels) == ia32_frame::kPreviousPixels);
static_assert(offsetof(EvalFrame, stride) == ia32_frame::kStride);
static_assert(offsetof(EvalFrame, sourceImage) == ia32_frame::kSourceImage);
static_assert(offsetof(EvalFrame, sourceImage.bits) == ia32_frame::kSourceBits);
static_assert(offsetof(EvalFrame, sourceImage.width) == ia32_frame::kSourceWidth);
static_assert(offsetof(EvalFrame, sourceImage.height) == ia32_frame::kSourceHeight);
static_assert(offsetof(EvalFrame, sourceImage.stride) == ia32_frame::kSourceStride);
static_assert(offsetof(EvalFrame, radTable) == ia32_frame::kRadTable);
static_assert(offsetof(EvalFrame, thetaTable) == ia32_frame::kThetaTable);
static_assert(offsetof(EvalFrame, bottomUp) == ia32_frame::kBottomUp);
static_assert(offsetof(EvalFrame, slots) == ia32_frame::kSlots);
static_assert(offsetof(EvalFrame, halfWidth) == ia32_frame::kHalfWidth);
static_assert(offsetof(EvalFrame, halfHeight) == ia32_frame::kHalfHeight);
static_assert(offsetof(EvalFrame, channel) == ia32_frame::kChannel);
static_assert(offsetof(EvalFrame, program) == ia32_frame::kProgram);
static_assert(offsetof(EvalFrame, image) == ia32_frame::kImage);
static_assert(offsetof(EvalFrame, bandStart) == ia32_frame::kBandStart);
static_assert(offsetof(EvalFrame, bandEnd) == ia32_frame::kBandEnd);
static_assert(sizeof(EvalFrame) == ia32_frame::kSize);
#endif

// The displacement bytes of the fields the IA-32 templates read through [EDI+d8].
inline constexpr uint32_t kFrameStep = ia32_frame::kStep;
inline constexpr uint32_t kFrameWidth = ia32_frame::kWidth;
inline constexpr uint32_t kFrameHeight = ia32_frame::kHeight;
inline constexpr uint32_t kFrameOutput = ia32_frame::kOutput;
inline constexpr uint32_t kFramePreviousPixels = ia32_frame::kPreviousPixels;
inline constexpr uint32_t kFrameStride = ia32_frame::kStride;
inline constexpr uint32_t kFrameSourceBits = ia32_frame::kSourceBits;
inline constexpr uint32_t kFrameSourceWidth = ia32_frame::kSourceWidth;
inline constexpr uint32_t kFrameSourceHeight = ia32_frame::kSourceHeight;
inline constexpr uint32_t kFrameSourceStride = ia32_frame::kSourceStride;
inline constexpr uint32_t kFrameRadTable = ia32_frame::kRadTable;
inline constexpr uint32_t kFrameThetaTable = ia32_frame::kThetaTable;
inline constexpr uint32_t kFrameBottomUp = ia32_frame::kBottomUp;
inline constexpr uint32_t kFrameSlots = ia32_frame::kSlots;

// The IA-32 displacement byte of slot s: slots 15 to 46 wrap below the frame, into the scratch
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
static_assert(kScratchBytes == 4 * (kMaxFrameSlots - kSlotsInFrame));

// Where slot s lives relative to the first byte of a running frame copy, in this build's
// layout: inside the frame for slots 0 to 14, in the scratch area in front of it for the rest,
// the same slot for slot as the IA-32 code's wrapped displacements reach.
constexpr int32_t slotOffset(int slot) {
  return slot < kSlotsInFrame ? static_cast<int32_t>(offsetof(EvalFrame, slots)) + 4 * slot
                              : -kScratchBytes + 4 * (slot - kSlotsInFrame);
}
#if !defined(__x86_64__)
static_assert(slotOffset(3) == static_cast<int8_t>(slotDisplacement(3)));
static_assert(slotOffset(20) == static_cast<int8_t>(slotDisplacement(20)));
#endif

}  // namespace zarno::codegen
