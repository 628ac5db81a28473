// The records read through field tables: the object and the array form of a
// record give the same values, a field given twice is refused only in the
// object it belongs to, and every entry of a map must read, also one that a
// later entry of the same key replaces.
#include <gtest/gtest.h>

#include <tuple>

#include "auth/site.hpp"
#include "download/index.hpp"
#include "lib/json.hpp"
#include "platform/updater.hpp"
#include "state/config.hpp"
#include "state/part_detail.hpp"

namespace {

using ov::json;

// The array form of an object: its values in the order of its keys.
json values_of(const json& object) {
  json out = json::array();
  for (const auto& v : object) out.push_back(v);
  return out;
}

TEST(JsonRecords, ConfigObjectAndArrayFormsAgree) {
  // Neighbouring fields of one type hold different values.
  ov::AppConfig c;
  c.kicad_path = "/opt/kicad";
  c.kicad_version = "9.0";
  c.installed_libraries = {"a", "b"};
  c.recent_projects = {"/p"};
  c.auto_update_app = true;
  c.auto_update_db = false;
  c.library_versions = {{"a", "2024-05-01"}};
  c.installed_db["a"] = ov::InstalledDb{"1.0", "2024-05-01", "0003", "0.2"};
  c.installed_db["b"] = ov::InstalledDb{std::nullopt, "2024-06-01", std::nullopt, "0.3"};
  c.import_link_mouser = false;
  c.import_link_digikey = true;
  c.import_field_lcsc = false;
  json object = ov::config_to_json(c);
  json array = values_of(object);
  for (auto& db : array[7]) db = values_of(db);  // installed_db entries in their array form too
  ASSERT_EQ(array.size(), 11u);
  EXPECT_EQ(ov::config_from_json(object), c);
  EXPECT_EQ(ov::config_from_json(array), c);
  EXPECT_EQ(ov::config_from_text(object.dump()), c);
  EXPECT_EQ(ov::config_from_text(array.dump()), c);
}

// Every field of an entry, so a value read into the wrong field shows.
auto fields(const ov::RemoteLibrary& e) {
  return std::tie(e.key, e.db_id, e.version, e.filename, e.description, e.size_bytes, e.size_mb, e.updated_at,
                  e.schema_version, e.min_client_version, e.download_url, e.parts_total, e.devices, e.components,
                  e.models, e.parts_with_cad, e.parts_basic, e.parts_preferred, e.parts_ok, e.parts_not_found);
}

TEST(JsonRecords, IndexObjectAndArrayFormsAgree) {
  // Keys in the order of the array form; every value differs from the others.
  json entry = {{"key", "k"},         {"db_id", "d"},           {"version", "v"},
                {"filename", "f"},    {"description", "desc"},  {"size_bytes", 1},
                {"size_mb", 2.5},     {"updated_at", "u"},      {"schema_version", "0003"},
                {"min_client_version", "0.2"},                  {"download_url", "/x"},
                {"parts_total", 3},   {"devices", 4},           {"components", 5},
                {"models", 6},        {"parts_with_cad", 7},    {"parts_basic", 8},
                {"parts_preferred", 9}, {"parts_ok", 10},       {"parts_not_found", 11}};
  ov::RemoteLibrary expected;
  expected.key = "k";
  expected.db_id = "d";
  expected.version = "v";
  expected.filename = "f";
  expected.description = "desc";
  expected.size_bytes = 1;
  expected.size_mb = 2.5;
  expected.updated_at = "u";
  expected.schema_version = "0003";
  expected.min_client_version = "0.2";
  expected.download_url = "/x";
  expected.parts_total = 3;
  expected.devices = 4;
  expected.components = 5;
  expected.models = 6;
  expected.parts_with_cad = 7;
  expected.parts_basic = 8;
  expected.parts_preferred = 9;
  expected.parts_ok = 10;
  expected.parts_not_found = 11;
  const std::string bodies[] = {
      json{{"databases", {entry}}, {"min_client_version", "0.1"}}.dump(),
      json{{"databases", {values_of(entry)}}, {"min_client_version", "0.1"}}.dump(),
      json::array({json::array({entry}), "0.1"}).dump(),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto got = ov::read_library_metadata(body);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got.value().databases.size(), 1u);
    EXPECT_TRUE(fields(got.value().databases[0]) == fields(expected));
    EXPECT_EQ(got.value().min_client_version, "0.1");
  }
}

