/*
 * Checks SourceImages and the loaders beneath it by writing small pictures into a temporary
 * directory and looking at what comes back. The helpers build JPEG and BMP files of one known
 * colour, so a test can tell from two pixels which file was shown. The fixture points ZARNO_HOME
 * into the same directory and counts the owner callbacks; its started() must run before a test
 * relies on that count or on a previous picture. Failed loads are judged by what stays the same:
 * the pixels, the image directory and the count. The rest covers the default picture, cover
 * search, directory lists and stepping through them.
 */
#include "media/source_images.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "language/random_generator.h"
#include "platform/embedded_resources.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Channel order here is red, green, blue; bmpOf and colourAt each reorder it for the layout they
// deal with.
struct Rgb {
  uint8_t r, g, b;
};

// Far enough apart that a decoded picture is told by its colour.
constexpr Rgb kColours[] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 240, 240}, {250, 210, 30}};
// Serves in both directions: writePicture takes it as a request for an undecodable file, and
// colourOf returns it when no colour matches. Being negative, it can't collide with an index into
// kColours.
constexpr int kBroken = -1;

// A picture of one colour, written by libjpeg.
Bytes jpegOf(int width, int height, Rgb colour) {
  // The result is lossy, so a decoded pixel is only near the requested colour; colourOf allows for
  // that.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the program on a fatal error, so no return codes are checked
  // below.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself and grow it as needed.
  // Pointer and size are final only after jpeg_finish_compress, and the memory then belongs to the
  // caller.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that must be set first; the quality call then
  // adjusts the tables chosen here.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // One row is enough: the picture has a single colour, so the same samples are handed over for
  // every scanline.
  std::vector<uint8_t> row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), {colour.r, colour.g, colour.b});
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Copied out before the free, since libjpeg's buffer came from malloc and a vector can't adopt
  // it.
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// Little-endian whatever the host, as BMP wants it: 0x0102 is appended as 02 01.
void put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// Overwrites four bytes in place, low byte first, and never grows the vector, so at + 3 must lie
// inside the file.
void set32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Field offsets in a BMP file with its 14-byte file header.
constexpr size_t kHeaderSizeField = 14, kWidthField = 18, kHeightField = 22, kBitsField = 28, kCompressionField = 30;

// An 8-bit BMP of one colour: entry 0 of the colour table, every pixel 0.
Bytes bmpOf(int32_t width, int32_t height, Rgb colour) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 17 gives (17 + 3) / 4 * 4 = 20, while
  // 16 stays 16. The pixels start at 1078, after the 14-byte file header, the 40-byte info header
  // and 256 table entries of 4 bytes. Width and height must be positive here; bad values are
  // patched in afterwards.
  const uint32_t stride = (uint32_t(width) + 3) / 4 * 4, image = stride * uint32_t(height), offset = 14 + 40 + 1024;
  Bytes file = {'B', 'M'};
  put32(file, offset + image);
  put32(file, 0);
  put32(file, offset);
  // The info header begins here at byte 14 with its own size, then width at 18 and height at 22;
  // the k...Field offsets rely on this order.
  for (uint32_t field : {40u, uint32_t(width), uint32_t(height)}) put32(file, field);
  put16(file, 1);
  put16(file, 8);
  // Compression 0 means plain pixels; then come the image size, two resolutions left at 0, 256
  // table colours and the count of important ones.
  for (uint32_t field : {0u, image, 0u, 0u, 256u, 0u}) put32(file, field);
  // Colour table entries are stored blue, green, red and a zero byte.
  file.insert(file.end(), {colour.b, colour.g, colour.r, 0});
  // The zero fill supplies both the other 255 table entries and the pixels, each of which is
  // therefore index 0, the one colour set above.
  file.resize(offset + image, 0);
  return file;
}

