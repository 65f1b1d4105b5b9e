// The embedded interface: every file of ui/ comes back byte for byte under
// its path, routes land on the entry page, each response has its media
// type, HTML pages carry the release policy with one hash per script file,
// the entry pages are what the native side relies on, and every command of
// the table is called from some view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "src/context/assets.h"
#include "src/context/content_security.h"
#include "src/dispatcher/dispatcher.h"
#include "src/embed/inline_scripts.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;

fs::path ui_folder() { return RAZ_UI_FOLDER; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(len)) + "'";
}

std::optional<std::string> header(const shell::Headers& headers, std::string_view name) {
  auto v = shell::find_header(headers, name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

TEST(EmbeddedInterface, HoldsEveryFileOfTheInterfaceFolderByteForByte) {
  const AssetTable& table = embedded_interface();
  std::set<std::string> on_disk;
  // The interface folder, and the libraries and fonts made beside it at
  // build time.
  for (const fs::path folder : {ui_folder(), fs::path(RAZ_UI_LIBRARIES_TREE), fs::path(RAZ_UI_FONTS_TREE)}) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      if (!item.is_regular_file()) continue;
      std::string path = "/" + fs::relative(item.path(), folder).generic_string();
      EXPECT_TRUE(on_disk.insert(path).second) << "in both folders: " << path;
      auto bytes = lookup_asset(table, path);
      ASSERT_TRUE(bytes) << path;
      EXPECT_EQ(text(*bytes), read_file(item.path())) << path;
    }
  }
  std::set<std::string> in_table;
  for (const auto& f : table.slots) in_table.insert(std::string(f.path));
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(on_disk.contains("/assets/lib/katex/katex.mjs"));
  EXPECT_TRUE(on_disk.contains("/assets/fonts/ui-sans-regular.otf"));
}

// The interface's fonts are cut to the layout features a shaper applies by
// itself: a style asking for another one (the width or alternate forms)
// would find it missing from them.
TEST(EmbeddedInterface, NoStyleAsksForAFontFeatureTheInterfaceFontsLeaveOut) {
  for (const auto& item : fs::recursive_directory_iterator(ui_folder())) {
    auto ext = item.path().extension();
    if (!item.is_regular_file() || (ext != ".css" && ext != ".js" && ext != ".html")) continue;
    std::string source = read_file(item.path());
    for (std::string_view property : {"font-feature-settings", "font-variant-east-asian", "font-variant-alternates",
                                      "fontFeatureSettings", "fontVariantEastAsian", "fontVariantAlternates"})
      EXPECT_EQ(source.find(property), std::string::npos) << item.path() << ": " << property;
  }
}

TEST(EmbeddedInterface, LooksPathsUpExactly) {
  const AssetTable& table = embedded_interface();
  for (std::string_view path : {"/INDEX.HTML", "index.html", "/index.htm", "/index.html/", "", "/"}) {
    EXPECT_FALSE(lookup_asset(table, path)) << path;
  }
}

TEST(EmbeddedInterface, HasOneScriptHashPerScriptFileInPathOrder) {
  const AssetTable& table = embedded_interface();
  std::vector<std::string> expected;
  std::vector<std::string> paths;
  for (const auto& f : table.slots) {
    if (f.path.ends_with(".js")) paths.emplace_back(f.path);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) expected.push_back(sha256_source(text(*lookup_asset(table, p))));
  std::vector<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(actual, expected);
  for (const auto& h : actual) EXPECT_EQ(h.size(), 53u) << h;
  // The pages carry no inline scripts of their own.
  ASSERT_EQ(table.page_hashes.size(), 3u);
  for (const auto& page : table.page_hashes) EXPECT_TRUE(page.hashes.empty()) << page.path;
}

struct Route {
  std::string url;
  std::string served;  // the file that answers
  std::string type;
};

class Routes : public ::testing::TestWithParam<Route> {};

