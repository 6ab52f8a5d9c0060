#include "charts/diagram_text.h"

#include "base/number_text.h"
#include "model/white_space.h"

namespace orvane::charts {

std::vector<std::string_view> diagram_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(model::trim_white_space(line));
    begin = end + 1;
  }
  return lines;
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_begin = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t space = model::white_space_at(text, i);
    if (space > 0) {
      if (word_begin != std::string_view::npos) words.push_back(text.substr(word_begin, i - word_begin));
      word_begin = std::string_view::npos;
      i += space;
    } else {
      if (word_begin == std::string_view::npos) word_begin = i;
      ++i;
    }
  }
  if (word_begin != std::string_view::npos) words.push_back(text.substr(word_begin));
  return words;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string one_decimal(float value) { return base::fixed(value, 1); }

}  // namespace orvane::charts
