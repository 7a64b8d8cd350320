// Custom file icons as an applet's script sets them, on the simulated desktop.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/applet_harness.h"
#include "text/text_commands.h"

namespace lumetto::text {
namespace {

namespace fs = std::filesystem;
using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// A new pixbuf has undefined pixels, so it is filled before saving; the colour is RGBA, here fully
// opaque. Of the two null pointers, the first declines an error report and the second ends the
// list of save options.
void writePng(const fs::path& p, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x2a7ae2ff);
  gdk_pixbuf_save(pixbuf, p.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// The empty braces stand for the end-of-stream iterator. A file that cannot be opened gives an
// empty string, not an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// doSetIcon is called by name from the fixture. The answer passes through tostring, so a command
// without an answer would print "nil" and differ from a refusal, "0".
constexpr char kScript[] = R"LUA(
function doRun() end
function doSetIcon(path, image)
  print(tostring(lumetto.cmd.pathUtil{"seticon", path, image}))
end
)LUA";

class SetIconApplet : public ::testing::Test {
 protected:
  SetIconApplet() : h(kScript) {
    fs::create_directories(dir.path() / "folder");
    std::ofstream(dir.path() / "file.txt") << "one";
    std::ofstream(dir.path() / "not-an-image.png") << "no pixels here";
    writePng(dir.path() / "wide.png", 32, 16);
    // The first argument is what the link points to, the second the link itself. Nothing creates
    // "gone", so the second link leads nowhere.
    fs::create_symlink(dir.path() / "file.txt", dir.path() / "link");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    h.start();
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  // What the command answered, as the script printed it.
  std::string setIcon(const std::string& target, const std::string& image) {
    // Output from earlier calls has to go first, because the answer is taken from the front of the
    // printed lines.
    h.clearOutput();
    h.delegate().doAppleScriptWithFunction("doSetIcon", {host::Value(target), host::Value(image)});
    // A refusal is an ordinary answer, so it must not log anything either.
    EXPECT_THAT(h.logged(), IsEmpty());
    return h.printed().empty() ? "(nothing)" : h.printed().front();
  }
  // Hands out a reference to the live collection, so it shows icons set after the call as well.
  const auto& icons() { return h.desktop().simFileIcons().icons(); }

  // Declared before the harness, so the folder exists first and is removed only after the applet
  // is gone.
  TempDir dir;
  AppletHarness h;
};

TEST_F(SetIconApplet, AnIconIsSetOnlyWhenTheImageLoadsAndThePathExists) {
  struct Row {
    std::string target, image, answer;
  } rows[] = {
      {path("file.txt"), path("wide.png"), "1"},
      {path("folder"), "file://" + path("wide.png"), "1"},
      {path("link"), path("wide.png"), "1"},  // a link to an existing file
      {path("file.txt"), path("missing.png"), "0"},
      {path("file.txt"), path("not-an-image.png"), "0"},
      {path("file.txt"), path("folder"), "0"},
      {path("file.txt"), "", "0"},
      {path("missing.txt"), path("wide.png"), "0"},
      {path("dangling"), path("wide.png"), "0"},
      {"", path("wide.png"), "0"},
  };
  for (const auto& r : rows) {
    // Copies the number; a reference to the collection would already show the new icon by the time
    // of the comparison.
    auto before = icons().size();
    EXPECT_EQ(setIcon(r.target, r.image), r.answer) << r.target << " <- " << r.image;
    // Each path that takes an icon is new here; a refusal records nothing.
    EXPECT_EQ(icons().size(), before + (r.answer == "1" ? 1 : 0)) << r.target;
  }
  // Stops here if the entry is absent, since at() would throw.
  ASSERT_EQ(icons().count(path("file.txt")), 1u);
  const auto& icon = icons().at(path("file.txt"));
  EXPECT_EQ(icon.source, path("wide.png"));
  EXPECT_EQ(icon.pixelWidth, 32);
  EXPECT_EQ(icon.pixelHeight, 16);
  EXPECT_EQ(icons().at(path("folder")).source, "file://" + path("wide.png"));
}

TEST_F(SetIconApplet, ARemoteImageComesThroughTheImageHelpers) {
  // The comma operator makes sure that the file is written before it is read.
  std::string png =
      (writePng(dir.path() / "served.png", 8, 8), readFile(dir.path() / "served.png"));
  std::vector<std::string> asked;
  // Takes the place of the network. It captures the local variables by reference, so it may only
  // be called while this test runs.
  h.delegate().textCommands().imageHelpers().setFetch([&](const std::string& url) {
    asked.push_back(url);
    return url == "https://icons.test/ok.png" ? std::optional<std::string>(png) : std::nullopt;
  });
  EXPECT_EQ(setIcon(path("file.txt"), "https://icons.test/ok.png"), "1");
  EXPECT_EQ(setIcon(path("folder"), "https://icons.test/404.png"), "0");
  // Written in capitals the scheme is a file path, never a download.
  EXPECT_EQ(setIcon(path("folder"), "HTTPS://icons.test/ok.png"), "0");
  EXPECT_THAT(asked, ElementsAre("https://icons.test/ok.png", "https://icons.test/404.png"));
  EXPECT_EQ(icons().at(path("file.txt")).source, "https://icons.test/ok.png");
  EXPECT_EQ(icons().count(path("folder")), 0u);
}

TEST_F(SetIconApplet, ADesktopThatRefusesAnswersNo) {
  h.desktop().simFileIcons().available = false;
  EXPECT_EQ(setIcon(path("file.txt"), path("wide.png")), "0");
  EXPECT_THAT(icons(), IsEmpty());
  // The same request succeeds once the desktop accepts icons, which shows that the refusal did not
  // come from the path or the image.
  h.desktop().simFileIcons().available = true;
  EXPECT_EQ(setIcon(path("file.txt"), path("wide.png")), "1");
}

}  // namespace
}  // namespace lumetto::text