TEST_P(Routes, AnswerWithTheRightFileTypeAndPolicy) {
  const auto& r = GetParam();
  testing::Harness h;
  auto response = h.app().fetch(r.url).get();
  ASSERT_FALSE(response.failed) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body_text(), text(*lookup_asset(embedded_interface(), r.served)));
  EXPECT_EQ(header(response.headers, "Content-Type"), r.type);
  auto policy = header(response.headers, "Content-Security-Policy");
  if (r.served.ends_with(".html")) {
    auto hashes = script_hashes_for(embedded_interface(), r.served);
    EXPECT_EQ(policy, policy_with_hashes(embedded_policy(), hashes));
  } else {
    EXPECT_FALSE(policy) << *policy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EmbeddedInterface, Routes,
    ::testing::Values(Route{"raz://localhost/index.html", "/index.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/index.html?quick-search", "/index.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/importer/frame", "/importer/frame.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/vellumry/reader", "/vellumry/reader.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/no/such/route", "/index.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/", "/index.html", "text/html; charset=utf-8"},
                      Route{"raz://localhost/assets/index.js", "/assets/index.js", "text/javascript; charset=utf-8"},
                      Route{"raz://localhost/assets/index.css", "/assets/index.css", "text/css; charset=utf-8"},
                      Route{"raz://localhost/favicon.png", "/favicon.png", "image/png"},
                      Route{"raz://localhost/assets/brand.svg#x", "/assets/brand.svg", "image/svg+xml"},
                      Route{"raz://localhost/vellumry/README.md", "/vellumry/README.md",
                            "text/markdown; charset=utf-8"},
                      Route{"raz://localhost/assets/%69ndex.css", "/assets/index.css", "text/css; charset=utf-8"}));

TEST(EmbeddedInterface, TheHtmlPolicyListsEveryScriptHash) {
  auto response = asset_response(embedded_interface(), "raz://localhost/index.html");
  auto policy = header(response.headers, "Content-Security-Policy").value_or("");
  std::string script_src;
  for (size_t pos = 0; pos < policy.size();) {
    size_t end = policy.find("; ", pos);
    std::string d = policy.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (d.starts_with("script-src ")) script_src = d;
    pos = end == std::string::npos ? policy.size() : end + 2;
  }
  std::string expected = "script-src 'self'";
  for (auto h : embedded_interface().script_hashes) expected += " " + std::string(h);
  EXPECT_EQ(script_src, expected);
}

TEST(EmbeddedInterface, MediaTypesFollowTheExtension) {
  EXPECT_EQ(media_type("/a/b.woff2"), "font/woff2");
  EXPECT_EQ(media_type("/a/b.json"), "application/json");
  EXPECT_EQ(media_type("/a/b.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(media_type("/a/b"), "application/octet-stream");
  EXPECT_EQ(media_type("/a.js/b"), "application/octet-stream");
  EXPECT_EQ(media_type("/.js"), "application/octet-stream");
}

// What the native side requires of the entry page.
TEST(EntryPages, TheIndexPageDeclaresWhatTheWindowsNeed) {
  std::string page = text(*lookup_asset(embedded_interface(), "/index.html"));
  EXPECT_THAT(page, ::testing::HasSubstr("<html lang=\"zh-CN\">"));
  EXPECT_THAT(page, ::testing::HasSubstr("<title>RAZ Zodu</title>"));
  EXPECT_THAT(page, ::testing::HasSubstr("href=\"/favicon.png\""));
  EXPECT_THAT(page, ::testing::HasSubstr("<script src=\"/assets/entry.js\"></script>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<link rel=\"stylesheet\" href=\"/assets/"));
  EXPECT_THAT(page, ::testing::HasSubstr("<div id=\"app\"></div>"));
  EXPECT_TRUE(embed::inline_scripts(page).empty());
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t p = page.find(needle); p != std::string::npos; p = page.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 1u);
  EXPECT_EQ(count("rel=\"stylesheet\""), 3u);
}

// The modules a script imports statically ("import ... from './x.js'" and
// "import './x.js'"), as asset paths; dynamic imports are left out.
std::set<std::string> static_imports(const std::string& module_path) {
  static const std::regex kImport(R"((?:^|\n)\s*import\s+(?:[^'";]*?\sfrom\s*)?'([^']+)')");
  std::set<std::string> out;
  auto bytes = lookup_asset(embedded_interface(), module_path);
  if (!bytes) {
    ADD_FAILURE() << "no such module: " << module_path;
    return out;
  }
  std::string source = text(*bytes);
  const fs::path dir = fs::path(module_path).parent_path();
  for (std::sregex_iterator it(source.begin(), source.end(), kImport), end; it != end; ++it)
    out.insert((dir / (*it)[1].str()).lexically_normal().string());
  return out;
}