// Creates missing parent directories, so tests can name a path in a directory that doesn't exist
// yet. An existing file is replaced.
void writeFile(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A missing file reads as empty, so tests that must tell the two apart ask fs::exists as well.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture file of the colour with that index, or a broken one; its kind follows the extension.
void writePicture(const std::string& path, int colour, int32_t width = 16, int32_t height = 16) {
  // The leading BM gets the file past the check of the first bytes, and decoding then fails
  // because the header stops after six bytes. The extension plays no part here.
  if (colour == kBroken) {
    writeFile(path, Bytes{'B', 'M', 0xFF, 0xD8, 0, 0});
    return;
  }
  const std::string extension = fs::path(path).extension().string();
  // Only these two spellings give JPEG content. Every other extension, .jpeg and .png included,
  // gets a valid BMP, which the loader can still decode because it goes by content.
  const bool jpeg = extension == ".jpg" || extension == ".JPG";
  writeFile(path, jpeg ? jpegOf(width, height, kColours[colour]) : bmpOf(width, height, kColours[colour]));
}

Rgb colourAt(const surface::ImageSurface& surface, int32_t x, int32_t y) {
  // The surface holds palette indices, and an entry is 0xRRGGBB. A missing entry becomes black,
  // which is far from every colour in kColours and so counts as no match.
  const uint32_t entry = surface.getPaletteEntry(surface.line(y)[x]).value_or(0);
  return {uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry)};
}

// Which of kColours the picture is (looked at in two places), or kBroken for none.
int colourOf(const surface::ImageSurface& surface) {
  if (surface.isEmpty()) return kBroken;
  int found = kBroken;
  // The first pixel and the middle of the last row: a picture decoded only part of the way down
  // would differ between the two.
  for (const Rgb c : {colourAt(surface, 0, 0), colourAt(surface, surface.width() / 2, surface.height() - 1)}) {
    int best = kBroken;
    for (int i = 0; i < int(std::size(kColours)); ++i) {
      const int dr = c.r - kColours[i].r, dg = c.g - kColours[i].g, db = c.b - kColours[i].b;
      // The limit on the squared distance is 1200, a little under 20 off in all three channels at
      // once. The closest two entries, red and yellow, are 20² + 180² = 32800 apart, so at most
      // one entry can match and the loop needs no break.
      if (dr * dr + dg * dg + db * db < 3 * 20 * 20) best = i;
    }
    // A sample near no colour, or two samples that disagree, make the whole picture unrecognised.
    if (best == kBroken || (found != kBroken && found != best)) return kBroken;
    found = best;
  }
  return found;
}

// A copy, because sourceImage() is compared again after later loads may have changed the surface.
Bytes blockOf(const surface::ImageSurface& surface) { return Bytes(surface.block().begin(), surface.block().end()); }

// Each case runs in a fresh directory; ZARNO_HOME names a data directory inside it.
class SourceImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    // Must precede useHome, which builds home_ from root_.
    root_ = directory_.path();
    useHome("home");
    pictures_ = root_ + "/pictures";
    // Only pictures_ is created. The home directory is merely named, and the default picture tests
    // expect zarno.jpg to turn up in it all the same.
    fs::create_directories(pictures_);
  }

  void useHome(const std::string& name) {
    // home_ and the variable change together, so a test that looks in home_ looks where the code
    // under test writes. A test may call this again to move on to an unused directory.
    home_ = root_ + "/" + name;
    zarnoHome_.set(home_);
  }

  // Source images counting the times the owner is told, already showing the picture of colour 4
  // from a directory of its own.
  SourceImages& started() {
    // emplace destroys any earlier object, so each call starts afresh and a reference from a
    // previous call is no longer valid.
    images_.emplace([this] { ++changes_; });
    // Keeps the start picture at 16 x 16, which lets the tests see whether a later load changed
    // the size.
    images_->setScaleImage256(false);
    // No other picture in these tests has colour 4, so it can't be mistaken for one that a test
    // loads.
    writePicture(root_ + "/previous/start.bmp", 4);
    EXPECT_TRUE(images_->loadSourceImage(root_ + "/previous/start.bmp"));
    // The load above has already called the owner; tests count from here.
    changes_ = 0;
    return *images_;
  }

  // Declared first and therefore destroyed last, after images_ and the environment variable that
  // refer to paths inside it.
  testing::TemporaryDirectory directory_{"source_images"};
  testing::EnvironmentVariable zarnoHome_{"ZARNO_HOME"};
  std::string root_;
  std::string home_;
  std::string pictures_;
  std::optional<SourceImages> images_;
  // Callback calls since the last started().
  int changes_ = 0;
};

