// What the stand-in's command-line side offers the desktop beyond the
// access switch: the skill's entry document and its references over plain
// HTTP on the service's own loopback port, at "/raz-zodu.md" and
// "/references/<name>.md", so that a skill address the desktop shows can be
// followed.
#pragma once

#include <string>
#include <string_view>

namespace raz::standin {

// Whether the first bytes of a connection start an HTTP request rather
// than the service's own framing (whose lines start with "{").
bool looks_like_http(std::string_view first_bytes);

// The whole HTTP response to one request line ("GET /raz-zodu.md HTTP/1.1").
std::string skill_http_response(std::string_view request_line);

}  // namespace raz::standin
