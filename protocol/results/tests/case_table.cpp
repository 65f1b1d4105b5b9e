/*
 * Runs a table row through a registered type's read and write twice, over a registry built once on
 * first use, and folds success or failure into one string to compare.
 */
#include "protocol/results/tests/case_table.h"

namespace raz::protocol::testing {

const Registry& result_registry() {
  static const Registry r = [] {
    Registry out;
    register_result_types(out);
    return out;
  }();
  return r;
}

std::string run(const std::string& type, const std::string& input, ReadPath path) {
  const Probe* probe = result_registry().find(type);
  if (!probe) return "no such type: " + type;
  auto first = (*probe)(input, path);
  if (!first) return "error: " + first.error().to_string();
  // The first pass may normalise its input, so stability is judged on the written text alone.
  auto second = (*probe)(*first, path);
  if (!second) return "written text does not read back: " + second.error().to_string() + " in " + *first;
  if (*second != *first) return "not stable: " + *first + " then " + *second;
  return *first;
}

TEST_P(Records, ReadAndWrittenBack) {
  const Case& c = GetParam();
  EXPECT_EQ(run(c.type, c.input, c.path), c.expected) << c.input;
}

}  // namespace raz::protocol::testing
