// quillmar-attestation-bench [--seconds S]: the time to check a document's
// key attestation against the time to open its payload, on one thread:
// chains of 16 phones of one model (a leaf each, two shared EC P-256
// intermediates, an RSA 4096 root like the platform's), checked with the
// memory of verified intermediates and without it.
//
// The three sides run in short batches in turn (A B C A B C ...) in one run,
// and the medians of the batches' times per operation are compared. Run it
// on one core: taskset -c 2 build/bin/quillmar-attestation-bench
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/alternation.h"
#include "bench/assess/shaped_documents.h"
#include "tests/assess/attestation_chains.h"
#include "tests/opener/test_keys.h"
#include "tools/assess/assessment.h"
#include "tools/assess/attestation.h"
#include "tools/assess/document_paths.h"

namespace {

using quillmar::AttestationPolicy;
using quillmar::AttestationSettings;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quillmar-attestation-bench: %s\n", what.c_str());
  std::exit(1);
}

std::string withChain(const std::string& document, const std::vector<std::string>& chain) {
  std::string entry = "{\"attestation\":{\"chain\":[";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    entry += (i > 0 ? ",\"" : "\"") + quillmar::test::base64(chain[i]) + "\"";
  }
  return entry + "]}," + document.substr(1);
}

std::unique_ptr<AttestationPolicy> policy(const std::string& roots, std::size_t remembered) {
  AttestationSettings settings;
  settings.rootsFile = roots;
  settings.time = quillmar::test::kCheckTime;
  settings.challenge = quillmar::test::ChainSpec().challenge;
  settings.rememberedChains = remembered;
  auto loaded = AttestationPolicy::load(settings);
  if (!loaded) die(loaded.error());
  return std::move(*loaded);
}

int run(int argc, char** argv) {
  double seconds = 3;
  if (!quillmar::readSecondsOption(argc, argv, "quillmar-attestation-bench", &seconds)) return 2;
  quillmar::test::TestPki pki(4096);
  char roots[] = "/tmp/quillmar-attestation-bench-XXXXXX";
  const int fd = ::mkstemp(roots);
  if (fd < 0) die("cannot make a temporary file");
  const std::string pem = pki.rootPem();
  if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) die("write");
  ::close(fd);
  const auto remembering = policy(roots, 1024);
  const auto forgetting = policy(roots, 0);
  ::unlink(roots);

  const quillmar::PayloadOpener* opener = quillmar::testing::testKeys().devOpener.get();
  std::vector<std::string> payloads;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<quillmar::JsonDocument>> docs;
  quillmar::test::ChainSpec spec;
  spec.intermediates = 2;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string document = quillmar::bench::shapedDocument(3072, true, i);
    if (document.empty()) die("the document's keys alone are longer than its size");
    texts.push_back(std::make_unique<std::string>(withChain(document, pki.chain(spec))));
    payloads.push_back(quillmar::testing::sealWithDevKey(*texts.back()));
    docs.push_back(std::make_unique<quillmar::JsonDocument>());
    if (!docs.back()->parse(*texts.back(), quillmar::JsonLimits())) die("a document is not JSON");
    const auto result = quillmar::checkDocumentAttestation(
        *docs.back(), quillmar::documentBase(*docs.back()), remembering.get());
    if (!result.verified) die("a chain does not verify");
  }
  std::size_t nextOpen = 0, nextRemembering = 0, nextForgetting = 0;
  const auto check = [&](const AttestationPolicy& p, std::size_t* next) {
    const quillmar::JsonDocument& doc = *docs[(*next)++ % docs.size()];
    return quillmar::checkDocumentAttestation(doc, quillmar::documentBase(doc), &p).verified;
  };
  const std::vector<double> medians = quillmar::alternate(
      {[&] { return opener->open(payloads[nextOpen++ % payloads.size()]).ok(); },
       [&] { return check(*remembering, &nextRemembering); },
       [&] { return check(*forgetting, &nextForgetting); }},
      seconds);
  std::printf("one thread, %zu-byte documents with a chain of 4: medians per document\n",
              texts[0]->size());
  std::printf("  open                                   %8.1f us\n", medians[0] * 1e6);
  std::printf(
      "  attestation, intermediates remembered  %8.1f us  (%.2f of the open; goal <= 1.0)\n",
      medians[1] * 1e6, medians[1] / medians[0]);
  std::printf("  attestation, whole chain each time     %8.1f us  (%.2f of the open)\n",
              medians[2] * 1e6, medians[2] / medians[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
