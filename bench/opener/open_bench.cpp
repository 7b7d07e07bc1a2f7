// quillmar-open-bench [--seconds S] [-j N]: payloads opened per second on one
// thread for 2 KB and 64 KB documents against OpenSSL's RSA-1024 private-key
// operations per second on the same thread; the gzip decode of the opener
// (whole buffer, libdeflate) against zlib's streaming inflate; the extra cost
// of a key ring of 3 pairs for payloads of its last pair; opens and RSA on N
// threads; and what a 1 GiB gzip bomb costs to reject.
//
// Every comparison runs its sides in short batches in turn (A B A B ...) in
// one run and compares the medians of the batches' times per operation, so a
// shared machine's changing load moves both sides alike.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternation.h"
#include "tests/opener/test_keys.h"
#include "tools/opener/gunzip.h"
#include "tools/openssl_holders.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::alternate;
using quillmar::BioPtr;
using quillmar::OpenResult;
using quillmar::PayloadOpener;
using quillmar::PkeyCtxPtr;
using quillmar::PkeyPtr;
using namespace quillmar::testing;

constexpr int kBatch = 16;

// Something like a profile: keys, short values, numbers and hex identifiers.
std::string profileLikeText(std::size_t size, unsigned seed) {
  static const char* kWords[] = {"device",  "unique",   "brand",   "model",    "ro.build",
                                 "generic", "sensor",   "battery", "locale",   "en_US",
                                 "wifi",    "$unknown", "kernel",  "arm64-v8a"};
  std::mt19937 random(seed);
  std::string text = "{\"device\":{";
  for (unsigned i = 0; text.size() + 40 < size; ++i) {
    text += "\"" + std::string(kWords[random() % 14]) + std::to_string(i) + "\":\"";
    switch (random() % 3) {
      case 0:
        text += kWords[random() % 14];
        break;
      case 1:
        text += std::to_string(random() % 100000);
        break;
      default:
        text += hashPart(std::to_string(random())) + hashPart(std::to_string(i));
        break;
    }
    text += "\",";
  }
  text.back() = '}';
  text += "}";
  text.resize(std::min(text.size(), size));
  return text;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "quillmar-open-bench: %s\n", what);
  std::exit(1);
}

// OpenSSL's own speed for the RSA step: one context made once per thread and
// reused, as its speed command does.
class RawRsa {
 public:
  RawRsa(const std::string& pem, const std::string& block) : block_(block) {
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key_) die("cannot read the private key");
  }

  PkeyCtxPtr newContext() const {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
      die("cannot prepare RSA decryption");
    }
    return ctx;
  }
  bool decrypt(EVP_PKEY_CTX* ctx) const {
    unsigned char out[128];
    std::size_t size = sizeof out;
    return EVP_PKEY_decrypt(ctx, out, &size, reinterpret_cast<const unsigned char*>(block_.data()),
                            block_.size()) == 1 &&
           size == 16;
  }

 private:
  PkeyPtr key_;
  std::string block_;
};

// Opens the payloads in turn, from a per-caller position.
std::function<bool()> opening(const PayloadOpener& opener, const std::vector<std::string>& payloads,
                              std::size_t start) {
  auto next = std::make_shared<std::size_t>(start);
  return [&opener, &payloads, next] {
    return opener.open(payloads[(*next)++ % payloads.size()]).ok();
  };
}

std::function<bool()> rsaing(const RawRsa& rsa) {
  auto ctx = std::make_shared<PkeyCtxPtr>(rsa.newContext());
  return [&rsa, ctx] { return rsa.decrypt(ctx->get()); };
}

using Gunzip = quillmar::OpenFailure (*)(const std::uint8_t*, std::size_t, std::size_t,
                                         std::string*);

std::function<bool()> gunzipping(Gunzip gunzip, const std::vector<std::string>& streams) {
  auto next = std::make_shared<std::size_t>(0);
  return [gunzip, &streams, next] {
    const std::string& gzip = streams[(*next)++ % streams.size()];
    std::string text;
    return gunzip(reinterpret_cast<const std::uint8_t*>(gzip.data()), gzip.size(),
                  std::size_t{64} << 20, &text) == quillmar::OpenFailure::kNone;
  };
}

struct Size {
  const char* name;
  std::size_t bytes;
  std::vector<std::string> texts;
  std::vector<std::string> payloads;
  std::vector<std::string> gzips;
};

std::vector<Size> makeSizes() {
  std::vector<Size> sizes = {{"2 KB", 2048, {}, {}, {}}, {"64 KB", 65536, {}, {}, {}}};
  for (Size& size : sizes) {
    for (unsigned i = 0; i < 16; ++i) {
      size.texts.push_back(profileLikeText(size.bytes, i));
      size.payloads.push_back(sealWithDevKey(size.texts.back()));
      size.gzips.push_back(gzipBytes(size.texts.back()));
    }
  }
  return sizes;
}

