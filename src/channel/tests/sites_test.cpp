// Site records: their JSON form, the two tables in raz.sqlite (created when
// missing, the upsert's rules, how the JSON columns are stored) and the
// three commands through the real dispatcher, from the main window and
// from another one.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "src/channel/sites.h"
#include "src/testing/harness.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::ScopedEnv;
using testing::ShellHarness;
using testing::text_of;

// A raz.sqlite as the service leaves it before any site work: the file
// exists, the sites tables do not.
void make_service_database(const fs::path& dir) {
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it is missing. The site code does not, so a test has to
  // call this before it opens the sites database.
  ASSERT_EQ(sqlite3_open((dir / "raz.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE preferences (id INTEGER PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

// The read path affects the error text: in the cases below, faults read as text carry a line and
// column, while those on the default path do not.
base::Result<Record> parse(std::string_view json, protocol::ReadPath path = protocol::ReadPath::interface) {
  return protocol::read_json<Record>(json, path);
}

Record subscribed(std::string id, std::string code, std::optional<std::string> credential, std::string settings) {
  return Record{id, code, Subscribed{"/subs/" + id, "https://feed/" + code, credential}, {settings}, {"{}"}};
}

// --- The JSON form ----------------------------------------------------------

TEST(SiteRecordJson, WrittenInItsKeyOrderAndReadBack) {
  const std::string published =
      R"({"id":"p1","code":"ABC","kind":"published","path":"/notes","owner":"key","settings":{"a":[1,2]},"progress":null})";
  const std::string sub =
      R"({"id":"s1","code":"XYZ","kind":"subscribed","localPath":"/s","rssUrl":"https://f","credential":null,"settings":"x","progress":7})";
  // Both texts already have the writer's key order and no spaces, so reading and writing must
  // return them byte for byte, with the null credential written out.
  for (const auto& text : {published, sub}) {
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*protocol::write_json(*r), text);
  }
  // Any key order; unknown keys skipped; "credential" absent means none.
  auto r = parse(R"({"settings":1,"rssUrl":"u","extra":{"deep":[]},"kind":"subscribed","progress":2,)"
                 R"("localPath":"/l","code":"C","id":"i"})");
  ASSERT_TRUE(r) << r.error().to_string();
  // rssUrl stands before kind in this text, so the reader cannot rely on knowing the kind when it
  // meets a field that belongs to it.
  EXPECT_EQ(std::get<Subscribed>(r->kind).credential, std::nullopt);
}

struct BadRecord {
  // Becomes the last part of the test's name, so it has to be unique and hold only letters, digits
  // and underscores.
  const char* title;
  std::string json;
  std::string message;
  // Only the duplicate-key cases set this, as their messages give a position.
  protocol::ReadPath path = protocol::ReadPath::interface;
};

class SiteRecordErrors : public ::testing::TestWithParam<BadRecord> {};

TEST_P(SiteRecordErrors, NameTheFault) {
  auto r = parse(GetParam().json, GetParam().path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), GetParam().message);
}

// When several fields are at fault, the cases fix which is named: code before settings, progress
// before kind. The columns point at the opening quote of the repeated key's value: in
// {"id":"i","id":"j"} the second key ends at column 14, the colon is 15 and the quote 16. The last
// case shows that path is checked for repeats even in a subscribed record, which has no use for
// it.
INSTANTIATE_TEST_SUITE_P(
    Sites, SiteRecordErrors,
    ::testing::Values(
        BadRecord{"array_form", R"(["i","c"])", "invalid type: sequence, expected struct Record"},
        BadRecord{"null", "null", "invalid type: unit value, expected struct Record"},
        BadRecord{"code_and_settings_missing", R"({"id":"i","kind":"published","path":"p","owner":"o","progress":1})",
                  "missing field `code`"},
        BadRecord{"id_first", R"({"progress":1})", "missing field `id`"},
        BadRecord{"progress_missing", R"({"id":"i","code":"c","settings":null})", "missing field `progress`"},
        BadRecord{"kind_missing", R"({"id":"i","code":"c","settings":null,"progress":null})", "missing field `kind`"},
        BadRecord{"unknown_kind", R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"mirrored"})",
                  "unknown variant `mirrored`, expected `published` or `subscribed`"},
        BadRecord{"kind_not_text", R"({"id":"i","code":"c","settings":1,"progress":1,"kind":3})",
                  "invalid type: integer `3`, expected variant identifier"},
        BadRecord{"owner_missing", R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"published","path":"p"})",
                  "missing field `owner`"},
        BadRecord{"rss_missing",
                  R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"subscribed","localPath":"p"})",
                  "missing field `rssUrl`"},
        BadRecord{"id_not_text", R"({"id":5,"code":"c","settings":1,"progress":1,"kind":"published"})",
                  "invalid type: integer `5`, expected a string"},
        BadRecord{
            "credential_not_text",
            R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"subscribed","localPath":"p","rssUrl":"u","credential":1})",
            "invalid type: integer `1`, expected a string"},
        BadRecord{"duplicate_in_text", R"({"id":"i","id":"j"})", "duplicate field `id` at line 1 column 16",
                  protocol::ReadPath::text},
        BadRecord{
            "duplicate_kind_field_in_text",
            R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"published","path":"p","path":"q","owner":"o"})",
            "duplicate field `path` at line 1 column 85", protocol::ReadPath::text},
        BadRecord{
            "duplicate_other_kind_field_in_text",
            R"({"id":"i","code":"c","settings":1,"progress":1,"kind":"subscribed","localPath":"p","rssUrl":"u","path":"q","path":"r"})",
            "duplicate field `path` at line 1 column 115", protocol::ReadPath::text}),
    [](const auto& info) { return std::string(info.param.title); });

