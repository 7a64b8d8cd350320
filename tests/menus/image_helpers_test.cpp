// Loading images from paths and URLs, application icons, and the display-size fit.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/sim/sim_desktop.h"
#include "tests/support/applet_harness.h"
#include "text/image_helpers.h"

namespace lumetto::text {
namespace {

using testing::TempDir;

// An encoded picture of the given size, made with the same library the desktop reads with.
std::string encoded(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // A new pixbuf's pixels are uninitialised, so they are filled to give the same picture each
  // time.
  gdk_pixbuf_fill(pixbuf, 0x11223344);
  gchar* buffer = nullptr;
  gsize size = 0;
  // The encoder allocates the buffer and the caller frees it. The data may hold zero bytes, so the
  // string is built from the size and not up to a terminator.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

constexpr char kSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="red"/></svg>)";

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete when the caller loads it.
void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

struct FitCase {
  double w, h;
  float maxW, maxH;
  double expectW, expectH;
};

class ImageFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageFit, ShrinksWidthFirstThenHeightKeepingTheAspect) {
  const auto& c = GetParam();
  // Only the size is set; the fit needs no pixels.
  platform::Image image;
  image.width = c.w;
  image.height = c.h;
  setSizeWithMaxWidth(image, c.maxW, c.maxH);
  EXPECT_DOUBLE_EQ(image.width, c.expectW);
  EXPECT_DOUBLE_EQ(image.height, c.expectH);
}

// 64 x 32 in 16 x 16 is scaled by 16/64 to 16 x 8. For 32 x 64 the width step gives 16 x 32, still
// too high, and the height step then gives 8 x 16. A limit of zero or below is no limit: 30 x 45
// with limits 0 and 18 is scaled by 18/45 to 12 x 18. A picture that already fits, such as 10 x
// 10, is not enlarged.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageFit,
    ::testing::Values(FitCase{64, 32, 16, 16, 16, 8}, FitCase{32, 64, 16, 16, 8, 16},
                      FitCase{10, 10, 16, 16, 10, 10}, FitCase{500, 300, 0, 0, 500, 300},
                      FitCase{500, 300, -1, -5, 500, 300}, FitCase{30, 45, 0, 18, 12, 18},
                      FitCase{45, 30, 20, 0, 20, 30.0 * 20 / 45}));

class ImageLoading : public ::testing::Test {
 protected:
  platform::sim::SimDesktop desktop;
  // `desktop` has to be declared first: members are built in order, and the helpers take their
  // services from it.
  ImageHelpers helpers{desktop.images(), desktop.workspace()};
  TempDir dir;
};

TEST_F(ImageLoading, DecodesPngJpegAndSvgFiles) {
  writeFile(dir.path() / "a.png", encoded(24, 12, "png"));
  writeFile(dir.path() / "b.jpg", encoded(30, 10, "jpeg"));
  writeFile(dir.path() / "c.svg", kSvg);
  struct Row {
    std::string file;
    double w, h;
  } rows[] = {{"a.png", 24, 12}, {"b.jpg", 30, 10}, {"c.svg", 40, 20}};
  for (const auto& row : rows) {
    auto image = helpers.imageWithPathOrURL((dir.path() / row.file).string());
    ASSERT_TRUE(image) << row.file;
    EXPECT_EQ(image->width, row.w) << row.file;
    EXPECT_EQ(image->height, row.h) << row.file;
    ASSERT_TRUE(image->bitmap);
    // Whatever the file format, the bitmap has four bytes for each pixel and no row padding: 24 x
    // 12 gives 1152 bytes.
    EXPECT_EQ(image->bitmap->rgba.size(), std::size_t(row.w * row.h * 4)) << row.file;
  }
  // Each load is an image of its own.
  auto a1 = helpers.imageWithPathOrURL((dir.path() / "a.png").string());
  auto a2 = helpers.imageWithPathOrURL((dir.path() / "a.png").string());
  EXPECT_NE(a1, a2);
}

TEST_F(ImageLoading, ReadsFileURLsAndTheHomeFolder) {
  std::filesystem::create_directories(dir.path() / "my pics");
  writeFile(dir.path() / "my pics/a.png", encoded(8, 8, "png"));
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME belongs to the whole process. The check below is an EXPECT, which goes on after a
  // failure, so the line that puts HOME back is still reached.
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_TRUE(helpers.imageWithPathOrURL("~/my pics/a.png"));
  setenv("HOME", oldHome.c_str(), 1);
  // In a URL the space of "my pics" is written %20 and has to be decoded; the plain path above
  // takes the space as it is.
  std::string url = "file://" + dir.path().string() + "/my%20pics/a.png";
  EXPECT_TRUE(helpers.imageWithPathOrURL(url));
  EXPECT_TRUE(
      helpers.imageWithPathOrURL("file://localhost" + dir.path().string() + "/my%20pics/a.png"));
}