// The first bytes decide, whatever the name says.
TEST_F(SourceImagesTest, FilesAreDecodedByTheirFirstBytes) {
  // Name and content are set separately, so photo.bmp can hold a JPEG and picture.jpg a BMP.
  struct Case {
    const char* name;
    bool jpegContent;
    bool loads;
  } cases[] = {
      {"photo.jpg", true, true},    {"photo.JPG", true, true},     {"photo.Jpg", true, true},
      {"photo.jpeg", true, true},   {"photo.bmp", true, true},     {"picture.bmp", false, true},
      {"picture.dat", false, true}, {"picture", false, true},      {"picture.jpg", false, true},
      {"PICTURE.BMP", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceImages& images = started();
    const Bytes before = blockOf(images.sourceImage());
    // Each case has a directory of its own, so imageDirectory() can only match if this very load
    // set it.
    const std::string directory = pictures_ + "/" + c.name + ".d";
    writeFile(directory + "/" + c.name, c.jpegContent ? jpegOf(16, 16, kColours[1]) : bmpOf(16, 16, kColours[1]));

    EXPECT_EQ(images.loadSourceImage(directory + "/" + c.name), c.loads);
    if (c.loads) {
      EXPECT_EQ(colourOf(images.sourceImage()), 1);
      EXPECT_EQ(images.imageDirectory(), directory);
      EXPECT_EQ(changes_, 1);
    } else {
      EXPECT_EQ(blockOf(images.sourceImage()), before);
      EXPECT_EQ(images.imageDirectory(), root_ + "/previous");
      EXPECT_EQ(changes_, 0);
    }
  }
}

TEST_F(SourceImagesTest, ScaledPicturesAre256SquareOthersKeepTheirSize) {
  // Scaling ignores the proportions and also enlarges: 1024 x 768 and 16 x 8 both become 256 x
  // 256.
  struct Case {
    const char* name;
    int32_t width, height;
    bool scale;
    int32_t expectedWidth, expectedHeight;
  } cases[] = {
      {"large.jpg", 1024, 768, true, 256, 256}, {"large.jpg", 1024, 768, false, 1024, 768},
      {"small.jpg", 40, 30, true, 256, 256},    {"wide.bmp", 640, 480, false, 640, 480},
      {"tiny.bmp", 16, 8, true, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.scale ? " scaled" : ""));
    const std::string path = pictures_ + "/" + c.name;
    writePicture(path, 2, c.width, c.height);
    SourceImages images;
    images.setScaleImage256(c.scale);
    ASSERT_TRUE(images.loadSourceImage(path));
    EXPECT_EQ(images.sourceImage().width(), c.expectedWidth);
    EXPECT_EQ(images.sourceImage().height(), c.expectedHeight);
    // The size alone would also fit a blank surface; the colour shows that the picture itself was
    // carried over.
    EXPECT_EQ(colourOf(images.sourceImage()), 2);
  }
}