// --- The tables ---------------------------------------------------------------

class SitesStore : public ::testing::Test {
 protected:
  // Run from SetUp so that a fatal failure while the database is made skips the test body.
  void SetUp() override { make_service_database(dir); }
  ~SitesStore() override { fs::remove_all(dir); }
  SitesDb open() {
    auto db = open_sites_db("main", dir);
    EXPECT_TRUE(db) << db.error().to_string();
    return std::move(*db);
  }
  // A failed load gives an empty string, which cannot be mistaken for the "[]" of a database
  // without records.
  std::string list(SitesDb& db) {
    auto sites = load_sites(db);
    EXPECT_TRUE(sites) << sites.error().to_string();
    return sites ? write_site_records(*sites) : "";
  }
  fs::path dir = make_temp_dir("sites-store");
};

TEST_F(SitesStore, OpeningIsForTheMainWindowAndAnExistingFileOnly) {
  // The folder does not exist either, yet the answer is about access: the window is checked before
  // the file is touched.
  auto denied = open_sites_db("quick-search", dir / "missing");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "无权访问网站记录");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  auto missing = open_sites_db("main", dir / "missing");
  ASSERT_FALSE(missing);
  // For the main window the error is SQLite's own. The missing database must not be created by the
  // attempt.
  EXPECT_EQ(missing.error().to_string(), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "missing/raz.sqlite"));
}

TEST_F(SitesStore, AFreshDatabaseGetsBothTablesAndNoRecords) {
  auto db = open();
  // No table is created by hand here, so opening and listing alone have to bring both into being.
  EXPECT_EQ(list(db), "[]");
  sqlite3_stmt* st = nullptr;
  // Sorting by name makes the result independent of creation order. The service's own preferences
  // table has to be still there.
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st,
                               nullptr),
            SQLITE_OK);
  std::vector<std::string> tables;
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  // A statement left open would keep the connection from closing, so it is finalised before db
  // goes out of scope.
  sqlite3_finalize(st);
  EXPECT_EQ(tables, (std::vector<std::string>{"preferences", "published_sites", "subscribed_sites"}));
}

TEST_F(SitesStore, JsonColumnsComeBackAsTheyWent) {
  auto db = open();
  ASSERT_TRUE(create_sites_tables(db));
  // The columns are TEXT: SQLite keeps numbers bound as numbers in their
  // text form, and they read back as the same numbers.
  const std::vector<std::string> cases = {R"("text")", "42",   "-9223372036854775808",    "9223372036854775808",
                                          "1.5",       "true", R"({"b":[1,{"c":null}]})", "[]"};
  // Each record gets its own code because a code may occur only once in a table. Among the values,
  // 9223372036854775808 is one more than the largest signed 64-bit integer, so SQLite cannot hold
  // it as an INTEGER, yet it has to come back digit for digit.
  for (size_t i = 0; i < cases.size(); ++i) {
    auto r = subscribed("s" + std::to_string(i), "CODE" + std::to_string(i), std::nullopt, cases[i]);
    ASSERT_TRUE(upsert_site(db, r)) << cases[i];
  }
  // Null is bound as SQL NULL, which both NOT NULL columns of either table
  // refuse; nothing of the refused record is stored.
  struct Refused {
    Record record;
    std::string message;
  };
  // Each record has null in one column and a valid value in the other, so the message must name
  // exactly that table and column. Both kinds are covered because each has its own table.
  const std::vector<Refused> refused = {
      {subscribed("n1", "NULL1", std::nullopt, "null"), "NOT NULL constraint failed: subscribed_sites.settings"},
      {Record{"n2", "NULL2", Subscribed{"/l", "u", std::nullopt}, {"{}"}, {"null"}},
       "NOT NULL constraint failed: subscribed_sites.sync_progress"},
      {Record{"n3", "NULL3", Published{"/p", "k"}, {"null"}, {"1"}},
       "NOT NULL constraint failed: published_sites.settings"},
      {Record{"n4", "NULL4", Published{"/p", "k"}, {"1"}, {"null"}},
       "NOT NULL constraint failed: published_sites.sync_progress"},
  };
  for (const auto& r : refused) {
    auto saved = upsert_site(db, r.record);
    ASSERT_FALSE(saved) << r.record.id;
    EXPECT_EQ(saved.error().to_string(), r.message);
  }
  auto sites = load_sites(db);
  ASSERT_TRUE(sites);
  ASSERT_EQ(sites->size(), cases.size());
  // Comparing by position works because the ids s0 to s7 rise in the order of insertion and in
  // text order alike.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*sites)[i].settings.text, cases[i]);
  sqlite3_stmt* st = nullptr;
  // A JSON string is kept as its JSON text, quotes included.
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT settings FROM subscribed_sites WHERE id='s0'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // SQLite owns this text and frees it with the statement, so it is compared before the finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), R"("text")");
  sqlite3_finalize(st);
}

