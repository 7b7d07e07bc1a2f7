// quillmar-assess-bench [--seconds S]: the time to assess a document against
// the time to open its payload, on one thread, for documents of the
// document's own shape: 2 KB with the companion's check objects left as
// placeholders (every key has them at 2.9 KB), 3 KB and 4 KB with every key.
// Then a document with an object of 100,000 names that collide under an
// unkeyed FNV-1a hash against one whose names are random, alike in length.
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

#include "bench/alternation.h"
#include "bench/assess/shaped_documents.h"
#include "tests/assess/colliding_names.h"
#include "tests/opener/test_keys.h"
#include "tools/assess/assessment.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::alternate;
using quillmar::PayloadOpener;

constexpr int kBatch = 16;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "quillmar-assess-bench: %s\n", what);
  std::exit(1);
}

// The shaped 3 KB document with an entry of its own: an object of names.
std::string withNames(const std::vector<std::string>& names) {
  std::string text = quillmar::bench::shapedDocument(3072, true, 0);
  std::string entry = R"(,"own":{)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    entry += (i > 0 ? ",\"" : "\"") + names[i] + "\":0";
  }
  text.insert(text.size() - 1, entry + "}");
  return text;
}

// Names alike in length to the colliding ones, with random last bytes.
std::vector<std::string> randomNames(const std::vector<std::string>& like) {
  std::vector<std::string> names;
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t n = 0; n < like.size(); ++n) {
    std::string name = "m" + std::to_string(n);
    while (name.size() < like[n].size()) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      name.push_back(static_cast<char>('a' + (state >> 60)));
    }
    names.push_back(name);
  }
  return names;
}

void collidingNames(double seconds) {
  constexpr std::size_t kNames = 100000;
  const std::vector<std::string> colliding = quillmar::testing::fnvCollidingNames(kNames, 18);
  const std::string bad = withNames(colliding);
  const std::string fair = withNames(randomNames(colliding));
  const quillmar::AssessOptions options;
  if (!quillmar::assess(bad, options).schemaValid || !quillmar::assess(fair, options).schemaValid)
    die("a document with an object of names does not fit the document's shape");
  const std::vector<double> t =
      alternate({[&] { return !quillmar::assessDocument(bad, options).empty(); },
                 [&] { return !quillmar::assessDocument(fair, options).empty(); }},
                seconds, 1);
  std::printf("  %zu names (%zu B): colliding under FNV-1a %.1f ms, random %.1f ms, ratio %.2f\n",
              kNames, bad.size(), 1e3 * t[0], 1e3 * t[1], t[0] / t[1]);
}

int run(int argc, char** argv) {
  double seconds = 3;
  if (!quillmar::readSecondsOption(argc, argv, "quillmar-assess-bench", &seconds)) return 2;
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
      texts.push_back(quillmar::bench::shapedDocument(size, kind.checks, i));
      if (texts.back().empty()) die("the document's keys alone are longer than its size");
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
    const std::vector<double> t = alternate({opening, assessing}, seconds, kBatch);
    std::printf("  %4zu B documents, %-24s open %6.1f us, assess %5.1f us, assess / open %.3f\n",
                size, kind.what, 1e6 * t[0], 1e6 * t[1], t[1] / t[0]);
  }
  std::printf("one thread: an object of names chosen to collide against random names (medians)\n");
  collidingNames(seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