TEST_F(SourceImagesTest, MalformedFilesLeaveThePreviousPicture) {
  // Both start out valid, so in the patched entries below the changed field is the only thing
  // wrong.
  const Bytes jpeg = jpegOf(32, 32, kColours[0]);
  const Bytes bmp = bmpOf(32, 32, kColours[0]);
  // Takes the file by value, leaving the shared bmp untouched, and returns it so that calls can be
  // nested to change two fields.
  auto patched = [](Bytes file, size_t at, uint32_t value) {
    set32(file, at, value);
    return file;
  };
  // The bit count is only two bytes wide; set32 at 28 would also overwrite the start of the
  // compression field at 30.
  auto withBits = [](Bytes file, uint16_t bits) {
    file[kBitsField] = uint8_t(bits);
    file[kBitsField + 1] = uint8_t(bits >> 8);
    return file;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;  // how loadSourceFile says it, at the start
  };
  // Files whose first bytes fit neither format are called no picture; those that pass that check
  // and fail later are damaged or too large. A side of 16384 is still allowed, but at 24 bits the
  // square takes 16384 * 16384 * 3 bytes = 768 MiB, over the 256 MiB limit; at 8 bits it would be
  // exactly 256 MiB. The minimum height is -2147483648 when read as signed, which has no positive
  // counterpart in 32 bits.
  const Case files[] = {
      {"empty.jpg", {}, "not a JPEG or BMP picture"},
      {"text.jpg", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, "not a JPEG or BMP picture"},
      {"half.jpg", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)), "damaged: "},
      {"headers-only.jpg", Bytes(jpeg.begin(), jpeg.begin() + 200), "damaged: "},
      {"png.jpg", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "not a JPEG or BMP picture"},
      {"empty.bmp", {}, "not a JPEG or BMP picture"},
      {"magic-only.bmp", Bytes{'B', 'M'}, "damaged: "},
      {"header-size-0.bmp", patched(bmp, kHeaderSizeField, 0), "damaged: "},
      {"header-size-huge.bmp", patched(bmp, kHeaderSizeField, 0x7FFFFFFF), "damaged: "},
      {"width-0.bmp", patched(bmp, kWidthField, 0), "damaged"},
      {"width-negative.bmp", patched(bmp, kWidthField, uint32_t(-5)), "damaged"},
      {"100000-square.bmp", patched(patched(bmp, kWidthField, 100000), kHeightField, 100000),
       "too large: a BMP picture may have at most 16384 pixels a side"},
      {"16384-square-24-bit.bmp", withBits(patched(patched(bmp, kWidthField, 16384), kHeightField, 16384), 24),
       "too large: a picture may take at most 256 MiB"},
      {"height-minimum.bmp", patched(bmp, kHeightField, 0x80000000u), "too large"},
      {"7-bit.bmp", withBits(bmp, 7), "damaged"},
      {"compression-9.bmp", patched(bmp, kCompressionField, 9), "damaged"},
  };
  // One object goes through all the failures, so the checks at the end cover every one of them
  // together.
  SourceImages& images = started();
  const Bytes before = blockOf(images.sourceImage());
  for (const Case& c : files) {
    writeFile(pictures_ + "/" + c.name, c.bytes);
    EXPECT_FALSE(images.loadSourceImage(pictures_ + "/" + c.name)) << c.name;
    surface::ImageSurface surface;
    std::string problem;
    // loadSourceImage only answers yes or no, so the file is read again through loadSourceFile to
    // learn the reason.
    EXPECT_FALSE(loadSourceFile(surface, pictures_ + "/" + c.name, kUnlimited, &problem));
    EXPECT_TRUE(problem.starts_with(c.problem)) << c.name << ": " << problem;
  }
  fs::create_directories(pictures_ + "/folder.jpg");
  fs::create_directories(pictures_ + "/folder.bmp");
  ASSERT_EQ(mkfifo((pictures_ + "/pipe.jpg").c_str(), 0600), 0);  // opening it would wait for a writer
  // These fail before any content is read, so the message is compared whole instead of by its
  // beginning.
  const std::pair<const char*, const char*> others[] = {{"folder.jpg", "not a regular file"},
                                                        {"folder.bmp", "not a regular file"},
                                                        {"pipe.jpg", "not a regular file"},
                                                        {"missing.jpg", "no such file"},
                                                        {"missing.bmp", "no such file"}};
  for (const auto& [name, said] : others) {
    EXPECT_FALSE(images.loadSourceImage(pictures_ + "/" + name)) << name;
    surface::ImageSurface surface;
    std::string problem;
    EXPECT_FALSE(loadSourceFile(surface, pictures_ + "/" + name, kUnlimited, &problem));
    EXPECT_EQ(problem, said) << name;
  }
  EXPECT_EQ(blockOf(images.sourceImage()), before);
  EXPECT_EQ(images.imageDirectory(), root_ + "/previous");
  EXPECT_EQ(changes_, 0);
}

