// Finding the inline scripts of an HTML page, whose hashes the page's
// content security policy must list for them to run. Used by the build-time
// generator of the interface table.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace raz::app::embed {

namespace detail {

inline char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of `needle` (lower case) in `text` from `from` on, ignoring case.
inline size_t find_nocase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

inline bool is_script_type(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), lower);
  while (!type.empty() && space(type.back())) type.pop_back();
  while (!type.empty() && space(type.front())) type.erase(type.begin());
  static constexpr std::array<std::string_view, 11> kinds{"",
                                                          "module",
                                                          "text/javascript",
                                                          "application/javascript",
                                                          "text/ecmascript",
                                                          "application/ecmascript",
                                                          "application/x-javascript",
                                                          "text/x-javascript",
                                                          "text/jscript",
                                                          "text/livescript",
                                                          "text/x-ecmascript"};
  return std::find(kinds.begin(), kinds.end(), type) != kinds.end();
}

}  // namespace detail

// The text of every <script> element without a "src" attribute whose type
// is a script type (a data block such as type="application/json" is not a
// script), in document order. Comments are skipped.
inline std::vector<std::string_view> inline_scripts(std::string_view html) {
  using namespace detail;
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t open = html.find('<', pos);
    if (open == std::string_view::npos) break;
    if (html.substr(open, 4) == "<!--") {
      size_t end = html.find("-->", open + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (find_nocase(html, "<script", open) != open || open + 7 >= html.size() ||
        !(space(html[open + 7]) || html[open + 7] == '>' || html[open + 7] == '/')) {
      pos = open + 1;
      continue;
    }
    // Attributes up to the end of the start tag.
    size_t i = open + 7;
    bool has_src = false;
    std::string type;
    while (i < html.size() && html[i] != '>') {
      if (space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      size_t name_start = i;
      while (i < html.size() && !space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      std::string name(html.substr(name_start, i - name_start));
      std::transform(name.begin(), name.end(), name.begin(), lower);
      while (i < html.size() && space(html[i])) ++i;
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          char quote = html[i++];
          size_t end = html.find(quote, i);
          if (end == std::string_view::npos) end = html.size();
          value = std::string(html.substr(i, end - i));
          i = std::min(end + 1, html.size());
        } else {
          size_t value_start = i;
          while (i < html.size() && !space(html[i]) && html[i] != '>') ++i;
          value = std::string(html.substr(value_start, i - value_start));
        }
      }
      if (name == "src") has_src = true;
      if (name == "type") type = value;
    }
    if (i >= html.size()) break;
    size_t body = i + 1;
    size_t close = find_nocase(html, "</script", body);
    if (close == std::string_view::npos) close = html.size();
    if (!has_src && is_script_type(type)) out.push_back(html.substr(body, close - body));
    pos = close;
  }
  return out;
}

}  // namespace raz::app::embed
