// The share history: pruning by expiry, the newest first, the private file
// and its lock across processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/share/history/history.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

// 2030-01-01T00:00:00Z
constexpr std::int64_t kNow = 1'893'456'000'000;

// The key follows from the id and the name from the code, so a test can tell what find() and
// load() should return: id "b" gives "key-b".
NewShareRecord record(std::string id, std::string code, std::string expires = "2030-02-01T00:00:00Z") {
  return {id, "key-" + id, code, "name-" + code, expires};
}

// One entry as it stands in the file, with the request id "id-" plus the code. The extra text goes
// in just before the closing brace, so it must begin with a comma.
std::string stored(std::string code, std::string expires, std::string extra = "") {
  return R"({"code":")" + code + R"(","name":"n","shared_at":1,"expires_at":")" + expires + R"(","request_id":"id-)" +
         code + R"(","request_key":"k")" + extra + "}";
}

TEST(History, WithoutAFileItIsEmptyAndOnlyTheLockAppears) {
  Scratch data;
  // The folder "d" does not exist yet; load() has to create it for the lock.
  ShareHistory h(data / "d", [] { return kNow; });
  auto list = h.load();
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_TRUE(list->empty());
  EXPECT_TRUE(fs::exists(data / "d/share-history.lock"));
  EXPECT_FALSE(fs::exists(data / "d/share-history.json"));
}

// The lock is a file of the data folder like the history: private whatever
// the umask lets through.
TEST(History, TheLockIsPrivateUnderAWideUmask) {
  Scratch data;
  // This umask would turn a file created with 0666 into 0644, so 0600 shows that the mode is set
  // on purpose. It holds for the whole process and is put back before the first ASSERT, which
  // could leave the test early.
  const mode_t old = ::umask(022);
  auto list = ShareHistory(data.path(), [] { return kNow; }).load();
  ::umask(old);
  ASSERT_TRUE(list) << list.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat((data / "share-history.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(History, AppendPutsTheNewestFirstOnceAndPrivately) {
  Scratch data;
  ShareHistory h(data.path(), [] { return kNow; });
  ASSERT_TRUE(h.append(record("a", "AAAA2222")));
  ASSERT_TRUE(h.append(record("b", "BBBB3333")));
  // Repeats the first record. The list stays at two, and "a" keeps its place behind "b" instead of
  // moving to the front.
  ASSERT_TRUE(h.append(record("a", "AAAA2222")));
  auto list = *h.load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ShareHistoryEntry{"BBBB3333", "name-BBBB3333", kNow / 1000, "2030-02-01T00:00:00Z"}));
  EXPECT_EQ(list[1].code, "AAAA2222");
  struct stat st {};
  ::stat((data / "share-history.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(data / "share-history.json").find("cancelled"), std::string::npos);
  // The id and key come only from find(); the entries of load() do not carry them.
  EXPECT_EQ(*h.find("BBBB3333"), (std::pair<std::string, std::string>{"b", "key-b"}));
}

TEST(History, PruningByTheMillisecond) {
  Scratch data;
  // Seen from kNow, EQUAL222 expires at that very millisecond and goes, while LATER222 has one
  // millisecond left and stays. OFFSET22 is 23:59:59 UTC of the day before, one second too old.
  // CANCEL22 goes although its expiry is a year away. EXTRA222 stays, but its unknown field is
  // lost when load() writes the file back.
  write_file(data / "share-history.json", "[" + stored("EQUAL222", "2030-01-01T00:00:00.000Z") + "," +
                                              stored("LATER222", "2030-01-01T00:00:00.001Z") + "," +
                                              stored("OFFSET22", "2030-01-01T07:59:59+08:00") + "," +
                                              stored("CANCEL22", "2031-01-01T00:00:00Z", R"(,"cancelled":true)") + "," +
                                              stored("EXTRA222", "2031-01-01T00:00:00Z", R"(,"other":[1,2])") + "]");
  ShareHistory h(data.path(), [] { return kNow; });
  auto list = h.load();
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].code, "LATER222");
  EXPECT_EQ((*list)[1].code, "EXTRA222");
  auto file = read_file(data / "share-history.json");
  EXPECT_EQ(file.find("cancelled"), std::string::npos);
  EXPECT_EQ(file.find("other"), std::string::npos);
}