TEST_F(SourceImagesTest, TheEmbeddedPictureIsAColourfulBaselineJpeg) {
  // The same lookup serves the later tests as the reference for what zarno.jpg must contain.
  const std::span<const uint8_t> resource = platform::findResource("JPG", 123);
  ASSERT_FALSE(resource.empty());
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, resource.data(), static_cast<unsigned long>(resource.size()));
  // Reading the header fills in all the fields checked below; no pixels are decoded, and the
  // object may be destroyed at this point.
  ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(cinfo.image_width, 256u);
  EXPECT_EQ(cinfo.image_height, 256u);
  EXPECT_EQ(cinfo.num_components, 3);
  EXPECT_EQ(cinfo.jpeg_color_space, JCS_YCbCr);
  EXPECT_FALSE(cinfo.progressive_mode);
  EXPECT_FALSE(cinfo.arith_code);
  EXPECT_EQ(cinfo.data_precision, 8);
  jpeg_destroy_decompress(&cinfo);
  // A sequential file of the extended kind would also pass the progressive_mode check, so the
  // marker itself is looked for.
  EXPECT_FALSE(std::ranges::search(resource, std::array<uint8_t, 2>{0xFF, 0xC0}).empty());  // baseline frame header

  // Benes read the indices as grey levels: the picture should use most of them, from dark to light.
  surface::ImageSurface surface;
  ASSERT_TRUE(loadDefaultPicture(surface));
  // Counts the pixels of each palette index; an index that no pixel uses stays 0.
  std::array<int, 256> count{};
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) ++count[surface.line(y)[x]];
  }
  EXPECT_GT(std::ranges::count_if(count, [](int n) { return n > 0; }), 200);
  auto brightness = [&](int index) {
    const uint32_t e = surface.getPaletteEntry(index).value_or(0);
    // The weights 5, 2 and 1 add up to 8, so the result stays within 0 to 255 and a grey of 100
    // gives 800 / 8 = 100.
    return static_cast<int>((5 * ((e >> 8) & 255) + 2 * (e & 255) + ((e >> 16) & 255)) / 8);
  };
  std::vector<int> levels;  // the brightness of every pixel
  // Each index adds its brightness once per pixel, so after sorting, a position in the list is a
  // share of the picture.
  for (int i = 0; i < 256; ++i) levels.insert(levels.end(), count[i], brightness(i));
  ASSERT_EQ(levels.size(), 65536u);
  std::sort(levels.begin(), levels.end());
  EXPECT_LT(levels.front(), 32);
  EXPECT_GT(levels.back(), 224);
  // Index 3276 of the sorted list: if it is below 64, so are at least 3277 pixels. The next line
  // does the same from the bright end with index 62259, and the last two hold the median at 32768
  // to the middle range.
  EXPECT_LT(levels[65536 / 20], 64);        // 5% dark
  EXPECT_GT(levels[65536 * 19 / 20], 160);  // 5% light
  EXPECT_GT(levels[65536 / 2], 64);
  EXPECT_LT(levels[65536 / 2], 192);
}

TEST_F(SourceImagesTest, TheDefaultPictureFileIsWrittenOnceAndNeverReplaced) {
  const std::span<const uint8_t> resource = platform::findResource("JPG", 123);
  const std::string file = home_ + "/zarno.jpg";
  SourceImages& images = started();
  // started() loads a file by its path, which must not bring the default file into being.
  ASSERT_FALSE(fs::exists(file));
  EXPECT_TRUE(images.loadDefaultImage());
  EXPECT_TRUE(std::ranges::equal(readFile(file), resource));
  EXPECT_EQ(images.sourceImage().width(), 256);
  EXPECT_EQ(images.sourceImage().height(), 256);

  // The user's own picture stays, and is shown at the default size; so does a broken one.
  const Bytes own = jpegOf(64, 32, kColours[0]);
  writeFile(file, own);
  // 64 x 32 comes out as 256 x 256 although started() switched scaling off: the default picture
  // has its fixed size regardless of that setting.
  EXPECT_TRUE(images.loadDefaultImage());
  EXPECT_EQ(readFile(file), own);
  EXPECT_EQ(images.sourceImage().width(), 256);
  EXPECT_EQ(images.sourceImage().height(), 256);
  EXPECT_EQ(colourOf(images.sourceImage()), 0);

  // The first 300 bytes still begin like a JPEG but can't be decoded. The load has to fail without
  // putting the embedded picture in the file's place.
  const Bytes broken(own.begin(), own.begin() + 300);
  writeFile(file, broken);
  EXPECT_FALSE(images.loadDefaultImage());
  EXPECT_EQ(readFile(file), broken);
}