TEST_F(SitesStore, AnUpdateKeepsCodeAndKeyAndReplacesTheRest) {
  auto db = open();
  ASSERT_TRUE(create_sites_tables(db));
  Record first{"p", "CODE1", Published{"/one", "key-1"}, {"1"}, {"1"}};
  // The same id with every other field changed, so the listing below shows which values an update
  // takes over and which it leaves.
  Record second{"p", "CODE2", Published{"/two", "key-2"}, {R"({"s":2})"}, {"[2]"}};
  ASSERT_TRUE(upsert_site(db, first));
  ASSERT_TRUE(upsert_site(db, second));
  auto sub = subscribed("s", "SUB", "secret", "{}");
  ASSERT_TRUE(upsert_site(db, sub));
  // Clearing the credential has to overwrite the stored "secret" with NULL; an update that skipped
  // absent values would leave the old one in place.
  std::get<Subscribed>(sub.kind).credential.reset();
  std::get<Subscribed>(sub.kind).rss_url = "https://moved";
  sub.code = "OTHER";
  ASSERT_TRUE(upsert_site(db, sub));
  // The code CODE1 and the owner key-1 survive from the first save, while path, settings and
  // progress come from the second. For the subscription the code SUB stays although OTHER was
  // sent. The published record is listed before the subscribed one.
  EXPECT_EQ(
      list(db),
      R"([{"id":"p","code":"CODE1","kind":"published","path":"/two","owner":"key-1","settings":{"s":2},"progress":[2]},)"
      R"({"id":"s","code":"SUB","kind":"subscribed","localPath":"/subs/s","rssUrl":"https://moved","credential":null,"settings":{},"progress":{}}])");
}

TEST_F(SitesStore, TheSameIdInTheOtherTableAndTheCodeOfAnotherId) {
  auto db = open();
  ASSERT_TRUE(create_sites_tables(db));
  ASSERT_TRUE(upsert_site(db, Record{"x", "C1", Published{"/p", "k"}, {"1"}, {"1"}}));
  // Ids and codes are unique within a table, not across the two, so one site can be both published
  // and subscribed.
  ASSERT_TRUE(upsert_site(db, subscribed("x", "C1", std::nullopt, "1")));
  // Only a matching id turns the save into an update. A new id with a code already taken is
  // refused, and the message shows that the code is stored in the column site_id.
  auto clash = upsert_site(db, Record{"y", "C1", Published{"/q", "k"}, {"1"}, {"1"}});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(), "UNIQUE constraint failed: published_sites.site_id");
  // The last argument picks the table: false removes the subscribed x and leaves the published x,
  // which is the one record found below.
  ASSERT_TRUE(delete_site_row(db, "x", false));
  // Deleting an id that is not there counts as success.
  ASSERT_TRUE(delete_site_row(db, "nothing", true));
  auto sites = load_sites(db);
  ASSERT_TRUE(sites);
  ASSERT_EQ(sites->size(), 1u);
  EXPECT_TRUE((*sites)[0].published());
}

