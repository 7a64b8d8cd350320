// Custom file icons through GIO's metadata: the picture saved under the user's data folder,
// and the attribute set where the desktop's metadata service runs.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/custom_file_icons.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;

using testing::ScopedEnv;

// Each pixel distinct, one of them half transparent (kept as it is, never premultiplied).
Bitmap gradient(int width, int height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  for (int i = 0; i < width * height; ++i) {
    // Red steps by 7 modulo 256, so up to 256 pixels stay distinct. Pixel 1 is 7, 248, 40 at alpha
    // 128; premultiplying would store roughly 4, 124, 20 and fail the byte comparison.
    std::uint8_t v = std::uint8_t(i * 7);
    b.rgba.insert(b.rgba.end(), {v, std::uint8_t(255 - v), 40, std::uint8_t(i == 1 ? 128 : 255)});
  }
  return b;
}

Image imageOf(Bitmap b) {
  Image image;
  image.width = b.width;
  image.height = b.height;
  image.bitmap = std::make_shared<const Bitmap>(std::move(b));
  image.source = "test";
  return image;
}

// Gives the file's pixels as tightly packed RGBA. A file that does not load gives a default
// Bitmap, so the caller's checks fail instead of the program crashing.
Bitmap readPng(const std::string& path) {
  Bitmap b;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return b;
  b.width = gdk_pixbuf_get_width(pixbuf);
  b.height = gdk_pixbuf_get_height(pixbuf);
  // Rows can be padded, so offsets use the stride and not width times channels. With 3 RGB pixels
  // and a stride of 12, the second row starts at byte 12, not 9. A missing alpha channel reads as
  // 255.
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 4; ++c)
        b.rgba.push_back(c < channels ? p[y * stride + x * channels + c] : 255);
  g_object_unref(pixbuf);
  return b;
}

// Counts entries of any kind without going into subfolders; a folder that cannot be opened counts
// as 0.
std::size_t filesIn(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// `gio ARGS...`: its standard output when it exits 0.
std::optional<std::string> gio(std::vector<std::string> args) {
  gchar* program = g_find_program_in_path("gio");
  if (!program) return std::nullopt;
  // These pointers lead into the strings of args, which is taken by value and so lives until the
  // spawn is over. The list has to end with a null.
  std::vector<gchar*> argv{program};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  // No shell is involved, so file names need no quoting. The call blocks until the program ends.
  gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                              nullptr, &out, nullptr, &status, nullptr);
  g_free(program);
  std::optional<std::string> answer;
  // ran only says that the program was started; the wait status tells whether it exited with 0.
  if (ran && g_spawn_check_wait_status(status, nullptr)) answer = out ? out : "";
  g_free(out);
  return answer;
}

// Whether this session keeps GIO metadata (gvfs with its metadata daemon); nothing when
// the gio program is not there to tell.
std::optional<bool> metadataKept(const std::string& file) {
  // gio() answers nothing both for a missing program and for a failed one, so the missing program
  // is sorted out first.
  if (gchar* program = g_find_program_in_path("gio"))
    g_free(program);
  else
    return std::nullopt;
  // The probe really writes an attribute, so the file has to exist; otherwise the answer would be
  // false whatever the session keeps.
  return gio({"set", file, "metadata::lumetto-probe", "1"}).has_value();
}

class CustomFileIconsTest : public ::testing::Test {
 protected:
  CustomFileIconsTest() : data_("XDG_DATA_HOME", (dir.path() / "data").string()) {
    std::ofstream(dir.path() / "file.txt") << "one";
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  fs::path iconsFolder() const { return dir.path() / "data/lumetto/icons"; }

  // Declared before data_, whose value is built from this path; it is also destroyed after data_.
  TempDir dir;
  ScopedEnv data_;
};

TEST_F(CustomFileIconsTest, ThePictureIsSavedOnceByItsPixels) {
  Bitmap wide = gradient(3, 2);
  auto saved = GioFileIcons::savedIconFile(wide);
  ASSERT_TRUE(saved);
  fs::path file(*saved);
  EXPECT_EQ(file.parent_path(), iconsFolder());
  EXPECT_EQ(file.extension(), ".png");
  EXPECT_EQ(file.stem().string().size(), 64u);  // SHA-256 in hex
  Bitmap back = readPng(*saved);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.rgba, wide.rgba);