// Programs started together in a new data directory each find the whole picture: none reads
// the file while another is still writing it, and nothing is left beside it.
TEST_F(SourceImagesTest, ProcessesStartingTogetherAllReadTheWholeDefaultPicture) {
  constexpr int kProcesses = 8;
  // A starting gate: each child blocks in read until every write end of the pipe is closed, then
  // gets end of file.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      // The child has just closed its own copy of the write end; if it kept one, its read would
      // never return.
      char byte;
      (void)!::read(go[0], &byte, 1);  // everyone starts when the pipe closes
      surface::ImageSurface surface;
      const bool loaded = loadDefaultPicture(surface) && surface.width() == 256;
      // _exit leaves without running destructors or the rest of the test, so the child doesn't
      // tear down the fixture it shares with its parent.
      _exit(loaded ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // The parent's closing of the write end above is what lets the children go, so it has to come
  // before the waiting.
  int loaded = 0;
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal hasn't exited normally and counts as a failure too.
    loaded += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  EXPECT_EQ(loaded, kProcesses);
  EXPECT_TRUE(std::ranges::equal(readFile(home_ + "/zarno.jpg"), platform::findResource("JPG", 123)));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home_)) names.push_back(entry.path().filename().string());
  // The exact list also catches any helper file left in the directory.
  EXPECT_EQ(names, std::vector<std::string>{"zarno.jpg"});
}

TEST_F(SourceImagesTest, ADefaultPictureThatCannotBeHadShowsBlack) {
  const std::span<const uint8_t> real = platform::findResource("JPG", 123);
  struct Case {
    const char* name;
    Bytes resource;
  } cases[] = {
      {"not a picture", Bytes{'J', 'P', 'G', '?'}},
      {"cut short", Bytes(real.begin(), real.begin() + std::ptrdiff_t(real.size() / 2))},
      {"missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file that exists is never replaced, so in a shared home the second case would meet the
    // file written by the first.
    useHome(std::string("home-") + c.name);
    SourceImages& images = started();
    // The bytes given here stand in for the embedded resource.
    EXPECT_FALSE(images.loadDefaultImage(c.resource));
    const surface::ImageSurface& black = images.sourceImage();
    ASSERT_EQ(black.width(), 256);
    ASSERT_EQ(black.height(), 256);
    // Both halves are needed for black: entry 0 must exist and be 0, and below every pixel must
    // use it.
    EXPECT_EQ(black.getPaletteEntry(0), 0u);
    for (int32_t y = 0; y < 256; ++y) {
      ASSERT_TRUE(std::all_of(black.line(y), black.line(y) + 256, [](uint8_t p) { return p == 0; })) << y;
    }
    // What was there to write was written, to be left alone from now on.
    EXPECT_EQ(fs::exists(home_ + "/zarno.jpg"), !c.resource.empty());
    if (!c.resource.empty()) {
      // Written byte for byte, even though it couldn't be decoded.
      EXPECT_EQ(readFile(home_ + "/zarno.jpg"), c.resource);
    }
  }
}

TEST_F(SourceImagesTest, TheOwnerIsToldOfEveryFileAndOfDefaultPicturesOfANewSize) {
  // From 16 to 256 the default picture changes the size and is reported; loaded again at 256 it
  // isn't. A file is reported even when its size is the same, which is why the last picture is 256
  // x 256.
  SourceImages& images = started();  // shows a 16 x 16 picture
  EXPECT_TRUE(images.loadDefaultImage());
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(images.loadDefaultImage());
  EXPECT_EQ(changes_, 1);
  writePicture(pictures_ + "/same-size.jpg", 0, 256, 256);
  EXPECT_TRUE(images.loadSourceImage(pictures_ + "/same-size.jpg"));
  EXPECT_EQ(changes_, 2);
}

TEST_F(SourceImagesTest, CoverPicturesAreSearchedInOrder) {
  struct Case {
    const char* name;
    // Each file has a different colour within its case, so the colour shown reveals which one was
    // picked.
    std::vector<std::pair<const char*, int>> files;  // name, colour or kBroken
    int expected;
  } cases[] = {
      {"all four", {{"cover256.bmp", 0}, {"cover256.jpg", 1}, {"cover.bmp", 2}, {"cover.jpg", 3}}, 0},
      {"cover256 as JPEG before cover", {{"cover256.jpg", 1}, {"cover.bmp", 2}, {"cover.jpg", 3}}, 1},
      {"bitmap before JPEG", {{"cover.bmp", 2}, {"cover.jpg", 3}}, 2},
      {"only cover.jpg", {{"cover.jpg", 3}}, 3},
      {"a broken picture is passed over", {{"cover256.bmp", kBroken}, {"cover256.jpg", 1}, {"cover.jpg", 3}}, 1},
      {"any letter case", {{"Cover.JPG", 3}}, 3},
      {"other names are no covers", {{"folder.jpg", 0}, {"cover.png", 1}, {"cover256.jpeg", 2}, {"front.bmp", 3}}, kBroken},
      {"nothing there", {}, kBroken},
  };
  int album = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = pictures_ + "/album" + std::to_string(album++);
    fs::create_directories(directory);
    // Even cover.png and cover256.jpeg get content that would decode, so they are passed over for
    // their names and not for being broken.
    for (const auto& [name, colour] : c.files) writePicture(directory + "/" + name, colour);
    SourceImages& images = started();
    const Bytes before = blockOf(images.sourceImage());

    // The track itself is never created; its path only serves to say which directory to search.
    EXPECT_EQ(images.loadCoverImage(directory + "/01 track.mp3"), c.expected != kBroken);
    if (c.expected != kBroken) {
      EXPECT_EQ(colourOf(images.sourceImage()), c.expected);
      EXPECT_EQ(images.imageDirectory(), directory);
    } else {
      EXPECT_EQ(blockOf(images.sourceImage()), before);
      EXPECT_EQ(images.imageDirectory(), root_ + "/previous");
    }
  }
  // With no path there is no directory to search, and the call simply fails.
  EXPECT_FALSE(started().loadCoverImage(""));
}

