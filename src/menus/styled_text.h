// Styled text read from HTML: the plain text cut into runs of one style each. Reading
// never touches the network and runs nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumetto::menus {

struct StyledRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::string color;               // "#rrggbb", empty for the default colour
  std::optional<double> fontSize;  // points; none for the default size
  bool operator==(const StyledRun&) const = default;
};

struct StyledText {
  std::vector<StyledRun> runs;  // neighbours never share a style
  std::string plainText() const;
  bool operator==(const StyledText&) const = default;
};

// `baseURL` is kept for relative references; nothing is ever loaded from it.
StyledText styledTextFromHTML(const std::string& html, const std::string& baseURL = {});

}  // namespace lumetto::menus
