// Hostile sizes: long lists and deep nesting stay within bounded memory.
// Allocations are watched around the record reader alone (the JSON parse
// before it is not part of what is measured).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/tests/largest_allocation.h"
#include "protocol/results/results.h"

namespace raz::protocol {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

struct Watched {
  bool ok = false;
  std::string message;
  size_t largest = 0;
};

// Parses `text`, then reads it as T while watching the allocations.
template <class T>
Watched read_watched(const std::string& text) {
  json::Document doc;
  auto root = doc.parse(text);
  EXPECT_TRUE(root.has_value());
  Watched w;
  if (!root) return w;
  T out{};
  ReadCtx c(Style::buffered);
  w.largest = raz::test_support::largest_allocation([&] { w.ok = Codec<T>::read(*root, out, c); });
  w.message = c.message();
  return w;
}

// "[e,e,...,e]" with n elements, the last one replaced by `last`.
std::string list_of(size_t n, const std::string& e, const std::string& last) {
  std::string s;
  s.reserve(n * (e.size() + 1) + last.size() + 2);
  s += '[';
  for (size_t i = 0; i + 1 < n; ++i) {
    s += e;
    s += ',';
  }
  s += last;
  s += ']';
  return s;
}

TEST(Bounds, LongListOfLargeRecordsReservesAtMostOneMebibyte) {
  // 4 million elements would ask for gigabytes of messages up front.
  std::string text = R"({"type":"conversations","data":[{"id":"c","title":"t","messages":)" +
                     list_of(4'000'000, "0", "0") + R"(,"updated":1,"deleted":false}]})";
  auto w = read_watched<Output>(text);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.message, "invalid type: integer `0`, expected struct Message");
  EXPECT_LE(w.largest, kMiB);
}

TEST(Bounds, LongListThatFailsAtItsEndGrowsOnlyWithWhatWasRead) {
  const std::string hit = R"({"entry":["/a","a",false,false]})";
  const size_t n = 200'000;
  auto w =
      read_watched<QuickSearchPage>(R"({"hits":)" + list_of(n, hit, "null") + R"(,"pagination":[0,0,0],"terms":[]})");
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.message, "invalid type: null, expected string or map");
  EXPECT_LE(w.largest, std::max(kMiB, 2 * n * sizeof(QuickSearchHit)));
}

TEST(Bounds, LongListThatReadsGrowsGeometrically) {
  const size_t n = 1'000'000;
  auto w = read_watched<Output>(R"({"type":"strings","data":)" + list_of(n, R"("x")", R"("y")") + "}");
  EXPECT_TRUE(w.ok) << w.message;
  EXPECT_LE(w.largest, std::max(kMiB, 2 * n * sizeof(std::string)));
}

TEST(Bounds, DeepNestingIsRefusedByTheReader) {
  // Any JSON value nests freely up to the reader's limit ...
  std::string ok = R"({"type":"api","data":)" + std::string(120, '[') + std::string(120, ']') + "}";
  auto r = read_json<Output>(ok);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*write_json(*r), ok);
  // ... and deeper text is refused before any record is read.
  std::string deep = R"({"Ok":{"type":"api","data":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  auto d = read_json<ResponseResult>(deep);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().message().find("recursion limit exceeded"), std::string::npos) << d.error().message();
}

}  // namespace
}  // namespace raz::protocol