TEST_F(SourceImagesTest, TheListTakesBitmapsFirstAndAtMost2048Names) {
  std::vector<std::string> bitmaps, jpegs;
  char name[32];
  for (int i = 0; i < 1500; ++i) {
    // Some extensions are upper case, to show that listing ignores the case. The four digits make
    // name order the same as number order.
    std::snprintf(name, sizeof name, i % 10 == 0 ? "b%04d.BMP" : "b%04d.bmp", i);
    bitmaps.push_back(name);
    std::snprintf(name, sizeof name, i % 7 == 0 ? "j%04d.JPG" : "j%04d.jpg", i);
    jpegs.push_back(name);
  }
  // Empty files will do, as listing goes by name and decodes nothing.
  for (const std::string& file : bitmaps) std::ofstream(pictures_ + "/" + file);
  for (const std::string& file : jpegs) std::ofstream(pictures_ + "/" + file);
  for (const char* other : {"a.jpeg", "notes.txt", "jpg", "bmp"}) std::ofstream(pictures_ + "/" + std::string(other));
  // A directory with a picture's name must stay out. It would sort between a.jpeg and j0000,
  // within the part that fits, so it would show up in the comparison.
  fs::create_directories(pictures_ + "/folder.jpg");

  SourceImages images;
  images.setImageDirectory(pictures_);
  images.scanImageDirectory();
  std::vector<std::string> listed = images.imageNames();
  ASSERT_EQ(listed.size(), size_t{kMaxImageNames});
  EXPECT_EQ(images.imageIndex(), 0);
  // The list comes back shuffled, so both sides are sorted and only the selection is compared.
  std::sort(listed.begin(), listed.end());
  // Every bitmap, then the JPEGs (".jpg" and ".jpeg") in name order as far as they fit.
  jpegs.insert(jpegs.begin(), "a.jpeg");
  std::vector<std::string> expected = bitmaps;
  // With 2048 places and 1500 bitmaps, 548 are left: a.jpeg and j0000 to j0546.
  expected.insert(expected.end(), jpegs.begin(), jpegs.begin() + (kMaxImageNames - 1500));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(SourceImagesTest, TheListIsShuffledByTheThreadGenerator) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Starting at 100 keeps all the numbers three digits long, so the names are created in sorted
    // order; even numbers are JPEGs and odd ones bitmaps.
    names.push_back("p" + std::to_string(100 + i) + (i % 2 ? ".bmp" : ".jpg"));
    std::ofstream(pictures_ + "/" + names.back());
  }
  // Bitmaps first, each kind in name order; then entry i changes places with entry (random mod count).
  std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".bmp"); });
  // A separate generator with the same seed predicts the draws, one for each entry from first to
  // last. Another order or an extra draw in the scan would give a different list.
  language::RandomGenerator generator(4242);
  for (size_t i = 0; i < names.size(); ++i) std::swap(names[i], names[size_t(generator.next()) % names.size()]);

  SourceImages images;
  images.setImageDirectory(pictures_);
  // Seeded right before the scan, so that its first draw is the first number of the sequence.
  language::seedAllThreads(4242);
  images.scanImageDirectory();
  EXPECT_EQ(images.imageNames(), names);
}