  EXPECT_EQ(GioFileIcons::savedIconFile(wide), saved);
  // The same bytes in another shape are another picture.
  Bitmap tall = wide;
  // 3 by 2 and 2 by 3 both need 24 bytes, so this bitmap is valid too, and the name has to depend
  // on the dimensions as well as on the bytes.
  tall.width = 2;
  tall.height = 3;
  auto other = GioFileIcons::savedIconFile(tall);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *saved);
  EXPECT_EQ(filesIn(iconsFolder()), 2u);  // no temporary file left behind

  Bitmap broken = wide;
  // 23 bytes are left where 3 by 2 pixels need 24.
  broken.rgba.pop_back();
  EXPECT_FALSE(GioFileIcons::savedIconFile(broken));
  EXPECT_FALSE(GioFileIcons::savedIconFile(Bitmap{}));
}

TEST_F(CustomFileIconsTest, ThereIsNoIconsFolderWithoutAnAbsoluteDataFolder) {
  // A relative XDG_DATA_HOME is passed over, and the folder falls back to .local/share under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", (dir.path() / "home").string());
  EXPECT_EQ(GioFileIcons::iconsFolder(), (dir.path() / "home/.local/share/lumetto/icons").string());
  ScopedEnv noHome("HOME", "");
  EXPECT_FALSE(GioFileIcons::iconsFolder());
}

TEST_F(CustomFileIconsTest, WhatCannotTakeAnIconAnswersNo) {
  GioFileIcons icons;
  // The target is never created, so the link exists but leads nowhere.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  Image image = imageOf(gradient(2, 2));
  EXPECT_FALSE(icons.setIcon(image, path("missing.txt")));
  EXPECT_FALSE(icons.setIcon(image, path("dangling")));
  EXPECT_FALSE(icons.setIcon(image, ""));
  EXPECT_FALSE(icons.setIcon(Image{}, path("file.txt")));

  // Where nothing keeps GIO metadata, an existing file is refused too.
  if (!metadataKept(path("file.txt")).value_or(true)) {
    // Reached only when gio is installed and its probe failed. Without gio nothing is known about
    // the session, and value_or(true) skips the check.
    EXPECT_FALSE(icons.setIcon(image, path("file.txt")));
  }
}

TEST_F(CustomFileIconsTest, TheAttributeNamesThePictureWhereMetadataIsKept) {
  auto kept = metadataKept(path("file.txt"));
  if (!kept) GTEST_SKIP() << "gio is not installed";
  if (!*kept) GTEST_SKIP() << "this session keeps no GIO metadata (gvfs metadata daemon)";
  fs::create_symlink(dir.path() / "file.txt", dir.path() / "link");
  GioFileIcons icons;
  Bitmap pixels = gradient(4, 4);
  ASSERT_TRUE(icons.setIcon(imageOf(pixels), path("link")));
  // Saving equal pixels again gives the same path, which is how the test learns the name that
  // setIcon used.
  auto saved = GioFileIcons::savedIconFile(pixels);
  ASSERT_TRUE(saved);
  // The attribute holds a file URI, not a plain path.
  gchar* uri = g_filename_to_uri(saved->c_str(), nullptr, nullptr);
  std::string expected = uri;
  g_free(uri);
  // The link's target carries it.
  auto info = gio({"info", "-a", "metadata::custom-icon", path("file.txt")});
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("metadata::custom-icon: " + expected), std::string::npos) << *info;
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
