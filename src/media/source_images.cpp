#include "media/source_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "language/random_generator.h"
#include "media/bitmap_reader.h"
#include "media/jpeg_reader.h"
#include "platform/data_directory.h"
#include "platform/embedded_resources.h"

namespace zarno::media {
namespace {

namespace fs = std::filesystem;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The extension of the file-name part of a path, from its last '.', in lower case; "" without one.
std::string extensionOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : lowerCase(name.substr(dot));
}

// `surface` takes the picture only once it has been made in full, so that a failure anywhere
// leaves the previous picture in place.
bool adoptPicture(surface::ImageSurface& surface, const surface::ImageSurface& picture) {
  std::span<const uint8_t> block = picture.block();
  try {
    return surface.adoptPackedBitmap(std::vector<uint8_t>(block.begin(), block.end()));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Creates `path` holding `bytes` unless something of that name is there already, even if it
// appeared just now. The bytes are written under a temporary name and linked into place, so a
// second process starting in the same new data directory never reads a half-written file, and
// the link fails rather than replace a file that is there.
bool createNewFile(const std::string& path, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string stem = directory + "." + path.substr(directory.size()) + ".~" + std::to_string(::getpid()) + ".";
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = stem + std::to_string(attempt);
    // Mode 0644 through the umask, as the file would have had if created directly.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool complete = ::close(fd) == 0 && written == bytes.size();
  complete = complete && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  return complete;
}

// The names of the regular files in `directory` (an empty one is the root), sorted, so that the
// same directory always gives the same list.
std::vector<std::string> fileNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? "/" : directory, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code statusError;
    if (it->is_regular_file(statusError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool loadSourceFile(surface::ImageSurface& surface, const std::string& path, int32_t limit, std::string* problem) {
  auto refuse = [problem](std::string why) {
    if (problem != nullptr) *problem = std::move(why);
    return false;
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return refuse(errno == ENOENT ? "no such file" : std::strerror(errno));
  // Only files: opening a pipe or a device named like a picture could wait for ever.
  if (!S_ISREG(status.st_mode)) return refuse("not a regular file");
  std::optional<PictureFormat> format;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(std::strerror(errno));
    std::array<uint8_t, 4> start{};
    const ssize_t got = ::read(fd, start.data(), start.size());
    const int readError = errno;
    ::close(fd);
    if (got < 0) return refuse(std::strerror(readError));
    format = pictureFormatOf(std::span<const uint8_t>(start.data(), static_cast<size_t>(got)));
  }
  if (!format) return refuse("not a JPEG or BMP picture");
  std::string why;
  std::optional<PackedBitmap> bitmap =
      *format == PictureFormat::Jpeg ? readJpeg(path, 8, limit, limit, &why) : readBitmapFile(path, &why);
  if (!bitmap) return refuse(why);
  surface::ImageSurface picture;
  if (!surfaceFromBitmap(picture, *bitmap, limit, limit) || !adoptPicture(surface, picture)) {
    return refuse("too large for the memory left");
  }
  return true;
}

std::optional<PictureFormat> pictureFormatOf(std::span<const uint8_t> start) {
  if (start.size() >= 2 && start[0] == 0xFF && start[1] == 0xD8) return PictureFormat::Jpeg;
  if (start.size() >= 2 && start[0] == 'B' && start[1] == 'M') return PictureFormat::Bmp;
  // A bitmap without its file header starts with the size of its bitmap header.
  if (start.size() >= 4) {
    const uint32_t headerSize = start[0] | uint32_t{start[1]} << 8 | uint32_t{start[2]} << 16 | uint32_t{start[3]} << 24;
    for (const uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
      if (headerSize == known) return PictureFormat::Bmp;
    }
  }
  return std::nullopt;
}

bool loadDefaultPicture(surface::ImageSurface& surface) {
  return loadDefaultPicture(surface, platform::findResource(kDefaultPictureResourceType, kDefaultPictureResourceId));
}

bool loadDefaultPicture(surface::ImageSurface& surface, std::span<const uint8_t> resource) {
  const std::string path = platform::dataFilePath(kDefaultPictureFile);
  createNewFile(path, resource);
  if (loadSourceFile(surface, path, kScaledPictureSize)) return true;
  // Zero pixels over the grey ramp: black.
  surface::ImageSurface black;
  if (black.create(kScaledPictureSize, kScaledPictureSize, 8)) adoptPicture(surface, black);
  return false;
}

SourceImages::SourceImages(SourceChanged sourceChanged) : sourceChanged_(std::move(sourceChanged)) {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  imageDirectory_ = error ? std::string(".") : current.string();
}

bool SourceImages::loadSourceImage(const std::string& path) {
  if (!loadSourceFile(source_, path, scaleImage256_ ? kScaledPictureSize : kUnlimited)) return false;
  if (const size_t slash = path.rfind('/'); slash != std::string::npos) imageDirectory_ = path.substr(0, slash);
  if (sourceChanged_) sourceChanged_();
  return true;
}

bool SourceImages::loadSourceBitmap(const PackedBitmap& bitmap) {
  const int32_t limit = scaleImage256_ ? kScaledPictureSize : kUnlimited;
  surface::ImageSurface picture;
  if (!surfaceFromBitmap(picture, bitmap, limit, limit) || !adoptPicture(source_, picture)) return false;
  if (sourceChanged_) sourceChanged_();
  return true;
}

bool SourceImages::loadDefaultImage() {
  return loadDefaultImage(platform::findResource(kDefaultPictureResourceType, kDefaultPictureResourceId));
}

bool SourceImages::loadDefaultImage(std::span<const uint8_t> resource) {
  const int32_t width = source_.width(), height = source_.height();
  const bool decoded = loadDefaultPicture(source_, resource);
  // The bene images keep the source picture's size; a picture of the same size needs nothing.
  if ((source_.width() != width || source_.height() != height) && sourceChanged_) sourceChanged_();
  return decoded;
}

bool SourceImages::loadCoverImage(const std::string& songPath) {
  if (songPath.empty()) return false;
  const size_t slash = songPath.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : songPath.substr(0, slash + 1);
  const std::vector<std::string> present = fileNames(directory.empty() ? "." : directory);
  for (const char* base : {"cover256", "cover"}) {
    for (const char* extension : {".bmp", ".jpg"}) {
      const std::string wanted = std::string(base) + extension;
      // The name as written, else the first spelling of it in another letter case; an unreadable
      // directory may still hold the name as written.
      auto found = std::find(present.begin(), present.end(), wanted);
      if (found == present.end()) {
        found = std::find_if(present.begin(), present.end(), [&](const std::string& name) { return lowerCase(name) == wanted; });
      }
      if (loadSourceImage(directory + (found != present.end() ? *found : wanted))) return true;
    }
  }
  return false;
}

void SourceImages::scanImageDirectory() {
  imageNames_.clear();
  imageIndex_ = 0;
  std::vector<std::string> jpegs;
  for (std::string& name : fileNames(imageDirectory_)) {
    const std::string extension = extensionOf(name);
    if (extension == ".bmp") {
      imageNames_.push_back(std::move(name));
    } else if (extension == ".jpg" || extension == ".jpeg") {
      jpegs.push_back(std::move(name));
    }
  }
  // Bitmaps first, then JPEGs, as many as there is room for.
  if (imageNames_.size() > size_t{kMaxImageNames}) imageNames_.resize(kMaxImageNames);
  for (std::string& name : jpegs) {
    if (imageNames_.size() == size_t{kMaxImageNames}) break;
    imageNames_.push_back(std::move(name));
  }
  const size_t count = imageNames_.size();
  for (size_t i = 0; i < count; ++i) {
    std::swap(imageNames_[i], imageNames_[static_cast<size_t>(language::threadRandom().next()) % count]);
  }
}

bool SourceImages::showImage(int index) {
  if (imageNames_.empty()) return false;
  const int count = static_cast<int>(imageNames_.size());
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  imageIndex_ = index;
  return loadSourceImage(imageDirectory_ + '/' + imageNames_[index]);
}

bool SourceImages::openSourceImage(const std::string& chosenPath) {
  const bool loaded = loadSourceImage(chosenPath);
  scanImageDirectory();
  return loaded;
}

bool SourceImages::openRandomSourceImage() {
  scanImageDirectory();
  return showImage(0);
}

}  // namespace zarno::media
