// The content security policies of the interface's pages. The release
// policy goes with every HTML page served from the embedded files, with the
// script hashes added to its script-src directive; the development policy
// takes its place when a development build loads the development server.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace raz::app {

// The product's web site: the one remote origin pages may fetch from and
// frame.
inline constexpr std::string_view kProductSite = "https://www.razzodu.com";

std::string release_policy();
std::string development_policy();
// The policy of the embedded pages: the release policy, and in builds that
// accept the channel service's local development address, that address
// added to connect-src so that the channel views can reach it.
std::string embedded_policy();

// `policy` with `hashes` appended, in order, to its script-src directive.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace raz::app
