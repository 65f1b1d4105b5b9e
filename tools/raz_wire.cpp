// raz-wire read TYPE [--path wire|interface|text]
//
// Reads one JSON text from standard input as the record TYPE on the chosen
// reading path and prints the value written back (compact, one line), or
// "error: MESSAGE" with exit status 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "protocol/registry.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: raz-wire read TYPE [--path wire|interface|text]\n"
               "       raz-wire types\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using raz::protocol::ReadPath;
  if (argc >= 2 && std::string(argv[1]) == "types") {
    for (const auto& [name, probe] : raz::protocol::registry().all()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (argc < 3 || std::string(argv[1]) != "read") return usage();
  std::string type = argv[2];
  ReadPath path = ReadPath::wire;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    if (a == "--path" && i + 1 < argc) value = argv[++i];
    else if (a.rfind("--path=", 0) == 0) value = a.substr(7);
    else return usage();
    if (value == "wire") path = ReadPath::wire;
    else if (value == "interface") path = ReadPath::interface;
    else if (value == "text") path = ReadPath::text;
    else return usage();
  }
  const auto* probe = raz::protocol::registry().find(type);
  if (!probe && raz::protocol::registry().ambiguous(type)) {
    std::fprintf(stderr, "raz-wire: several types are named %s; give the qualified name (see `raz-wire types`)\n",
                 type.c_str());
    return 2;
  }
  if (!probe) {
    std::fprintf(stderr, "raz-wire: unknown type %s (see `raz-wire types`)\n", type.c_str());
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto out = (*probe)(input, path);
  if (!out) {
    std::printf("error: %s\n", out.error().to_string().c_str());
    return 1;
  }
  std::printf("%s\n", out->c_str());
  return 0;
}
