// Part data benchmark: the part detail and model commands through the real
// dispatcher against a parts API at loopback (the local stand-in, started by
// bench/partdata.sh), which OV_API_BASE names.
//
//   ov_partdata_bench --library FILE [--runs N]
//
// FILE is the library the API serves; the parts are taken from it. Reported:
//   get_part_detail, cache miss   each call a part not asked for before (one request each)
//   get_part_detail, cache hit    the same part again (no request; goal 1 ms)
//   get_part_step                 the largest model of the library's packages (one request each:
//                                 models are not cached), fetch_step alone, and the client's own
//                                 decompression and text form without the network
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "download/http.hpp"
#include "download/partdata.hpp"
#include "logging/log.hpp"
#include "state/core.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ov::json;

struct Answer {
  bool ok = false;
  std::string text;
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One invocation through the dispatcher, timed from the call to the answer.
double timed_call(ov::Core& core, const std::string& command, const json& args, Answer* out = nullptr) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
  auto t0 = Clock::now();
  ov::handle_command(core, {command, args, [&](ov::Result<std::string> a) {
                              std::lock_guard lock(mu);
                              answer = {a.ok(), a ? a.value() : a.error()};
                              done = true;
                              cv.notify_all();
                            }});
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  double ms = ms_since(t0);
  if (out) *out = std::move(answer);
  return ms;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void report(const std::string& label, const std::vector<double>& t, const std::string& note, double goal_ms = 0) {
  double med = percentile(t, 0.5), p95 = percentile(t, 0.95);
  std::printf("%-34s %6zu %9.3fms %9.3fms %9.3fms", label.c_str(), t.size(), med, p95,
              *std::min_element(t.begin(), t.end()));
  if (goal_ms > 0) std::printf("  goal %.0f ms%s", goal_ms, p95 <= goal_ms ? "" : " MISSED");
  std::printf("  %s\n", note.c_str());
  std::fflush(stdout);
}

struct Part {
  long long lcsc;
  std::string package;
};

// Parts with a model, in number order.
std::vector<Part> parts_with_models(const std::string& library) {
  std::vector<Part> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT lcsc, COALESCE(package, '') FROM parts WHERE has_model != 0 ORDER BY lcsc", -1,
                         &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back({sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  int runs = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--library") library = argv[i + 1];
    else if (a == "--runs") runs = std::max(5, std::atoi(argv[i + 1]));
  }
  if (library.empty() || !std::getenv("OV_API_BASE")) {
    std::fprintf(stderr, "usage: OV_API_BASE=URL ov_partdata_bench --library FILE [--runs N]\n");
    return 2;
  }
  setenv("OV_LOG", "error", 1);
  ov::logging::init();

  std::vector<Part> parts = parts_with_models(library);
  if (parts.size() < static_cast<size_t>(runs) + 1) {
    std::fprintf(stderr, "%s: %zu parts with a model, %d needed\n", library.c_str(), parts.size(), runs + 1);
    return 1;
  }
  ov::Core core;
  std::printf("parts API %s, library %s, %zu parts with a model\n\n", ov::http::api_base_url().c_str(),
              library.c_str(), parts.size());
  std::printf("%-34s %6s %11s %11s %11s\n", "case", "runs", "median", "p95", "min");

  // Misses: a part not asked for before, every call.
  std::vector<double> miss;
  size_t detail_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    Answer a;
    miss.push_back(timed_call(core, "get_part_detail", {{"lcsc", parts[r + 1].lcsc}}, &a));
    if (!a.ok) {
      std::fprintf(stderr, "get_part_detail failed: %s\n", a.text.c_str());
      return 1;
    }
    detail_bytes += a.text.size();
  }
  report("get_part_detail, cache miss", miss, "answer " + std::to_string(detail_bytes / runs) + " B on average");

  // Hits: the first of those parts again (warm already).
  std::vector<double> hit;
  Answer hit_answer;
  for (int r = 0; r < runs * 10; ++r)
    hit.push_back(timed_call(core, "get_part_detail", {{"lcsc", parts[1].lcsc}}, &hit_answer));
  report("get_part_detail, cache hit", hit, "answer " + std::to_string(hit_answer.text.size()) + " B", 1.0);

  // The largest model: one fetch per package, then the biggest timed.
  std::map<std::string, long long> by_package;
  for (const auto& p : parts) by_package.emplace(p.package, p.lcsc);
  long long largest = 0;
  std::string largest_package;
  size_t largest_size = 0;
  for (const auto& [package, lcsc] : by_package) {
    auto m = ov::fetch_step(lcsc);
    if (m && m.value() && m.value()->bytes.size() > largest_size) {
      largest_size = m.value()->bytes.size();
      largest = lcsc;
      largest_package = package;
    }
  }
  if (!largest) {
    std::fprintf(stderr, "no model could be fetched\n");
    return 1;
  }
  auto gz = ov::http::get(ov::http::api_base_url() + "/step/" + std::to_string(largest));
  std::string sizes = largest_package + " (C" + std::to_string(largest) + "): " +
                      std::to_string(gz ? gz.value().body.size() : 0) + " B gzip, " + std::to_string(largest_size) +
                      " B STEP; " + std::to_string(by_package.size()) + " packages";
  std::vector<double> step, fetch;
  for (int r = 0; r < runs; ++r) {
    Answer a;
    step.push_back(timed_call(core, "get_part_step", {{"lcsc", largest}}, &a));
    if (!a.ok) {
      std::fprintf(stderr, "get_part_step failed: %s\n", a.text.c_str());
      return 1;
    }
    auto t0 = Clock::now();
    auto m = ov::fetch_step(largest);
    fetch.push_back(ms_since(t0));
  }
  report("get_part_step, largest model", step, sizes);
  report("fetch_step alone, largest model", fetch, "(most of it the stand-in writing the model)");
  // The client's own share: decompressing and the text form, without the network.
  std::vector<double> unpack;
  for (int r = 0; gz && r < runs; ++r) {
    auto t0 = Clock::now();
    auto bytes = ov::gunzip_member(gz.value().body, ov::kMaxStepCompressed, ov::kMaxStepDecompressed);
    std::string text = ov::StepModel{bytes.take()}.text();
    unpack.push_back(ms_since(t0));
  }
  if (!unpack.empty()) report("gunzip + text, largest model", unpack, "no network");
  return 0;
}
