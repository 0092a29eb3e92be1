#pragma once
// Rendering a bene headless and measuring what a viewer would notice over a long run, with the
// music playing and in silence: is there a picture worth looking at in every part of the run,
// does it answer the music (and differently in loud and quiet passages), does it flash or speed
// up, is it still alive at frame 2000, and how close do its animations come to another bene's.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signals/sound_arrays.h"
#include "surface/image_surface.h"

namespace zarno::collection {

// One rendered frame in colour, top row first.
struct RgbFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width × height × (red, green, blue)

  int luma(int32_t x, int32_t y) const;
};

// The music's host buffers for every frame of a run, made once: synthesising and transforming
// the music costs more than rendering a small bene.
class SoundTrack {
 public:
  // The test sound's song (signals/test_sound.h), the one the measures hear.
  SoundTrack(int32_t frames, int32_t fps);
  // A song file as the visualiser hears it playing (for reviewing with songs the measures never
  // heard); nothing, with the reason in `error`, when it cannot be decoded.
  static std::optional<SoundTrack> fromSong(const std::string& path, int32_t fps, std::string& error);
  signals::HostSound frame(int32_t index) const;
  int32_t frames() const { return frames_; }
  // The bass of a frame: the mean level of the bands below 160 Hz, left channel.
  double bass(int32_t index) const;

 private:
  SoundTrack() = default;
  int32_t frames_ = 0;
  std::vector<uint8_t> waveform_;  // frames × 2 × 576
  std::vector<uint8_t> spectrum_;
};

struct RenderRequest {
  const surface::ImageSurface* source = nullptr;
  int32_t width = 256;       // coordinate space
  int32_t height = 256;
  int32_t blockSize = 2;     // image pixels are width / blockSize × height / blockSize
  int32_t frames = 40;       // t = 0 … frames − 1
  const SoundTrack* sound = nullptr;  // silence when null
  int32_t mouseX = 128;
  int32_t mouseY = 128;
  std::vector<int32_t> keep;  // the frames to hand back; every frame when empty
};

// Renders the request; `frames` receives the kept frames in order. False with the compile message
// when the text does not compile or the renderer cannot be set up.
bool renderFrames(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                  std::string& error);
// The same, always rendering every frame from t = 0 (for checking the shortcut renderFrames takes).
bool renderFramesInFull(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                        std::string& error);

// What the text of a bene uses, read from its canonical text.
struct Features {
  uint32_t builtins = 0;  // bit i: built-in function row i is called
  bool palette = false;   // has a p= statement
  bool paletteOffset = false;
  bool rgb = false;       // r=, g= or b= statements
  bool hsl = false;
  bool source = false;    // [x,y]
  bool previous = false;  // {x,y}
  bool mouse = false;     // xm or ym
  bool sound = false;     // snd, sndl, sndr, fft, vol, bass or lopass
  bool variables = false; // a user variable is declared
  bool conditional = false;
};

Features featuresOf(const std::string& canonicalText);
// The 29 built-in names in table order.
const char* builtinName(int row);
inline constexpr int kBuiltinCount = 29;

// The text with every number replaced by '#': benes that differ only in constants and palette
// numbers share it.
std::string skeletonOf(const std::string& canonicalText);

// The text puts the picture's centre at the fixed point 128 (x-128, 128-y, …) rather than at X/2
// and Y/2: lopsided on every picture but 256 × 256.
bool namesFixedCentre(const std::string& canonicalText);

// The run the measures look at: 2000 frames at 25 frames per second (80 seconds: the song's
// intro, verse, chorus, breakdown, its silent second and the drop), sampled every 50 frames.
inline constexpr int32_t kMeasureFps = 25;
// Measured at 64 × 64 pixels (block size 4 on the 256 × 256 coordinates), cheap enough for
// thousands of candidates; the montages for the eye are twice as large.
inline constexpr int32_t kMeasureBlock = 4;
inline constexpr int32_t kMeasureFrames = 2006;  // the last sample, 2000, and its neighbours

// Besides the measures' 64 × 64 run, every bene is looked at in full resolution at the sizes a
// visualiser shows: the default picture's 256 × 256 (the real size, where fine stripes show that
// 64 × 64 hides), and a 320 × 240 and a 160 × 120 cover picture, where a bene drawn around a fixed
// point or in fixed rows turns black or lopsided.
struct ViewSize {
  int32_t width;
  int32_t height;
};
inline constexpr ViewSize kViewSizes[3] = {{256, 256}, {320, 240}, {160, 120}};

// Reacting to the music, as calibration_benes.txt judges it by eye: visibly when the music
// changes the shape of this share of the picture, or its look (shape or timing) of this share;
// strongly when it changes the shape of this share, or this much of the picture in step with
// the beat.
inline constexpr double kReactingShape = 0.15;
inline constexpr double kReactingShare = 0.50;
inline constexpr double kStronglyReactingShape = 0.35;
inline constexpr double kStronglyReactingShare = 0.40;
inline constexpr double kBeatLocked = 0.50;

// Why a frame is dull, or nothing.
enum class Dullness : uint8_t { None, Uniform, TwoTone, MostlyBlack, OneHue };
const char* dullnessName(Dullness d);

struct Measures {
  bool compiles = false;
  std::string error;
  std::string canonical;  // the text as the renderer prints it back
  Features features;

