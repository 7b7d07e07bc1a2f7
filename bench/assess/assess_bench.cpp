// quillmar-assess-bench [--seconds S]: the time to assess a document against
// the time to open its payload, on one thread, for documents of the
// document's own shape: 2 KB with the companion's check objects left as
// placeholders (every key has them at 2.9 KB), 3 KB and 4 KB with every key.
//
// Both sides run in short batches in turn (A B A B ...) in one run, and the
// medians of the batches' times per operation are compared, so a shared
// machine's changing load moves both sides alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profile/device_rows.h"
#include "tests/opener/test_keys.h"
#include "tools/assess/assessment.h"
#include "unique/storage_rows.h"
#include "unique/unique_rows.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::PayloadOpener;

constexpr int kBatch = 16;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "quillmar-assess-bench: %s\n", what);
  std::exit(1);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string namedObject(const quillmar::DeviceRow& row, const char* value) {
  std::string out = "{";
  for (const char* name : row.texts) {
    if (name == nullptr) break;
    if (out.size() > 1) out += ",";
    out += quoted(name) + ":" + quoted(value);
  }
  return out + "}";
}

// With `checks` false the companion's check objects are placeholders, as
// when its class fails: the smallest documents of this shape.
std::string companionValue(const quillmar::DeviceRow& row, bool checks) {
  const std::string key = row.key;
  const char* result = std::strchr(row.signature, ')') + 1;
  if (std::strcmp(result, "Lorg/json/JSONArray;") == 0) return R"(["192.168.1.1","8.8.8.8"])";
  if (std::strcmp(result, "Lorg/json/JSONObject;") == 0) {
    if (!checks && row.texts[0] != nullptr) return quoted("$unknown");
    if (row.texts[0] == nullptr) return R"({"wlan0":"192.168.1.23","rmnet0":"10.112.5.41"})";
    return namedObject(row, key == "wifiinfo" ? "a4:91:b1:2c:3d:4e" : "0");
  }
  if (key == "cpuname") return quoted("Qualcomm Technologies, Inc SM8150");
  if (key == "mLinuxKernal") return quoted("4.14.186-perf");
  if (key == "jbd" || key == "py") return quoted("0");
  return quoted("v");
}

std::string propertyValue(const char* property) {
  const std::string name = property;
  if (name == "ro.product.brand") return "quenby";
  if (name == "ro.product.model") return "Q-Tab 8";
  if (name == "ro.build.version.release") return "9";
  return "builder";
}

std::string deviceObject(unsigned seed, bool checks) {
  using quillmar::DeviceSource;
  std::string out = "{";
  for (const quillmar::DeviceRow& row : quillmar::kDeviceRows) {
    if (out.size() > 1) out += ",";
    out += quoted(row.key) + ":";
    switch (row.source) {
      case DeviceSource::kSystemProperty:
        out += quoted(propertyValue(row.name));
        break;
      case DeviceSource::kVersionCode:
      case DeviceSource::kBatteryPercent:
      case DeviceSource::kBatteryExtra:
      case DeviceSource::kDisplayMetric:
        out += quoted(std::to_string(seed % 90 + 10));
        break;
      case DeviceSource::kConstant:
        out += quoted(row.name);
        break;
      case DeviceSource::kCompanion:
        out += companionValue(row, checks);
        break;
      default:
        out += quoted(std::to_string(seed));
        break;
    }
  }
  return out + "}";
}