// Every module `entry` imports statically, directly or not.
std::set<std::string> static_graph(const std::string& entry) {
  std::set<std::string> graph;
  std::vector<std::string> todo{entry};
  while (!todo.empty()) {
    std::string next = std::move(todo.back());
    todo.pop_back();
    for (auto& m : static_imports(next))
      if (graph.insert(m).second) todo.push_back(m);
  }
  return graph;
}

// The entry page preloads exactly the main view's module graph and its
// entry (written by the entry script only once the style sheets are in): a
// module left off is fetched a level late again, one no longer imported is
// fetched for nothing.
TEST(EntryPages, TheIndexPagePreloadsEveryModuleTheMainViewImports) {
  std::string page = text(*lookup_asset(embedded_interface(), "/index.html"));
  std::set<std::string> preloaded;
  static const std::regex kPreload(R"re(<link rel="modulepreload" href="([^"]+)">)re");
  for (std::sregex_iterator it(page.begin(), page.end(), kPreload), end; it != end; ++it)
    preloaded.insert((*it)[1].str());

  std::set<std::string> graph = static_graph("/assets/index.js");
  EXPECT_GT(graph.size(), 10u);
  graph.insert("/assets/index.js");
  EXPECT_EQ(preloaded, graph);
}

// Each window's page runs its own view's entry: the quick-search window's
// none of the main view's modules, which it would otherwise keep in memory
// beside the main window's for as long as the application runs.
TEST(EntryPages, EachWindowRunsOnlyItsOwnViewsModules) {
  std::string entry = text(*lookup_asset(embedded_interface(), "/assets/entry.js"));
  for (const char* module : {"/assets/index.js", "/assets/quick-search-entry.js"}) {
    EXPECT_THAT(entry, ::testing::HasSubstr(std::string("<script type=\"module\" src=\"") + module + "\">")) << module;
    EXPECT_TRUE(lookup_asset(embedded_interface(), module)) << module;
  }
  EXPECT_THAT(entry, ::testing::HasSubstr("has('quick-search')"));

  const std::set<std::string> quick = static_graph("/assets/quick-search-entry.js");
  EXPECT_TRUE(quick.contains("/assets/quick-search-view.js"));
  for (const std::string& module : static_graph("/assets/main-view.js")) {
    if (module.starts_with("/assets/app/") || module == "/assets/main-view.js")
      EXPECT_FALSE(quick.contains(module)) << module;
  }
  EXPECT_FALSE(quick.contains("/assets/main-view.js"));
}

// The first screen is the side panel and the welcome: the main area's
// views, and what only they use, are fetched and made when first shown, so
// neither window's page loads them at start.
TEST(EntryPages, TheMainAreasViewsAreFetchedOnlyWhenShown) {
  const std::set<std::string> graph = static_graph("/assets/index.js");
  for (const char* module :
       {"/assets/app/folder.js", "/assets/app/search.js", "/assets/app/reader.js", "/assets/app/editor.js",
        "/assets/app/thread.js", "/assets/app/note.js", "/assets/app/explore.js", "/assets/app/manage.js",
        "/assets/app/app-view.js", "/assets/app/markdown.js", "/assets/app/libs.js", "/assets/app/virtual-text.js"}) {
    EXPECT_TRUE(lookup_asset(embedded_interface(), module)) << module;
    EXPECT_FALSE(graph.contains(module)) << module;
  }
}

// Names of the table no view calls, each for its reason.
const std::set<std::string> kCommandsWithoutView = {
    // Opens the macOS privacy settings; Linux has no such permission.
    "open_full_disk_access",
};

// The commands of the table that no script or page of ui/ names as a
// quoted string ('name' or "name").
std::set<std::string> commands_no_view_calls() {
  std::string scripts;
  for (const auto& entry : fs::recursive_directory_iterator(ui_folder())) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".js" || ext == ".html")) scripts += read_file(entry.path());
  }
  std::set<std::string> missing;
  for (const auto& command : command_table()) {
    std::string name(command.name);
    if (scripts.find("'" + name + "'") == std::string::npos && scripts.find('"' + name + '"') == std::string::npos)
      missing.insert(name);
  }
  return missing;
}