  // Per run (0 music, 1 silence): the first dull sampled frame and why, or -1.
  int32_t dullFrame[2] = {-1, -1};
  Dullness dullWhy[2] = {Dullness::None, Dullness::None};
  // Flashes: share of pixels whose brightness jumps by over 64 between neighbouring frames,
  // the mean and the largest over the samples, both runs together.
  double flicker = 0;
  double worstFlicker = 0;
  // Motion: share of pixels changed between t and t + 5, early (frames 50-400) and late
  // (1800-2000), per run; the least over both runs of the late figures.
  double earlyMotion[2] = {0, 0};
  double lateMotion[2] = {0, 0};
  // Speed at the end against the start: mean brightness change per frame, late over early.
  double speedUp = 0;
  // The music: share of pixels that differ between the music and silence at the same frame, in
  // loud and in quiet passages; and how much busier the picture is in loud passages.
  double reactLoud = 0;
  double reactQuiet = 0;
  double activityGain = 0;
  // The share of pixels the music changes by more than a tenth of the colour range against the
  // silent run, in loud passages: what a viewer sees the music do.
  double musicShare = 0;
  // The same against the silent frame nearest in look within half a second: what the music
  // does to the picture's shape rather than to its timing.
  double musicShape = 0;
  // Beat-locked motion: how closely the picture's change from frame to frame follows the bass's
  // over eight seconds of the chorus (a correlation, -1 … 1).
  double beatLock = 0;
  // The picture at each of kViewSizes, with the music, in full resolution.
  struct View {
    int32_t dullFrame = -1;  // the first dull sampled frame, or -1
    Dullness dullWhy = Dullness::None;
    double meanLuma = 0;     // 0 … 255
    double contrast = 0;        // spread of the brightness, 0 … 255
    double colourContrast = 0;  // spread of the colours (the channels' spreads together), 0 … 255
    double roughness = 0;    // mean brightness step between neighbouring pixels, 0 … 1
    // Fine detail: the share of pixels whose colour differs from their right or lower
    // neighbour's by over a tenth of the colour range. Stripes a few pixels wide, speckle and
    // moiré are dense with such edges, whatever their brightness.
    double edges = 0;
    double dark = 0;         // share of pixels darker than 40
    double chroma = 0;       // mean colourfulness (largest minus smallest channel), 0 … 255
    // Bands: the share of the brightness's variance that the mean of each column, or of each
    // row, already explains (the larger): near 1 for a picture of stripes along one axis.
    double bands = 0;
    // What the picture loses at block size 2: the share of 2 × 2 blocks whose mean colour
    // differs visibly from the colour the bene gives the block at block size 2. Smooth
    // pictures and photographs lose little; stripes a pixel or two wide, speckle and moiré
    // turn into other pictures.
    double aliasing = 0;
  };
  View views[3];
  double mouseResponse = 0;  // share of pixels that differ between two pointer positions
  double roughness = 0;      // mean brightness step between neighbouring pixels, 0 … 1
  double meanLuma = 0;
  double colourfulness = 0;  // mean chroma of the pixels
  double meanRgb[3] = {0, 0, 0};
  // Thumbnails of frames across the run, with music and in silence, for near-duplicates.
  std::vector<uint8_t> thumbnail;
  std::vector<float> shape;  // brightness thumbnails normalised to mean 0 and spread 1

  // Visibly answers the music, and strongly (calibration_benes.txt holds the benes these are
  // calibrated on).
  bool reacts() const;
  bool reactsStrongly() const;
  bool dull() const { return dullFrame[0] >= 0 || dullFrame[1] >= 0; }
};

// Renders the bene with the music and in silence (and at two pointer positions when it reads
// them) and measures it.
Measures measureBene(const std::string& text, const surface::ImageSurface* source, const SoundTrack& music);

// How a bene answers a song (for reviewing with songs the measures never heard): over the first
// `frames` frames at 256 × 256 (block size 2), the share of pixels the song changes visibly
// against silence, in frames where the song is heard; the beat-locked motion over all frames; and
// the worst share of pixels flashing from one frame to the next.
struct SongResponse {
  double musicShare = 0;
  // The same against the silent frame nearest in look within half a second: what the music
  // does to the picture's shape rather than to its timing.
  double musicShape = 0;
  double beatLock = 0;
  double worstFlash = 0;
};
SongResponse songResponse(const std::string& text, const surface::ImageSurface* source, const SoundTrack& song,
                          int32_t frames);

// Measures kept between runs of the tool, by bene text: regenerating after a review then only
// measures what is new. Only valid for the same tool, source picture and sound.
struct MeasureCache {
  std::map<std::string, std::string> entries;  // text → serialised measures
  std::string unsaved;                         // entries added since the last save

  bool load(const std::string& path);  // a missing file is an empty cache
  bool save(const std::string& path);  // appends the new entries
};

// Measures every text, in `jobs` processes (each rendering on one thread); the result is the
// same for any job count, and with or without a cache.
std::vector<Measures> measureAll(const std::vector<std::string>& texts, const surface::ImageSurface* source,
                                 const SoundTrack& music, int jobs, MeasureCache* cache = nullptr);

// work(0) … work(count − 1) in `jobs` processes, each rendering on one thread; the results in
// order, the same for any job count.
std::vector<std::string> inProcesses(size_t count, int jobs, const std::function<std::string(size_t)>& work);

// 0 (identical) … 255: mean colour difference of the thumbnails.
double thumbnailDistance(const Measures& a, const Measures& b);
// 0 … about 2: mean difference of the normalised brightness thumbnails, blind to the palette.
double shapeDistance(const Measures& a, const Measures& b);

// A stand-in picture: a dusk landscape drawn in code, 256 × 256 with a brightness-sorted
// palette like every source picture.
bool makeStandInPicture(surface::ImageSurface& surface);
// The source picture resampled to another size (nearest neighbour), as a cover picture of that
// size would be; the picture itself when it has that size. Made once per size.
const surface::ImageSurface* pictureAt(const surface::ImageSurface* source, int32_t width, int32_t height);
// A BMP file as the source picture.
bool loadSourcePicture(const std::string& path, surface::ImageSurface& surface);

}  // namespace zarno::collection
