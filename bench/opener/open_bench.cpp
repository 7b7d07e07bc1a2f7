// quillmar-open-bench [--seconds S] [-j N]: payloads opened per second on one
// thread for 2 KB and 64 KB documents, next to OpenSSL's RSA-1024 private-key
// operations per second on the same thread; then both on N threads, and what
// a 1 GiB gzip bomb costs to reject.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/opener/test_keys.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::OpenResult;
using quillmar::PayloadOpener;
using namespace quillmar::testing;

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

// OpenSSL's own speed for the RSA step: one context made once per thread and
// reused, as its speed command does.
class RawRsa {
 public:
  RawRsa(const std::string& pem, const std::string& block) : block_(block) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  ~RawRsa() { EVP_PKEY_free(key_); }

  EVP_PKEY_CTX* newContext() const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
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
  EVP_PKEY* key_ = nullptr;
  std::string block_;
};

struct Rates {
  double opens = 0;  // per second, all threads together
  double rsa = 0;
};

// Each thread alternates short batches of opens and of bare RSA operations and
// times each batch, so both see the same machine; a shared machine's changing
// load then moves both figures alike and leaves their ratio.
Rates measure(const RawRsa& rsa, const PayloadOpener& opener,
              const std::vector<std::string>& payloads, unsigned threads, double seconds) {
  constexpr int kBatch = 16;
  std::vector<Rates> perThread(threads);
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      EVP_PKEY_CTX* ctx = rsa.newContext();
      double openSeconds = 0;
      double rsaSeconds = 0;
      unsigned long batches = 0;
      std::size_t next = t;
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
          if (!opener.open(payloads[next++ % payloads.size()]).ok()) failed = true;
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
          if (!rsa.decrypt(ctx)) failed = true;
        }
        openSeconds += std::chrono::duration<double>(middle - start).count();
        rsaSeconds += std::chrono::duration<double>(Clock::now() - middle).count();
        ++batches;
      }
      EVP_PKEY_CTX_free(ctx);
      perThread[t].opens = static_cast<double>(batches * kBatch) / openSeconds;
      perThread[t].rsa = static_cast<double>(batches * kBatch) / rsaSeconds;
    });
  }
  for (auto& worker : workers) worker.join();
  if (failed) {
    std::fprintf(stderr, "quillmar-open-bench: an operation failed\n");
    std::exit(1);
  }
  Rates total;
  for (const Rates& rates : perThread) {
    total.opens += rates.opens;
    total.rsa += rates.rsa;
  }
  return total;
}

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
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
  struct Size {
    const char* name;
    std::size_t bytes;
    std::vector<std::string> payloads;
    std::size_t sealedBytes = 0;
  };
  std::vector<Size> sizes = {{"2 KB", 2048, {}}, {"64 KB", 65536, {}}};
  for (Size& size : sizes) {
    for (unsigned i = 0; i < 16; ++i)
      size.payloads.push_back(sealWithDevKey(profileLikeText(size.bytes, i)));
    size.sealedBytes = size.payloads[0].size();
  }
  const RawRsa rsa(keys.dev.privatePem,
                   sizes[0].payloads[0].substr(sizes[0].payloads[0].size() - 128));

  std::printf("one thread, %.1f s a figure\n", seconds);
  double open2k = 0;
  for (const Size& size : sizes) {
    const Rates rates = measure(rsa, opener, size.payloads, 1, seconds);
    if (size.bytes == 2048) open2k = rates.opens;
    std::printf(
        "  %-5s documents (%5zu B sealed): %6.0f opens/s, RSA-1024 private-key ops %6.0f /s, "
        "ratio %.2f (%.1f us a open beyond RSA)\n",
        size.name, size.sealedBytes, rates.opens, rates.rsa, rates.opens / rates.rsa,
        1e6 / rates.opens - 1e6 / rates.rsa);
  }
  std::printf("%u threads\n", jobs);
  const Rates all = measure(rsa, opener, sizes[0].payloads, jobs, seconds);
  std::printf(
      "  2 KB  documents: %6.0f opens/s, speed-up %.2f over one thread; RSA-1024 private-key ops "
      "%6.0f /s, ratio %.2f\n",
      all.opens, all.opens / open2k, all.rsa, all.opens / all.rsa);

  SealParts bombParts;
  bombParts.gzip = gzipBomb(1024);
  const std::string bomb = sealWithDevKey("bomb", bombParts);
  const long rssBefore = peakRssKib();
  const auto start = Clock::now();
  const OpenResult result = opener.open(bomb);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("gzip bomb of 1 GiB (%zu B sealed): %s in %.1f ms, peak memory +%.1f MiB\n",
              bomb.size(), quillmar::failureName(result.failure), ms,
              static_cast<double>(peakRssKib() - rssBefore) / 1024);
  return result.ok() ? 1 : 0;
}
