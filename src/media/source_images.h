#pragma once
// Where the source picture comes from: a file the user opens, the default picture, the cover
// picture next to the song that plays, or a shuffled list of the pictures in a directory.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "media/source_picture.h"
#include "surface/image_surface.h"

namespace zarno::media {

inline constexpr const char* kDefaultPictureFile = "zarno.jpg";
inline constexpr const char* kDefaultPictureResourceType = "JPG";
inline constexpr int kDefaultPictureResourceId = 123;
// The size of the default picture, and of every picture while pictures are scaled.
inline constexpr int32_t kScaledPictureSize = 256;
inline constexpr int kMaxImageNames = 2048;

enum class PictureFormat { Jpeg, Bmp };
// What the first bytes of a file say it is: a JPEG (FF D8), a BMP file ("BM") or a bitmap
// without its file header (the size of a known bitmap header); none for anything else.
std::optional<PictureFormat> pictureFormatOf(std::span<const uint8_t> start);

// Decodes `path` into `surface`, as a JPEG or BMP picture by its first bytes, whatever its name
// (photo.jpeg, PHOTO.JPG and a JPEG named .bmp all read). With a limit other than kUnlimited the
// picture becomes exactly limit × limit (a large JPEG is decoded at a fraction of its size
// first). False, the surface keeping its picture, when the file cannot be read; `problem` then
// says why in a few words: "no such file", "not a regular file", the system's reason ("Permission
// denied"), "not a JPEG or BMP picture", "too large: …" with the limit, or "damaged: …".
bool loadSourceFile(surface::ImageSurface& surface, const std::string& path, int32_t limit = kUnlimited,
                    std::string* problem = nullptr);

// The default picture: "zarno.jpg" in the data directory, at 256 × 256. The file is written from
// `resource` (normally the embedded "JPG" 123) when it does not exist and is never replaced, so users
// can put a picture of their own there. When it cannot be decoded the surface becomes a black
// 256 × 256 picture and the answer is false.
bool loadDefaultPicture(surface::ImageSurface& surface);
bool loadDefaultPicture(surface::ImageSurface& surface, std::span<const uint8_t> resource);

// The visualiser's source picture and the list of pictures it steps through. The surface is the
// same object for the whole life of this one: renderers keep a pointer to it.
class SourceImages {
 public:
  // Told when the source picture has changed in a way its user must follow: after every file
  // loaded, and when the default picture changes the size. The visualiser initialises its bene
  // again for the new size there.
  using SourceChanged = std::function<void()>;

  // The image directory starts as the current directory.
  explicit SourceImages(SourceChanged sourceChanged = nullptr);
  SourceImages(const SourceImages&) = delete;
  SourceImages& operator=(const SourceImages&) = delete;

  surface::ImageSurface& sourceImage() { return source_; }
  const surface::ImageSurface& sourceImage() const { return source_; }

  // When set, loaded pictures are made 256 × 256.
  bool scaleImage256() const { return scaleImage256_; }
  void setScaleImage256(bool on) { scaleImage256_ = on; }

  const std::string& imageDirectory() const { return imageDirectory_; }
  void setImageDirectory(std::string directory) { imageDirectory_ = std::move(directory); }
  const std::vector<std::string>& imageNames() const { return imageNames_; }
  int imageIndex() const { return imageIndex_; }

  // Makes the file the source picture; the image directory becomes its directory. False, with
  // nothing changed, when it cannot be read.
  bool loadSourceImage(const std::string& path);
  // The default picture (loadDefaultPicture); false when it fell back to black.
  bool loadDefaultImage();
  bool loadDefaultImage(std::span<const uint8_t> resource);
  // The cover picture of the song at `songPath` (the playlist's current file): "cover256" then
  // "cover", each as ".bmp" then ".jpg", in the song's directory. Letter case does not matter, as
  // on the system the collections of covers come from.
  bool loadCoverImage(const std::string& songPath);

  // Rebuilds the list: the ".bmp" and then the ".jpg" and ".jpeg" files of the image directory
  // (any letter case), at most kMaxImageNames, shuffled; the index starts at 0.
  void scanImageDirectory();
  // Loads entry `index` of the list; below 0 is the last entry, past the end the first. False
  // without a list or when the file cannot be read.
  bool showImage(int index);
  bool nextImage() { return showImage(imageIndex_ + 1); }
  bool previousImage() { return showImage(imageIndex_ - 1); }

  // The Open Source Image command after its file chooser: the chosen file, then the list of its
  // directory.
  bool openSourceImage(const std::string& chosenPath);
  // The Open Random Source Image command.
  bool openRandomSourceImage();

 private:
  surface::ImageSurface source_;
  SourceChanged sourceChanged_;
  bool scaleImage256_ = true;
  std::string imageDirectory_;
  std::vector<std::string> imageNames_;
  int imageIndex_ = 0;
};

}  // namespace zarno::media
