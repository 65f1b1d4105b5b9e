// Every file the application opens in the data folder is refused at once
// when a FIFO (an open or a read would wait for good), a socket or a link
// to a device stands in its place: each reader answers within a bound,
// naming the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "cli/install.h"
#include "client/share/history/history.h"
#include "client/share/settings.h"
#include "src/channel/sites.h"
#include "src/network/proxy.h"
#include "tests/support/special_files.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Kind = test_files::SpecialFile;
constexpr auto plant = test_files::plant_special_file;

// Runs `read` on a thread of its own and gives its error text; a reader
// that has not answered within the bound fails the case (its thread is
// left behind, blocked, and ends with the process).
std::optional<std::string> within_bound(std::function<std::string()> read) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto got = answer->get_future();
  std::thread([answer, read = std::move(read)] { answer->set_value(read()); }).detach();
  if (got.wait_for(20s) != std::future_status::ready) return std::nullopt;
  return got.get();
}

template <class R>
std::string error_of(const R& r) {
  return r ? std::string("no error") : r.error().to_string();
}

TEST(DataFolderFiles, EachReaderRefusesASpecialFileAtOnce) {
  struct Case {
    const char* file;
    std::function<std::string(const fs::path& data)> read;
    bool system_text_for_socket = false;
  };
  const Case cases[] = {
      {"credentials.json", [](const fs::path& d) { return error_of(network::load_proxy_settings(d)); }, true},
      {"raz.sqlite", [](const fs::path& d) { return error_of(network::load_proxy_settings(d)); }},
      {"raz.sqlite", [](const fs::path& d) { return error_of(channel::open_sites_db("main", d)); }},
      {"raz.sqlite-wal", [](const fs::path& d) { return error_of(channel::open_sites_db("main", d)); }},
      {"share-settings.json", [](const fs::path& d) { return error_of(client::share::load_share_settings(d)); }},
      {"share-history.json", [](const fs::path& d) { return error_of(client::share::ShareHistory(d).load()); }},
      {"share-history.lock", [](const fs::path& d) { return error_of(client::share::ShareHistory(d).load()); }},
      {"cli-install-path.json",
       [](const fs::path& d) { return error_of(cli::read_recorded_install_path(d.parent_path(), d)); }},
  };
  const auto& kinds = test_files::kSpecialFiles;
  std::string tmpl = (fs::temp_directory_path() / "raz-data-files-XXXXXX").string();
  const fs::path top = ::mkdtemp(tmpl.data());
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& [kind, kind_name] : kinds) {
      SCOPED_TRACE(std::string(c.file) + " " + kind_name);
      const fs::path data = top / std::to_string(++n) / "data";
      fs::create_directories(data);
      if (std::string_view(c.file) != "raz.sqlite") {
        // A database that is there, so that the readers get to the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((data / "raz.sqlite").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE preferences (id INTEGER PRIMARY KEY, value TEXT NOT NULL)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
      }
      plant(data / c.file, kind);
      auto error = within_bound([read = c.read, data] { return read(data); });
      ASSERT_TRUE(error) << "no answer";
      // The proxy's key file reader gives the system's own text for a
      // socket, which cannot be opened at all.
      if (kind == Kind::socket && c.system_text_for_socket) {
        EXPECT_NE(error->find("No such device or address"), std::string::npos) << *error;
        continue;
      }
      EXPECT_NE(error->find("不是普通文件"), std::string::npos) << *error;
      EXPECT_NE(error->find(c.file), std::string::npos) << *error;
    }
  }
  std::error_code ec;
  fs::remove_all(top, ec);
}

}  // namespace
}  // namespace raz::app
