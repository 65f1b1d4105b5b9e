/*
 * Tests reading the system proxy settings, first from a GSettings keyfile and then through an
 * installable reader. The fixture creates a temporary configuration directory and sets the
 * environment for GSettings; its tests write the keyfile before calling the GSettings reader
 * directly. The last test needs no files, since it installs its own reader.
 */
#include "shell/system_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace raz::shell {
namespace {

namespace fs = std::filesystem;

// GSettings keeps its keyfile in $XDG_CONFIG_HOME/glib-2.0/settings/keyfile;
// the backend is chosen before the first use of GSettings in the process.
class GSettingsProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/raz-gsettings-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    home_ = tmpl;
    fs::create_directories(home_ / "glib-2.0/settings");
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  void write_keyfile(const std::string& text) { std::ofstream(home_ / "glib-2.0/settings/keyfile") << text; }
  fs::path home_;
};

TEST_F(GSettingsProxy, ManualModeGivesHostsPortsAndIgnoredHosts) {
  // Values use GVariant text form: strings keep their own quotes, while ports are bare numbers.
  write_keyfile(
      "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.corp', '10.0.0.0/8']\n"
      "[system/proxy/http]\nhost='proxy.example.test'\nport=3128\n"
      "[system/proxy/https]\nhost='::1'\nport=8443\n");
  auto r = gtk::read_gsettings_proxy();
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->has_value());
  // The first dereference unwraps the Result, the second the optional inside it.
  const auto& s = **r;
  EXPECT_EQ(s.http.enabled, 1);
  EXPECT_EQ(s.http.host, "proxy.example.test");
  EXPECT_EQ(s.http.port, 3128);
  EXPECT_EQ(s.https.enabled, 1);
  EXPECT_EQ(s.https.host, "::1");
  EXPECT_EQ(s.exceptions, (std::vector<std::string>{"localhost", "*.corp", "10.0.0.0/8"}));
}

TEST_F(GSettingsProxy, OtherModesAndEmptyHostsNameNoProxy) {
  // The http host and port are filled in, so the mode alone must keep that proxy from being
  // enabled.
  write_keyfile("[system/proxy]\nmode='auto'\n[system/proxy/http]\nhost='proxy.example.test'\nport=3128\n");
  auto r = gtk::read_gsettings_proxy();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_NE((*r)->http.enabled, 1);
  EXPECT_NE((*r)->https.enabled, 1);
}

TEST(SystemProxyReader, AnswersWhatWasInstalledAndNothingWithoutAReader) {
  set_system_proxy_reader(nullptr);
  auto none = read_system_proxy();
  ASSERT_TRUE(none);
  // Having no reader counts as success with an empty optional, not as an error.
  EXPECT_FALSE(none->has_value());
  set_system_proxy_reader([]() -> base::Result<std::optional<SystemProxySettings>> {
    SystemProxySettings s;
    s.https = {1, "h", 1};
    return std::optional<SystemProxySettings>(s);
  });
  auto some = read_system_proxy();
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ((*some)->https.host, "h");
  // The reader outlives the test body, so it is removed for whatever runs next in this process.
  set_system_proxy_reader(nullptr);
}

}  // namespace
}  // namespace raz::shell