TEST(EmbeddedInterface, EveryCommandOfTheTableIsCalledFromAView) {
  EXPECT_EQ(commands_no_view_calls(), kCommandsWithoutView);
}

TEST(EntryPages, TheImportFrameDeclaresItsOwnPolicy) {
  std::string page = text(*lookup_asset(embedded_interface(), "/importer/frame.html"));
  EXPECT_THAT(page, ::testing::HasSubstr(
                        "content=\"default-src 'none'; script-src 'self'; worker-src 'self' blob:; img-src data: "
                        "blob:; style-src 'unsafe-inline'\""));
  EXPECT_THAT(page, ::testing::HasSubstr("src=\"./frame.js\""));
  EXPECT_TRUE(embed::inline_scripts(page).empty());
}

TEST(EntryPages, TheReaderHoldsItsDataElementAndNoInlineScript) {
  std::string page = text(*lookup_asset(embedded_interface(), "/vellumry/reader.html"));
  EXPECT_THAT(page, ::testing::HasSubstr("<title>Reading levels</title>"));
  EXPECT_THAT(page, ::testing::HasSubstr("lang=\"zh-CN\""));
  EXPECT_THAT(page, ::testing::HasSubstr("id=\"paper-data\""));
  for (auto file : {"reader.css", "raz.css", "i18n.js", "raz.js"}) EXPECT_THAT(page, ::testing::HasSubstr(file));
  EXPECT_TRUE(embed::inline_scripts(page).empty());
}

struct ScanCase {
  std::string html;
  std::vector<std::string> scripts;
};

class InlineScripts : public ::testing::TestWithParam<ScanCase> {};

TEST_P(InlineScripts, AreFoundWithTheirExactText) {
  std::vector<std::string> found;
  for (auto s : embed::inline_scripts(GetParam().html)) found.emplace_back(s);
  EXPECT_EQ(found, GetParam().scripts);
}

INSTANTIATE_TEST_SUITE_P(
    EmbeddedInterface, InlineScripts,
    ::testing::Values(ScanCase{"<script>a()</script>", {"a()"}},
                      ScanCase{"<SCRIPT type=module>\n b() </Script>", {"\n b() "}},
                      ScanCase{"<script src=\"/x.js\"></script>", {}},
                      ScanCase{"<script type=\"application/json\" id=d>{}</script>", {}},
                      ScanCase{"<script type='text/javascript'>c</script><script>d</script>", {"c", "d"}},
                      ScanCase{"<!-- <script>e</script> --><scripts>f</scripts>", {}},
                      ScanCase{"<script data-x=\"a>b\">g</script>", {"g"}}, ScanCase{"<p>no script</p>", {}}));

}  // namespace
}  // namespace raz::app