TEST_F(SourceImagesTest, ShowImageWrapsAroundTheList) {
  // The scan shuffles the list, so the expected colour is looked up by the name at the index
  // instead of by a fixed order.
  const std::map<std::string, int> colours = {{"a.bmp", 0}, {"b.bmp", 1}, {"c.jpg", 2}};
  for (const auto& [name, colour] : colours) writePicture(pictures_ + "/" + name, colour);
  SourceImages& images = started();
  images.setImageDirectory(pictures_);
  images.scanImageDirectory();
  ASSERT_EQ(images.imageNames().size(), 3u);

  // Each step starts from the index the one before left behind, so their order matters. Anything
  // below 0 goes to the last entry and anything past the end to the first: 100 gives 0, where a
  // remainder by 3 would give 1.
  struct Step {
    const char* what;
    std::function<bool(SourceImages&)> run;
    int index;
  } steps[] = {
      {"showImage(-1)", [](SourceImages& s) { return s.showImage(-1); }, 2},
      {"showImage(3)", [](SourceImages& s) { return s.showImage(3); }, 0},
      {"showImage(1)", [](SourceImages& s) { return s.showImage(1); }, 1},
      {"nextImage", [](SourceImages& s) { return s.nextImage(); }, 2},
      {"nextImage", [](SourceImages& s) { return s.nextImage(); }, 0},
      {"previousImage", [](SourceImages& s) { return s.previousImage(); }, 2},
      {"previousImage", [](SourceImages& s) { return s.previousImage(); }, 1},
      {"showImage(-7)", [](SourceImages& s) { return s.showImage(-7); }, 2},
      {"showImage(100)", [](SourceImages& s) { return s.showImage(100); }, 0},
  };
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(step++) + ": " + s.what);
    EXPECT_TRUE(s.run(images));
    EXPECT_EQ(images.imageIndex(), s.index);
    EXPECT_EQ(colourOf(images.sourceImage()), colours.at(images.imageNames()[s.index]));
  }
  // step has counted the steps by now: each of them tells the owner exactly once.
  EXPECT_EQ(changes_, step);
}

TEST_F(SourceImagesTest, AnEmptyListShowsNothingAndABrokenEntryKeepsThePicture) {
  SourceImages& images = started();
  const Bytes before = blockOf(images.sourceImage());
  images.setImageDirectory(pictures_);
  images.scanImageDirectory();
  EXPECT_TRUE(images.imageNames().empty());
  EXPECT_FALSE(images.showImage(0));
  EXPECT_FALSE(images.nextImage());
  EXPECT_FALSE(images.previousImage());
  // With an empty list each way of showing a picture fails, and none has an index to move to.
  EXPECT_FALSE(images.openRandomSourceImage());

  writePicture(pictures_ + "/broken.bmp", kBroken);
  // The list isn't kept up to date by itself; the new file appears only after another scan.
  images.scanImageDirectory();
  ASSERT_EQ(images.imageNames().size(), 1u);
  // The only entry is its own successor. It fails to decode, and the picture and the count must
  // stay as they were.
  EXPECT_FALSE(images.nextImage());
  EXPECT_EQ(images.imageIndex(), 0);
  EXPECT_EQ(blockOf(images.sourceImage()), before);
  EXPECT_EQ(changes_, 0);
}

TEST_F(SourceImagesTest, OpeningAPictureListsItsDirectory) {
  const std::map<std::string, int> colours = {{"a.bmp", 0}, {"b.jpg", 1}, {"c.jpg", 2}};
  for (const auto& [name, colour] : colours) writePicture(pictures_ + "/" + name, colour);
  SourceImages& images = started();
  // Unlike loadSourceImage in the tests above, this needs no separate scan to fill the list.
  EXPECT_TRUE(images.openSourceImage(pictures_ + "/b.jpg"));
  EXPECT_EQ(colourOf(images.sourceImage()), 1);
  EXPECT_EQ(images.imageDirectory(), pictures_);
  EXPECT_EQ(images.imageNames().size(), 3u);

  EXPECT_TRUE(images.openRandomSourceImage());
  EXPECT_EQ(images.imageIndex(), 0);
  // The order isn't seeded here, so the check follows whichever name is now first.
  EXPECT_EQ(colourOf(images.sourceImage()), colours.at(images.imageNames()[0]));
}

}  // namespace
}  // namespace zarno::media
