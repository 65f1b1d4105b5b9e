// Names for the rows of the record tables: the type, the reading path,
// whether the row reads or fails, and the row's place in its table, so a
// failing row can be found at a glance ("ModelConfig_interface_fails_12").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace raz::protocol::testing {

template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  const Row& row = info.param;
  std::string name;
  for (char ch : std::string_view(row.type)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  switch (row.path) {
    case ReadPath::wire: name += "_wire"; break;
    case ReadPath::interface: name += "_interface"; break;
    case ReadPath::text: name += "_text"; break;
  }
  name += std::string_view(row.expected).starts_with("error") ? "_fails_" : "_reads_";
  return name + std::to_string(info.index);
}

}  // namespace raz::protocol::testing