TEST_F(ImageLoading, GivesNothingForWhatIsNoImage) {
  writeFile(dir.path() / "text.png", "not a picture at all");
  // These 40 bytes cover the 8-byte PNG signature and the 25-byte header chunk, so the picture's
  // size can be read but its pixels are missing.
  writeFile(dir.path() / "cut.png", encoded(20, 20, "png").substr(0, 40));
  writeFile(dir.path() / "empty.png", "");
  // A picture, but in a format icons do not come in: no decoder is asked.
  writeFile(dir.path() / "x.xpm",
            "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n");
  // The folder and the fifo both exist under a picture's name, so checking for existence alone
  // would not turn them away.
  std::filesystem::create_directories(dir.path() / "folder.png");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
  // Among the URLs, one names another host, one has an escape that is not hexadecimal and one has
  // no absolute path. Each must give no image rather than a path guessed from the rest.
  std::vector<std::string> refs = {
      (dir.path() / "text.png").string(),
      (dir.path() / "cut.png").string(),
      (dir.path() / "empty.png").string(),
      (dir.path() / "x.xpm").string(),
      (dir.path() / "folder.png").string(),
      (dir.path() / "fifo.png").string(),  // would block a reader forever
      (dir.path() / "missing.png").string(),
      "",
      "file://otherhost/etc/x.png",
      "file:///bad%zzescape.png",
      "file:relative.png",
      // A capital scheme is a path, and there is no such file.
      "HTTP://example.invalid/a.png",
  };
  for (const auto& r : refs) EXPECT_FALSE(helpers.imageWithPathOrURL(r)) << r;
}

TEST_F(ImageLoading, DownloadsOnlyHttpAndHttpsAndIsSilentOnFailure) {
  std::vector<std::string> asked;
  std::string png = encoded(16, 16, "png");
  // The replacement fetch records each URL and answers from memory, so no network is used. It
  // refers to locals of this test, so the helpers must not fetch after the body ends.
  helpers.setFetch([&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    if (url == "https://example.test/ok.png") return png;
    return std::nullopt;
  });
  auto image = helpers.imageWithPathOrURL("https://example.test/ok.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16);
  EXPECT_FALSE(helpers.imageWithPathOrURL("http://example.test/gone.png"));
  EXPECT_FALSE(helpers.imageWithPathOrURL("ftp://example.test/a.png"));
  // The ftp URL is missing from the list: it was refused before the fetch was called, not by a
  // failed fetch.
  EXPECT_THAT(
      asked, ::testing::ElementsAre("https://example.test/ok.png", "http://example.test/gone.png"));
}

TEST_F(ImageLoading, TakesApplicationIconsByName) {
  auto icon = helpers.iconImageWithPath("TextEdit");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32);
  EXPECT_TRUE(helpers.iconImageWithPath("TextEdit.app"));
  EXPECT_FALSE(helpers.iconImageWithPath("No Such Application"));
  // Fitting one icon leaves the next one at its own size.
  setSizeWithMaxWidth(*icon, 8, 8);
  // The line above shrank the first icon in place from 32 to 8. If both lookups shared one image,
  // this one would read 8.
  EXPECT_EQ(helpers.iconImageWithPath("TextEdit")->width, 32);
}

TEST(FileURL, ParsesLocalURLsOnly) {
  EXPECT_EQ(pathFromFileURL("file:///tmp/a%20b.png"), "/tmp/a b.png");
  // The form with a single slash is accepted too, and the query and the fragment are not part of
  // the path.
  EXPECT_EQ(pathFromFileURL("file:/tmp/a.png?x=1#f"), "/tmp/a.png");
  EXPECT_EQ(pathFromFileURL("file://localhost/tmp/a.png"), "/tmp/a.png");
  EXPECT_EQ(pathFromFileURL("file://host/tmp/a.png"), std::nullopt);
  // A decoded zero byte would end the path early in C calls, so the whole URL is refused.
  EXPECT_EQ(pathFromFileURL("file:///tmp/a%00.png"), std::nullopt);
  // The escape has one digit where two are needed.
  EXPECT_EQ(pathFromFileURL("file:///tmp/a%2"), std::nullopt);
  EXPECT_EQ(pathFromFileURL("file://"), std::nullopt);
}

}  // namespace
}  // namespace lumetto::text
