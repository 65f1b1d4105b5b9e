// Table-driven cases over the registered result types: each row reads an
// input as a type on one path and expects the text written back or the
// exact error message.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/codec.h"
#include "protocol/registry.h"

namespace raz::protocol::testing {

struct Case {
  std::string type;
  std::string input;
  std::string expected;  // the text written back, or "error: MESSAGE"
  ReadPath path = ReadPath::wire;
};

inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.type << " " << c.input; }

// The result types alone, registered under their names.
const Registry& result_registry();

// Reads `input` as `type`, writes it back and checks that the text written
// reads back to itself.
std::string run(const std::string& type, const std::string& input, ReadPath path = ReadPath::wire);

class Records : public ::testing::TestWithParam<Case> {};

}  // namespace raz::protocol::testing