TEST(JsonRecords, AFieldGivenTwiceIsRefusedOnlyInItsOwnRecord) {
  struct Row {
    const char* what;
    const char* text;
    const char* refusal;  // nullptr: read
  } rows[] = {
      {"top-level field", R"({"installed_libraries":[],"kicad_path":"a","kicad_path":"b"})",
       "duplicate field `kicad_path`"},
      {"field names inside an unknown value", R"({"installed_libraries":[],"x":{"kicad_path":"a","kicad_path":"b"}})",
       nullptr},
      {"unknown key given twice", R"({"installed_libraries":[],"x":1,"x":2})", nullptr},
      {"map key given twice", R"({"installed_libraries":[],"installed_db":{"k":{},"k":{"version":"1"}}})", nullptr},
      {"map key given twice, the earlier entry malformed",
       R"({"installed_libraries":[],"library_versions":{"k":1,"k":"2"}})",
       "invalid type: integer `1`, expected a string"},
      {"map key given twice, a field given twice in the earlier entry",
       R"({"installed_libraries":[],"installed_db":{"k":{"version":"1","version":"2"},"k":{}}})",
       "duplicate field `version`"},
      {"installed_db field in the array form of the record",
       R"([null,null,[],[],false,false,{},{"k":{"version":"1","version":"2"}}])", "duplicate field `version`"},
      {"installed_db field under a key with a slash", R"({"installed_libraries":[],"installed_db":{"a/b":
         {"version":"1","version":"2"}}})",
       "duplicate field `version`"},
      {"unknown value whose place reads like a key with a slash", R"({"installed_libraries":[],"installed_db":{
         "a/b":{"version":"1"},"a":{"b":{"version":"1","version":"2"}}}})",
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      ov::config_from_text(r.text);
      EXPECT_EQ(r.refusal, nullptr) << "read";
    } catch (const ov::JsonError& e) {
      ASSERT_NE(r.refusal, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), r.refusal);
    }
  }
}

// Bodies from outside (the web site, the parts API, the update endpoint) may
// hold a credential, and their reasons reach answers and the log: a reason
// names where the text went wrong and what kind of value stood there, never a
// byte of the body. Each body below holds the secret where a reader trips.
TEST(OutsideBodies, ReasonsNeverQuoteTheBody) {
  const std::string secret = "SECRET-5ea1";
  using Reader = std::string (*)(const std::string&);
  const std::pair<const char*, Reader> readers[] = {
      {"session", [](const std::string& b) { return ov::auth::read_session_body(b).error; }},
      {"manifest", [](const std::string& b) { return ov::update::read_manifest(b).error(); }},
      {"index", [](const std::string& b) { return ov::read_library_metadata(b).error(); }},
      {"detail", [](const std::string& b) { return ov::read_part_detail(b).error(); }},
  };
  const std::string bodies[] = {
      R"({"user": {"id": ")" + secret,                    // a string cut short
      R"({"user": {"id": ")" + secret + "\\u12",         // in an escape
      R"({"version": )" + secret + "}",                   // a bare word
      R"({"user": null, "version": "1.0.0"} )" + secret,  // text after the value
      R"({"user": ")" + secret + R"(", "databases": ")" + secret + R"(", "version": [")" + secret +
          R"("], "price": ")" + secret + R"("})",          // a text where a record or a list belongs
      R"({"user": {"id": 7, "email": ")" + secret + R"("}, "databases": [{"key": 7}], "version": 7, "attributes": {"a": 7}})",
      R"({"version": ")" + secret + R"(", "url": "http://h/)" + secret + R"(", "signature": "s"})",
      R"({")" + secret + R"(": 1, ")" + secret + R"(": 2, "databases": []})",  // a key given twice
      R"({"user": {"id": "u", "email": "e", "image": true}, "version": true, "has_model": 1e4005})",
  };
  for (const auto& body : bodies) {
    int refused = 0;
    for (const auto& [name, read] : readers) {
      SCOPED_TRACE(std::string(name) + ": " + body);
      std::string reason = read(body);
      refused += !reason.empty();
      EXPECT_EQ(reason.find("5ea1"), std::string::npos) << reason;
      EXPECT_EQ(reason.find("4005"), std::string::npos) << reason;
    }
    EXPECT_GE(refused, 2) << body;
  }
  // A syntax error names its place and its kind.
  try {
    ov::read_json_document(R"({"a": 1,)" "\n" R"(  "token": ")" + secret);
    ADD_FAILURE() << "read";
  } catch (const ov::JsonError& e) {
    EXPECT_EQ(std::string(e.what()),
              "parse error at line 2, column 24: syntax error while parsing value - invalid string: missing closing "
              "quote");
  }
}

}  // namespace
