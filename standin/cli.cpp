/*
 * Recognises an HTTP request by its first bytes and answers it with a skill text or a 404, going
 * by the request's target alone.
 */
#include "standin/cli.h"

#include <fmt/format.h>

#include "cli/skills.h"

namespace raz::standin {

bool looks_like_http(std::string_view first_bytes) { return first_bytes.starts_with("GET ") || first_bytes == "GET"; }

std::string skill_http_response(std::string_view request_line) {
  // "GET <target> HTTP/1.x": only the target matters.
  std::string_view target;
  if (request_line.starts_with("GET ")) {
    target = request_line.substr(4);
    // Without a further space, find gives npos and substr keeps the rest: "GET /a?b" ends as "/a".
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
  }
  std::string_view body;
  if (target == "/raz-zodu.md") {
    body = cli::skill_files()[0].text;
  } else {
    for (const auto& file : cli::skill_files())
      if (file.name.starts_with("references/") && target.size() > 1 && target.substr(1) == file.name) body = file.text;
  }
  // A line that is not a GET leaves the target empty and ends here too.
  if (body.empty())
    return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
           "Connection: close\r\n\r\nnot found";
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/markdown; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace raz::standin
