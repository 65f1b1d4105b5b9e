/*
 * Builds content security policies as text, directive by directive. The release and development
 * policies wrap their own connect, frame and worker directives in a shared head and tail, and the
 * embedded policy starts from the release one. Script hashes are added last, to the finished text,
 * because they differ from page to page.
 */
#include "src/context/content_security.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace raz::app {
namespace {

constexpr std::string_view kSeparator = "; ";

std::string join(std::span<const std::string> directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += kSeparator;
    out += d;
  }
  return out;
}

// The directives both policies share, before and after the ones that differ.
std::array<std::string, 5> head() {
  // script-src carries no 'unsafe-inline', so inline scripts depend on the hashes that
  // policy_with_hashes adds.
  return {"default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data: blob:",
          "media-src 'self' raz-media: http://raz-media.localhost https://raz-media.localhost"};
}
std::array<std::string, 2> tail() { return {"object-src 'none'", "base-uri 'none'"}; }

// The directive is left open at its end, so that each policy can append its own sources after a
// space.
constexpr std::string_view kConnect = "connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420";

}  // namespace

std::string release_policy() {
  std::vector<std::string> d;
  for (auto& s : head()) d.push_back(std::move(s));
  d.push_back(fmt::format("{} {}", kConnect, kProductSite));
  d.push_back(fmt::format("frame-src 'self' {}", kProductSite));
  d.push_back("worker-src 'self' blob:");
  for (auto& s : tail()) d.push_back(std::move(s));
  return join(d);
}

std::string development_policy() {
  std::vector<std::string> d;
  for (auto& s : head()) d.push_back(std::move(s));
  d.push_back(fmt::format("{} http://127.0.0.1:4191 http://127.0.0.1:4184 {}", kConnect, kProductSite));
  d.push_back("worker-src 'self' blob:");
  d.push_back(fmt::format("frame-src 'self' http://127.0.0.1:4175 http://127.0.0.1:4184 {}", kProductSite));
  for (auto& s : tail()) d.push_back(std::move(s));
  return join(d);
}

std::string embedded_policy() {
  std::string policy = release_policy();
#ifdef RAZ_CHANNEL_DEV_ORIGIN
  constexpr std::string_view kConnectSrc = "connect-src ";
  if (auto at = policy.find(kConnectSrc); at != std::string::npos)
    policy.insert(at + kConnectSrc.size(), "http://127.0.0.1:4191 ");
#endif
  return policy;
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  constexpr std::string_view kScriptSrc = "script-src";
  std::string out;
  size_t pos = 0;
  // With the hash 'sha256-A', "script-src 'self'; object-src 'none'" becomes "script-src 'self'
  // 'sha256-A'; object-src 'none'". After the last directive, pos passes the end by the
  // separator's length and the loop stops.
  while (pos <= policy.size()) {
    size_t end = policy.find(kSeparator, pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    if (!out.empty()) out += kSeparator;
    out += directive;
    // The name must be followed by a space or the end, so a longer name such as script-src-elem
    // gets no hashes.
    if (directive.starts_with(kScriptSrc) &&
        (directive.size() == kScriptSrc.size() || directive[kScriptSrc.size()] == ' ')) {
      for (auto h : hashes) {
        out += ' ';
        out += h;
      }
    }
    pos = end + kSeparator.size();
  }
  return out;
}

}  // namespace raz::app