std::string uniqueObject(unsigned seed, std::size_t lcdBytes) {
  std::string times = "{";
  for (const quillmar::StorageDirectory& directory : quillmar::kStorageDirectories) {
    if (times.size() > 1) times += ",";
    times += quoted(directory.key) + ":" +
             quoted("2020-09-13 12:26:40#" + std::to_string(1600000000 + seed) + ".123456789");
  }
  times += "}";
  return std::string(R"({"br_list":{"man":"Quenby","man_s":"Quenby","br":"quenby","br_s":"quenby",)"
                     R"("model":"Q-Tab 8","model_s":"Q-Tab 8","release":"9","release_s":"9",)"
                     R"("api":"28","api_s":"28","product":"qtab8","product_s":"qtab8",)"
                     R"("a":"armeabi-v7a","a_list":"armeabi-v7a,armeabi","arch":"armv7l",)"
                     R"("model_name":"QTAB8","har":"mt6765"},"t":)") +
         times + R"(,"mo":"1","boot":"9b1c2d3e-4f50-4a6b-8c7d-)" + std::to_string(100000 + seed) +
         R"(","path":"/data/user/0/com.pelorix.demo/files","br_info":{"capacity":"4000"},)"
         R"("p_info":{"z_version":"zygote32","id":"2","name":"zygote64"},"mo_pro":["zygote64"],)"
         R"("core":"0-7","clock":"300000-1785600","part":"/dev/block/dm-0","c_mod":"SM8150",)"
         R"("s":"mt6765","ken":"Linux version 4.14.186-perf (build@host) #1 SMP PREEMPT",)"
         R"("mem":"7834624","flash":"EMC32G0x000090","lcd":")" +
         std::string(lcdBytes, 'p') + "\"}";
}

// A document of exactly `size` bytes, its panel text making up the rest.
std::string document(std::size_t size, bool checks, unsigned seed) {
  const auto make = [&](std::size_t lcd) {
    return R"({"device":)" + deviceObject(seed, checks) + R"(,"unique":)" +
           uniqueObject(seed, lcd) + "}";
  };
  const std::size_t bare = make(1).size();
  if (bare > size) {
    std::fprintf(stderr, "quillmar-assess-bench: the keys alone take %zu bytes\n", bare);
    std::exit(1);
  }
  return make(1 + size - bare);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each side kBatch times in turn for `seconds`; each side's median time of
// one operation, in seconds.
std::vector<double> alternate(const std::vector<std::function<bool()>>& sides, double seconds) {
  std::vector<std::vector<double>> times(sides.size());
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end || times[0].size() < 3) {
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        if (!sides[s]()) die("an operation failed");
      }
      times[s].push_back(std::chrono::duration<double>(Clock::now() - start).count() / kBatch);
    }
  }
  std::vector<double> medians;
  for (const auto& side : times) medians.push_back(median(side));
  return medians;
}

int run(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: quillmar-assess-bench [--seconds S]\n");
      return 2;
    }
  }
  const PayloadOpener* opener = quillmar::testing::testKeys().devOpener.get();

  std::printf("one thread: assessing a document against opening its payload (medians)\n");
  const struct {
    std::size_t size;
    bool checks;
    const char* what;
  } kinds[] = {{2048, false, "check objects \"$unknown\""},
               {3072, true, "every key"},
               {4096, true, "every key"}};
  for (const auto& kind : kinds) {
    const std::size_t size = kind.size;
    std::vector<std::string> texts;
    std::vector<std::string> payloads;
    for (unsigned i = 0; i < 16; ++i) {
      texts.push_back(document(size, kind.checks, i));
      payloads.push_back(quillmar::testing::sealWithDevKey(texts.back()));
      const quillmar::Assessment check = quillmar::assess(texts.back(), {});
      if (!check.schemaValid) die("a generated document does not fit the document's shape");
    }
    std::size_t next = 0;
    std::size_t nextAssess = 0;
    const quillmar::AssessOptions options;
    const std::function<bool()> opening = [&] {
      return opener->open(payloads[next++ % payloads.size()]).ok();
    };
    const std::function<bool()> assessing = [&] {
      return !quillmar::assessDocument(texts[nextAssess++ % texts.size()], options).empty();
    };
    const std::vector<double> t = alternate({opening, assessing}, seconds);
    std::printf("  %4zu B documents, %-24s open %6.1f us, assess %5.1f us, assess / open %.3f\n",
                size, kind.what, 1e6 * t[0], 1e6 * t[1], t[1] / t[0]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