void openAgainstRsa(const RawRsa& rsa, const PayloadOpener& opener, const std::vector<Size>& sizes,
                    double seconds) {
  std::printf("one thread: opens against bare RSA-1024 private-key operations\n");
  for (const Size& size : sizes) {
    const std::vector<double> t =
        alternate({opening(opener, size.payloads, 0), rsaing(rsa)}, seconds, kBatch);
    std::printf(
        "  %-5s documents (%5zu B sealed): %6.0f opens/s, RSA %6.0f ops/s, ratio %.3f "
        "(%.1f us a open beyond RSA)\n",
        size.name, size.payloads[0].size(), 1 / t[0], 1 / t[1], t[1] / t[0], 1e6 * (t[0] - t[1]));
  }
}

void gunzipAgainstZlib(const std::vector<Size>& sizes, double seconds) {
  std::printf("gzip decode: the opener's (whole buffer, libdeflate) against zlib streaming\n");
  for (const Size& size : sizes) {
    const std::vector<double> t =
        alternate({gunzipping(quillmar::gunzipMember, size.gzips),
                   gunzipping(quillmar::gunzipMemberStreaming, size.gzips)},
                  seconds, kBatch);
    std::printf("  %-5s documents (%5zu B gzip): %7.1f us against %7.1f us, %.2f of the time\n",
                size.name, size.gzips[0].size(), 1e6 * t[0], 1e6 * t[1], t[0] / t[1]);
  }
}

void keyRingCost(const RawRsa& rsa, const PayloadOpener& single, const Size& size, double seconds) {
  const FreshPair first = freshPair("Ring0Ring0Ring0R");
  const FreshPair second = freshPair("Ring1Ring1Ring1R");
  const auto loaded =
      PayloadOpener::fromKeyPairs({{"first", first.text.privatePem, first.text.ivText},
                                   {"second", second.text.privatePem, second.text.ivText},
                                   {"dev", testKeys().dev.privatePem, testKeys().dev.ivText}},
                                  {});
  if (!loaded) die("cannot load the key ring");
  const auto& ring = *loaded;
  const std::vector<double> t =
      alternate({opening(*ring, size.payloads, 0), opening(single, size.payloads, 0), rsaing(rsa)},
                seconds, kBatch);
  std::printf(
      "key ring of 3 pairs, %s payloads of its last pair, against a ring of that pair alone:\n"
      "  %.1f us against %.1f us a payload: %.1f us more, %.2f RSA operations (%.1f us each)\n",
      size.name, 1e6 * t[0], 1e6 * t[1], 1e6 * (t[0] - t[1]), (t[0] - t[1]) / t[2], 1e6 * t[2]);
}

void onThreads(const RawRsa& rsa, const PayloadOpener& opener, const Size& size, unsigned jobs,
               double seconds) {
  std::vector<std::vector<double>> perThread(jobs);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < jobs; ++t) {
    workers.emplace_back([&, t] {
      perThread[t] = alternate({opening(opener, size.payloads, t), rsaing(rsa)}, seconds, kBatch);
    });
  }
  for (auto& worker : workers) worker.join();
  double opens = 0;
  double rsaOps = 0;
  for (const auto& t : perThread) {
    opens += 1 / t[0];
    rsaOps += 1 / t[1];
  }
  std::printf("%u threads, %s documents: %6.0f opens/s, RSA %6.0f ops/s, ratio %.3f\n", jobs,
              size.name, opens, rsaOps, opens / rsaOps);
}

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool rejectBomb(const PayloadOpener& opener) {
  SealParts bombParts;
  bombParts.gzip = gzipBomb(1024);
  const std::string bomb = sealWithDevKey("bomb", bombParts);
  const long rssBefore = peakRssKib();
  const auto start = Clock::now();
  const OpenResult result = opener.open(bomb);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("gzip bomb of 1 GiB (%zu B sealed): %s in %.1f ms, peak memory +%.1f MiB\n",
              bomb.size(), quillmar::failureName(quillmar::failureOf(result)), ms,
              static_cast<double>(peakRssKib() - rssBefore) / 1024);
  return !result.ok();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "-j" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: quillmar-open-bench [--seconds S] [-j N]\n");
      return 2;
    }
  }
  if (seconds <= 0 || jobs < 1) {
    std::fprintf(stderr, "quillmar-open-bench: --seconds and -j must be positive\n");
    return 2;
  }

  const TestKeys& keys = testKeys();
  const PayloadOpener& opener = *keys.devOpener;
  const std::vector<Size> sizes = makeSizes();
  const std::string& sample = sizes[0].payloads[0];
  const RawRsa rsa(keys.dev.privatePem, sample.substr(sample.size() - 128));

  std::printf("medians of %d-operation batches, sides in turn, %.1f s a comparison\n", kBatch,
              seconds);
  openAgainstRsa(rsa, opener, sizes, seconds);
  gunzipAgainstZlib(sizes, seconds);
  keyRingCost(rsa, opener, sizes[0], seconds);
  onThreads(rsa, opener, sizes[0], jobs, seconds);
  return rejectBomb(opener) ? 0 : 1;
}