TEST_F(SitesStore, AnUnreadableRowFailsTheWholeLoad) {
  auto db = open();
  ASSERT_TRUE(create_sites_tables(db));
  ASSERT_TRUE(upsert_site(db, Record{"ok", "C0", Published{"/p", "k"}, {"1"}, {"1"}}));
  // Written with plain SQL because the point is a row whose settings are not JSON. The values
  // follow the table's column order, so settings is the fifth, index 4 when counted from zero.
  ASSERT_TRUE(db.exec("INSERT INTO published_sites VALUES ('bad','C1','k','/p','{not json','1')"));
  auto sites = load_sites(db);
  ASSERT_FALSE(sites);
  // rfind with position 0 tests for a prefix. What follows it is the JSON reader's own wording,
  // which is not pinned here.
  EXPECT_EQ(sites.error().to_string().rfind("Conversion error from type Text at index: 4, ", 0), 0u)
      << sites.error().to_string();
  // The first bad row has to go, or it would go on failing the load and hide the second. X'00' is
  // a blob, and a TEXT column stores a blob unconverted, so the credential at index 3 has the
  // wrong type when read.
  ASSERT_TRUE(
      db.exec("DELETE FROM published_sites WHERE id='bad';"
              "INSERT INTO subscribed_sites VALUES ('s','C2','u',X'00','/l','1','1')"));
  sites = load_sites(db);
  ASSERT_FALSE(sites);
  EXPECT_EQ(sites.error().to_string(), "Invalid column type Blob at index: 3, name: read_credential");
}

// --- The commands -------------------------------------------------------------

class SiteCommands : public testing::ShellSandbox {
 protected:
  // data is initialised before this body runs, so the database is in place before a test builds
  // its harness.
  SiteCommands() { make_service_database(data); }
  ~SiteCommands() override { fs::remove_all(data); }
  fs::path data = make_temp_dir("site-commands");
  // Declared after data, whose path it reads.
  ScopedEnv data_env{"RAZ_DATA_DIR", data.string()};
};

TEST_F(SiteCommands, SaveListAndDeleteFromTheMainWindow) {
  ShellHarness h;
  EXPECT_EQ(h.invoke("list_sites").json, "[]");
  // Written in the writer's own key order, so the listing can be compared as text: it must be
  // exactly this record between brackets.
  const std::string record =
      R"({"id":"s","code":"ABCDEFGHIJKL","kind":"subscribed","localPath":"/l","rssUrl":"https://f","credential":null,"settings":{},"progress":{"done":[1,2.5]}})";
  // A null "settings" reaches the database as NULL and fails its constraint.
  auto null_settings = h.invoke(
      "save_site",
      R"({"record":{"id":"n","code":"C","kind":"published","path":"/p","owner":"o","settings":null,"progress":1}})");
  EXPECT_FALSE(null_settings.resolved);
  EXPECT_EQ(text_of(null_settings.json), "NOT NULL constraint failed: published_sites.settings");
  auto saved = h.invoke("save_site", R"({"record":)" + record + "}");
  ASSERT_TRUE(saved.resolved) << saved.json;
  // A save has nothing to return, so success is the JSON null together with resolved being true.
  EXPECT_EQ(saved.json, "null");
  EXPECT_EQ(h.invoke("list_sites").json, "[" + record + "]");
  // The id exists only among the subscribed sites. With published set to true the call succeeds
  // but removes nothing, as the listing after it shows.
  EXPECT_EQ(h.invoke("delete_site", R"({"id":"s","published":true})").json, "null");
  EXPECT_EQ(h.invoke("list_sites").json, "[" + record + "]");
  EXPECT_EQ(h.invoke("delete_site", R"({"id":"s","published":false})").json, "null");
  EXPECT_EQ(h.invoke("delete_site", R"({"id":"unknown","published":false})").json, "null");
  EXPECT_EQ(h.invoke("list_sites").json, "[]");
}

TEST_F(SiteCommands, ArgumentsFirstThenTheWindow) {
  ShellHarness h;
  // Two things are wrong here, the missing code and the window. The reply names the code, so the
  // arguments are read before the window is checked.
  auto bad = h.invoke("save_site", R"({"record":{"id":"i","kind":"published","path":"p","owner":"o","progress":1}})",
                      "quick-search");
  EXPECT_FALSE(bad.resolved);
  EXPECT_EQ(text_of(bad.json), "invalid args `record` for command `save_site`: missing field `code`");
  // With arguments that can be read, each of the three commands reaches the window check and is
  // refused there.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"list_sites", "{}"},
      {"save_site",
       R"({"record":{"id":"i","code":"c","kind":"published","path":"p","owner":"o","settings":1,"progress":1}})"},
      {"delete_site", R"({"id":"i","published":true})"},
  };
  for (const auto& [command, args] : calls) {
    auto r = h.invoke(command, args, "quick-search");
    EXPECT_FALSE(r.resolved) << command;
    EXPECT_EQ(text_of(r.json), "无权访问网站记录") << command;
  }
  // Nothing was created by the refused calls.
  sqlite3* db = nullptr;
  // The file is opened with SQLite directly, since the site functions could create the very tables
  // whose absence is being checked.
  ASSERT_EQ(sqlite3_open((data / "raz.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // The pattern matches published_sites and subscribed_sites but not preferences, so the count has
  // to be 0.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%sites'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace raz::app::channel