TEST(History, ABadExpiryFailsEveryOperationAndChangesNothing) {
  Scratch data;
  // The good entry stands first and is the one that find() and remove() ask for, so the test shows
  // that a single bad expiry fails the whole file and is not skipped.
  std::string text = "[" + stored("GOOD2222", "2031-01-01T00:00:00Z") + "," + stored("BAD22222", "tomorrow") + "]";
  write_file(data / "share-history.json", text);
  ShareHistory h(data.path(), [] { return kNow; });
  std::vector<base::Error> errors;
  errors.push_back(h.load().error());
  errors.push_back(h.append(record("x", "XXXX2222")).error());
  errors.push_back(h.find("GOOD2222").error());
  errors.push_back(h.remove("id-GOOD2222").error());
  for (const auto& e : errors) EXPECT_TRUE(e.to_string().starts_with("分享到期时间无效: ")) << e.to_string();
  EXPECT_EQ(read_file(data / "share-history.json"), text);
}

TEST(History, DamageIsReportedAndLeftInPlace) {
  Scratch data;
  write_file(data / "share-history.json", "{not json");
  ShareHistory h(data.path(), [] { return kNow; });
  auto r = h.load();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("分享记录文件损坏: "));
  // A failed load must not put an empty list in place of the damaged text.
  EXPECT_EQ(read_file(data / "share-history.json"), "{not json");
}

TEST(History, FindAndRemove) {
  Scratch data;
  ShareHistory h(data.path(), [] { return kNow; });
  ASSERT_TRUE(h.append(record("a", "AAAA2222")));
  // Codes are compared with their case, so the lower-case form is not found.
  auto missing = h.find("aaaa2222");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "找不到分享记录");
  // The pause after this lets a rewritten file get a different time. Removing an unknown id counts
  // as success and still writes the file.
  auto before = fs::last_write_time(data / "share-history.json");
  ::usleep(20'000);
  ASSERT_TRUE(h.remove("nobody"));
  EXPECT_NE(fs::last_write_time(data / "share-history.json"), before);  // rewritten even so
  ASSERT_TRUE(h.remove("a"));
  EXPECT_TRUE(h.load()->empty());
}

TEST(History, Rfc3339) {
  EXPECT_EQ(*parse_rfc3339_millis("1970-01-01T00:00:00Z"), 0);
  // 08:00:00.5 at +08:00 is half a second after the epoch, hence 500.
  EXPECT_EQ(*parse_rfc3339_millis("1970-01-01T08:00:00.5+08:00"), 500);
  // Lower-case t and z are accepted, and digits beyond the millisecond are cut, not rounded: .0019
  // gives 1.
  EXPECT_EQ(*parse_rfc3339_millis("2030-01-01t00:00:00.0019z"), kNow + 1);
  EXPECT_EQ(*parse_rfc3339_millis("1969-12-31T23:59:59Z"), -1000);
  // In order: a day that does not exist, no offset, no time, hour 24, an offset without its colon,
  // a trailing blank and an empty string.
  for (std::string_view bad : {"2030-02-30T00:00:00Z", "2030-01-01T00:00:00", "2030-01-01", "2030-01-01T24:00:00Z",
                               "2030-01-01T00:00:00+0800", "2030-01-01T00:00:00Z ", ""})
    EXPECT_FALSE(parse_rfc3339_millis(bad)) << bad;
}

TEST(History, TwoProcessesAppendingAtOnceLoseNothing) {
  Scratch data;
  constexpr int kChildren = 4, kEach = 25;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    // The child must leave through _exit. Returning would run the Scratch destructor, which
    // deletes the folder the other processes still use, and go on with the test run in the child.
    if (pid == 0) {
      // Each child opens its own history, so only the lock on the file keeps their appends apart.
      ShareHistory h(data.path(), [] { return kNow; });
      for (int i = 0; i < kEach; ++i) {
        // Ids such as "2-7" are unique across the children. A repeated record is kept once, so
        // equal ids would lower the count of 4 * 25 = 100 and look like lost appends.
        auto id = std::to_string(c) + "-" + std::to_string(i);
        if (!h.append(record(id, "C" + id))) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // All children must have ended before the list is counted.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ShareHistory h(data.path(), [] { return kNow; });
  EXPECT_EQ(h.load()->size(), static_cast<std::size_t>(kChildren * kEach));
}

}  // namespace
}  // namespace raz::client::share
