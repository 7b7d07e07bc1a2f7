// The check of key attestation chains: a table of chains made under a test
// root, each with its exact result; the key description reader on bad DER;
// the memory of verified intermediates; the assessment's object and signals.
#include "tools/assess/attestation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quillmar_assess.h"
#include "tests/assess/attestation_chains.h"
#include "tests/opener/test_keys.h"
#include "tools/assess/assessment.h"
#include "tools/assess/der_reader.h"
#include "tools/assess/key_description.h"

namespace quillmar {
namespace {

using test::ChainSpec;
using test::kCheckTime;
using test::kDay;

constexpr long kRevokedLeafSerial = 0x7e57;
constexpr int kRevokedFamily = 7;

// Per process: ctest runs the cases of this file side by side.
std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

test::TestPki& pki() {
  static test::TestPki* const kPki = new test::TestPki();
  return *kPki;
}

AttestationSettings settings() {
  AttestationSettings s;
  s.rootsFile = writeTemp("roots.pem", pki().rootPem());
  const std::string status = "{\"entries\": {\"" + std::string("7E57") +
                             "\": {\"status\": \"REVOKED\", \"reason\": \"KEY_COMPROMISE\"}, \"" +
                             pki().intermediateSerialHex(kRevokedFamily, 0) +
                             "\": {\"status\": \"REVOKED\", \"reason\": \"CA_COMPROMISE\"}}}";
  s.statusFile = writeTemp("status.json", status);
  s.time = kCheckTime;
  s.challenge = ChainSpec().challenge;
  AttestationApp app;
  app.package = ChainSpec().package;
  app.signingDigest = ChainSpec().signer;
  s.apps = {app};
  return s;
}

std::unique_ptr<AttestationPolicy> loadPolicy(AttestationSettings s = settings()) {
  auto policy = AttestationPolicy::load(s);
  EXPECT_TRUE(policy) << policy.error();
  return policy ? std::move(*policy) : nullptr;
}

struct ChainCase {
  const char* name;
  std::function<void(ChainSpec*)> change;
  bool verified;
  std::vector<std::string> errors;
};

std::string revokedIntermediateError() {
  return "chain.1: serial " + pki().intermediateSerialHex(kRevokedFamily, 0) +
         " on the status list: REVOKED, CA_COMPROMISE";
}

TEST(AttestationChains, EachCaseHasItsExactResult) {
  const std::vector<ChainCase> cases = {
      {"good TEE", [](ChainSpec*) {}, true, {}},
      {"good StrongBox", [](ChainSpec* s) { s->level = 2; }, true, {}},
      {"two intermediates, no root in the chain",
       [](ChainSpec* s) {
         s->intermediates = 2;
         s->family = 1;
         s->includeRoot = false;
       },
       true,
       {}},
      {"software level",
       [](ChainSpec* s) { s->level = 0; },
       false,
       {"attestation: the key is not in secure hardware"}},
      {"wrong challenge",
       [](ChainSpec* s) { s->challenge = "another"; },
       true,
       {"challenge: not the one issued"}},
      {"expired",
       [](ChainSpec* s) { s->leafNotAfter = kCheckTime - kDay; },
       false,
       {"chain.0: certificate has expired"}},
      {"not yet valid",
       [](ChainSpec* s) { s->leafNotBefore = kCheckTime + kDay; },
       false,
       {"chain.0: certificate is not yet valid"}},
      {"unlocked", [](ChainSpec* s) { s->locked = false; }, true, {}},
      {"self-signed boot", [](ChainSpec* s) { s->bootState = 1; }, true, {}},
      {"wrong package",
       [](ChainSpec* s) { s->package = "com.example.clone"; },
       true,
       {"app: not a package and signer this server accepts"}},
      {"wrong signer",
       [](ChainSpec* s) { s->signer = std::string(32, '\x22'); },
       true,
       {"app: not a package and signer this server accepts"}},
      {"revoked leaf",
       [](ChainSpec* s) { s->leafSerial = kRevokedLeafSerial; },
       false,
       {"chain.0: serial 7e57 on the status list: REVOKED, KEY_COMPROMISE"}},
      {"revoked intermediate",
       [](ChainSpec* s) { s->family = kRevokedFamily; },
       false,
       {revokedIntermediateError()}},
      {"broken signature",
       [](ChainSpec* s) { s->breakLeafSignature = true; },
       false,
       {"chain.0: certificate signature failure"}},
      {"missing intermediate",
       [](ChainSpec* s) {
         s->intermediates = 2;
         s->family = 1;
         s->dropFirstIntermediate = true;
       },
       false,
       {"chain.0: not issued by chain.1"}},
      {"extra self-signed root",
       [](ChainSpec* s) { s->extraSelfSignedRoot = true; },
       false,
       {"chain.2: not issued by chain.3"}},
      {"chain of 11",
       [](ChainSpec* s) {
         s->intermediates = 9;
         s->family = 2;
       },
       false,
       {"chain: 11 certificates, not 1 to 10"}},
      {"extension that lies about its lengths",
       [](ChainSpec* s) { s->extension = std::string("\x30\x82\x01\x00\x02\x01\x64", 7); },
       false,
       {"chain.0: key description: a length runs past the end"}},
      {"repeated tags",
       [](ChainSpec* s) { s->repeatOsVersion = true; },
       false,
       {"chain.0: hardware-enforced list: tag 705 repeated"}},
      {"a critical extension unknown to OpenSSL",
       [](ChainSpec* s) { s->criticalUnknownExtension = true; },
       false,
       {"chain.0: unhandled critical extension"}},
      {"an authority key id of another key",
       [](ChainSpec* s) { s->wrongAuthorityKeyId = true; },
       false,
       {"chain.0: not issued by chain.1"}},
      {"extension on an intermediate",
       [](ChainSpec* s) { s->extensionOnIntermediate = true; },
       false,
       {"chain.1: a key attestation extension outside the attested key's certificate"}},
  };
  // Each chain checked whole, and again with its family's intermediates
  // remembered from a good chain first, which checks only the leaf: the two
  // must give the same result.
  for (const bool remembered : {false, true}) {
    for (const ChainCase& c : cases) {
      const std::string name = std::string(c.name) + (remembered ? ", remembered" : ", whole");
      ChainSpec spec;
      c.change(&spec);
      AttestationSettings s = settings();
      s.rememberedChains = remembered ? 16 : 0;
      const auto policy = loadPolicy(s);
      ChainSpec good;
      good.family = spec.family;
      good.intermediates = spec.intermediates;
      if (remembered) policy->check(pki().chain(good));
      const AttestationResult result = policy->check(pki().chain(spec));
      EXPECT_TRUE(result.present) << name;
      EXPECT_EQ(result.verified, c.verified) << name;
      EXPECT_EQ(result.errors, c.errors) << name;
      if (c.verified) {
        EXPECT_EQ(result.root, pki().rootDigestHex()) << name;
      }
    }
  }
}

TEST(AttestationChains, ReportsWhatTheKeyDescriptionSays) {
  const auto policy = loadPolicy();
  ChainSpec spec;
  spec.level = 2;
  spec.locked = false;
  spec.bootState = 2;
  const AttestationResult result = policy->check(pki().chain(spec));
  ASSERT_TRUE(result.description);
  const KeyDescription& d = *result.description;
  EXPECT_EQ(d.attestationLevel, SecurityLevel::kStrongBox);
  EXPECT_EQ(d.challenge, spec.challenge);
  ASSERT_TRUE(d.hardwareEnforced.rootOfTrust);
  EXPECT_FALSE(d.hardwareEnforced.rootOfTrust->deviceLocked);
  EXPECT_EQ(d.hardwareEnforced.rootOfTrust->bootState, BootState::kUnverified);
  EXPECT_EQ(d.hardwareEnforced.rootOfTrust->verifiedBootKey, spec.bootKey);
  EXPECT_EQ(d.hardwareEnforced.osVersion, 140000u);
  EXPECT_EQ(d.hardwareEnforced.osPatchLevel, 202604u);
  EXPECT_EQ(d.hardwareEnforced.vendorPatchLevel, 20260405u);
  EXPECT_EQ(d.hardwareEnforced.bootPatchLevel, 20260405u);
  EXPECT_EQ(d.hardwareEnforced.ids.model, "Pixel 8 Pro");
  EXPECT_EQ(d.hardwareEnforced.ids.manufacturer, "Google");
  const ApplicationId* app = attestedApplication(d);
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->packages.size(), 1u);
  EXPECT_EQ(app->packages[0].name, "com.example.shop");
  EXPECT_EQ(app->packages[0].version, 42u);
  EXPECT_EQ(app->signingDigests, std::vector<std::string>{spec.signer});
  EXPECT_EQ(result.challengeOk, true);
  EXPECT_EQ(result.appOk, true);
}

TEST(AttestationChains, WithoutAnchorsNothingVerifies) {
  AttestationSettings s = settings();
  s.rootsFile.clear();
  const auto policy = loadPolicy(s);
  const AttestationResult result = policy->check(pki().chain(ChainSpec()));
  EXPECT_FALSE(result.verified);
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"chain.2: self-signed certificate in certificate chain"});
  ASSERT_TRUE(result.description);  // still read, for what it claims
}

TEST(AttestationChains, VerifiedIntermediatesAreRememberedButNeverRevokedOrExpiredOnes) {
  const auto policy = loadPolicy();
  ChainSpec spec;
  spec.family = 3;
  spec.intermediates = 2;
  EXPECT_TRUE(policy->check(pki().chain(spec)).verified);
  EXPECT_EQ(policy->rememberedCount(), 1u);
  // A second phone of the family costs the leaf; its faults are still found.
  EXPECT_TRUE(policy->check(pki().chain(spec)).verified);
  ChainSpec broken = spec;
  broken.breakLeafSignature = true;
  EXPECT_EQ(policy->check(pki().chain(broken)).errors,
            std::vector<std::string>{"chain.0: certificate signature failure"});
  ChainSpec expired = spec;
  expired.leafNotAfter = kCheckTime - kDay;
  EXPECT_EQ(policy->check(pki().chain(expired)).errors,
            std::vector<std::string>{"chain.0: certificate has expired"});
  ChainSpec revoked = spec;
  revoked.leafSerial = kRevokedLeafSerial;
  EXPECT_FALSE(policy->check(pki().chain(revoked)).verified);
  EXPECT_EQ(policy->rememberedCount(), 1u);

  ChainSpec revokedFamily;
  revokedFamily.family = kRevokedFamily;
  EXPECT_FALSE(policy->check(pki().chain(revokedFamily)).verified);
  EXPECT_EQ(policy->rememberedCount(), 1u);

  // Past the intermediates' time the memory is not used: the whole chain
  // is checked again, and found expired.
  AttestationSettings later = settings();
  later.time = kCheckTime + 3000 * kDay;
  const auto laterPolicy = loadPolicy(later);
  spec.leafNotAfter = kCheckTime + 4000 * kDay;
  const std::vector<std::string> chain = pki().chain(spec);
  EXPECT_FALSE(laterPolicy->check(chain).verified);
  EXPECT_EQ(laterPolicy->rememberedCount(), 0u);
}

TEST(AttestationChains, MemoryIsBounded) {
  AttestationSettings s = settings();
  s.rememberedChains = 2;
  const auto policy = loadPolicy(s);
  for (int family = 10; family < 14; ++family) {
    ChainSpec spec;
    spec.family = family;
    EXPECT_TRUE(policy->check(pki().chain(spec)).verified);
  }
  EXPECT_EQ(policy->rememberedCount(), 2u);
}

TEST(AttestationChains, OnePolicyOnManyThreads) {
  // A memory smaller than the families, so that threads drop and add sets
  // while others read them.
  AttestationSettings s = settings();
  s.rememberedChains = 2;
  const auto policy = loadPolicy(s);
  std::vector<std::vector<std::string>> chains;
  for (int family = 20; family < 24; ++family) {
    ChainSpec spec;
    spec.family = family;
    chains.push_back(pki().chain(spec));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (!policy->check(chains[static_cast<std::size_t>(t + i) % chains.size()]).verified) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(policy->rememberedCount(), 2u);
}

// ---- the DER reader and the key description ---------------------------------

TEST(KeyDescriptionReader, MalformedDerIsAnError) {
  const std::string good = test::TestPki::keyDescription(ChainSpec());
  struct Case {
    const char* name;
    std::string der;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "key description: the key description is missing"},
      {"not a sequence", std::string("\x02\x01\x01", 3),
       "key description: the key description has the wrong type"},
      {"indefinite length", std::string("\x30\x80\x00\x00", 4),
       "key description: an indefinite length"},
      {"length not shortest", std::string("\x30\x81\x05\x02\x01\x01\x02\x00", 8),
       "key description: a length is not in its shortest form"},
      {"length of 5 bytes", std::string("\x30\x85\x00\x00\x00\x00\x01", 7),
       "key description: a length of more than 4 bytes"},
      {"truncated", good.substr(0, good.size() - 1), "key description: a length runs past the end"},
      {"bytes after the end", good + std::string("\x00", 1),
       "key description: bytes after its end"},
      {"negative version", std::string("\x30\x03\x02\x01\xff", 5),
       "attestation version: not a version"},
      {"unknown level", std::string("\x30\x06\x02\x01\x64\x0a\x01\x07", 8),
       "attestation security level: unknown"},
      {"only some fields", std::string("\x30\x06\x02\x01\x64\x0a\x01\x01", 8),
       "keymint version: keymint version is missing"},
  };
  for (const Case& c : cases) {
    const Result<KeyDescription> description = readKeyDescription(c.der);
    ASSERT_FALSE(description) << c.name;
    EXPECT_EQ(description.error(), c.error) << c.name;
  }
  const Result<KeyDescription> description = readKeyDescription(good);
  EXPECT_TRUE(description) << description.error();
}

TEST(KeyDescriptionReader, BadAuthorizationEntries) {
  // The list's entries in place of the made ones: a key description with
  // an empty software list and the given hardware list.
  const auto withHardware = [](const std::string& list) {
    const std::string head(
        "\x02\x02\x01\x2c\x0a\x01\x01\x02\x02\x01\x2c\x0a\x01\x01\x04\x00\x04\x00\x30\x00", 20);
    std::string hardware = std::string(1, '\x30') + static_cast<char>(list.size()) + list;
    std::string body = head + hardware;
    return std::string(1, '\x30') + static_cast<char>(body.size()) + body;
  };
  struct Case {
    const char* name;
    std::string list;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"implicit tag", std::string("\x85\x01\x00", 3),
       "hardware-enforced list: an entry is not an explicit tag"},
      {"tag not in shortest form", std::string("\xbf\x80\x05\x00", 4),
       "hardware-enforced list: a tag number is not in its shortest form"},
      {"low tag in high form", std::string("\xbf\x05\x00", 3),
       "hardware-enforced list: a tag number is not in its shortest form"},
      {"os version not an integer", std::string("\xbf\x85\x41\x03\x04\x01\x01", 7),
       "tag 705: its value has the wrong type"},
      {"two values in one tag", std::string("\xbf\x85\x41\x06\x02\x01\x01\x02\x01\x01", 10),
       "tag 705: more than one value"},
      {"boot state out of range",
       std::string("\xbf\x85\x40\x0b\x30\x09\x04\x01\x00\x01\x01\xff\x0a\x01\x09", 15),
       "tag 704 (root of trust): unknown verified boot state"},
      {"boolean not DER",
       std::string("\xbf\x85\x40\x0b\x30\x09\x04\x01\x00\x01\x01\x01\x0a\x01\x00", 15),
       "tag 704 (root of trust): bad boolean"},
      {"empty attested brand", std::string("\xbf\x85\x46\x02\x04\x00", 6), "tag 710: bad length"},
      {"application id not DER inside", std::string("\xbf\x85\x45\x04\x04\x02\x30\x05", 8),
       "tag 709 (application id): a length runs past the end"},
  };
  for (const Case& c : cases) {
    const Result<KeyDescription> description = readKeyDescription(withHardware(c.list));
    ASSERT_FALSE(description) << c.name;
    EXPECT_EQ(description.error(), c.error) << c.name;
  }
}

// ---- in the assessment ---------------------------------------------------------

std::string documentWith(const std::string& attestation, const std::string& model = "Pixel 8 Pro",
                         const std::string& release = "14", const std::string& api = "34") {
  return "{\"attestation\":" + attestation +
         ",\"device\":{},\"unique\":{\"br_list\":{\"br\":\"google\",\"model\":\"" + model +
         "\",\"release\":\"" + release + "\",\"api\":\"" + api + "\",\"man\":\"Google\"}}}";
}

std::string chainJson(const std::vector<std::string>& chain) {
  std::string out = "{\"chain\":[";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    out += (i > 0 ? ",\"" : "\"") + test::base64(chain[i]) + "\"";
  }
  return out + "]}";
}

Assessment assessWith(const std::string& document, const AttestationPolicy* policy) {
  AssessOptions options;
  options.attestation = policy;
  return assess(document, options);
}

const std::vector<std::string>& evidenceOf(const Assessment& a, Signal signal) {
  return a.signals[static_cast<std::size_t>(signal)].evidence;
}

TEST(AttestationAssessment, SignalsFromAVerifiedChain) {
  const auto policy = loadPolicy();
  struct Case {
    const char* name;
    std::function<void(ChainSpec*)> change;
    std::string model, release;
    Signal signal;
    std::vector<std::string> evidence;
  };
  const std::vector<Case> cases = {
      {"unlocked",
       [](ChainSpec* s) { s->locked = false; },
       "Pixel 8 Pro",
       "14",
       Signal::kUnlockedBootloader,
       {"attestation: the bootloader is unlocked"}},
      {"unverified boot",
       [](ChainSpec* s) {
         s->locked = false;
         s->bootState = 2;
       },
       "Pixel 8 Pro",
       "14",
       Signal::kUnlockedBootloader,
       {"attestation: the bootloader is unlocked", "attestation: verified boot state unverified"}},
      {"self-signed boot is no unlocked bootloader",
       [](ChainSpec* s) { s->bootState = 1; },
       "Pixel 8 Pro",
       "14",
       Signal::kUnlockedBootloader,
       {}},
      {"another model",
       [](ChainSpec*) {},
       "Pixel 9",
       "14",
       Signal::kTampered,
       {"attestation: the attested model is Pixel 8 Pro, not Pixel 9"}},
      {"the model in another case", [](ChainSpec*) {}, "PIXEL 8 PRO", "14", Signal::kTampered, {}},
      {"another release",
       [](ChainSpec*) {},
       "Pixel 8 Pro",
       "15",
       Signal::kTampered,
       {"attestation: the attested OS version is 140000, not release 15"}},
      {"wrong challenge",
       [](ChainSpec* s) { s->challenge = "old"; },
       "Pixel 8 Pro",
       "14",
       Signal::kReplayed,
       {"attestation: the chain answers another challenge"}},
      {"broken signature",
       [](ChainSpec* s) { s->breakLeafSignature = true; },
       "Pixel 8 Pro",
       "14",
       Signal::kTampered,
       {"attestation: a certificate's signature does not verify"}},
      {"revoked",
       [](ChainSpec* s) { s->leafSerial = kRevokedLeafSerial; },
       "Pixel 8 Pro",
       "14",
       Signal::kTampered,
       {"attestation: a certificate of the chain is on the status list"}},
      // An unlocked phone whose chain fails says nothing of its bootloader.
      {"unlocked but expired",
       [](ChainSpec* s) {
         s->locked = false;
         s->leafNotAfter = kCheckTime - kDay;
       },
       "Pixel 8 Pro",
       "14",
       Signal::kUnlockedBootloader,
       {}},
  };
  for (const Case& c : cases) {
    ChainSpec spec;
    c.change(&spec);
    const Assessment a = assessWith(documentWith(chainJson(pki().chain(spec)), c.model, c.release,
                                                 c.release == "15" ? "35" : "34"),
                                    policy.get());
    EXPECT_EQ(evidenceOf(a, c.signal), c.evidence) << c.name;
    EXPECT_EQ(stateOf(a, c.signal) == SignalState::kDetected, !c.evidence.empty()) << c.name;
    // An unlocked bootloader is not root.
    EXPECT_NE(stateOf(a, Signal::kRoot), SignalState::kDetected) << c.name;
  }
  const Assessment clean =
      assessWith(documentWith(chainJson(pki().chain(ChainSpec()))), policy.get());
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    EXPECT_TRUE(clean.signals[i].evidence.empty()) << kSignalNames[i];
  }
}

TEST(AttestationAssessment, TheAttestationObject) {
  const auto policy = loadPolicy();
  const std::string json =
      assessmentJson(assessWith(documentWith(chainJson(pki().chain(ChainSpec()))), policy.get()));
  const std::string expected =
      "\"attestation\":{\"present\":true,\"verified\":true,\"errors\":[],\"root\":\"" +
      pki().rootDigestHex() +
      "\",\"security_level\":\"tee\",\"device_locked\":true,\"boot_state\":\"verified\","
      "\"verified_boot_key\":\"" +
      hexText(ChainSpec().bootKey) +
      "\",\"os_version\":140000,\"os_patch_level\":202604,\"vendor_patch_level\":20260405,"
      "\"boot_patch_level\":20260405,\"challenge\":\"" +
      hexText(ChainSpec().challenge) +
      "\",\"challenge_ok\":true,\"app\":{\"packages\":[{\"name\":\"com.example.shop\",\"version\":"
      "42}],"
      "\"signing_digests\":[\"" +
      std::string(64, '1') +
      "\"],\"ok\":true},\"attested\":{\"brand\":\"google\",\"device\":\"husky\",\"product\":"
      "\"husky\",\"manufacturer\":\"Google\",\"model\":\"Pixel 8 Pro\"}}";
  EXPECT_NE(json.find(expected), std::string::npos) << json;
}

TEST(AttestationAssessment, DocumentsWithoutAChain) {
  const auto policy = loadPolicy();
  struct Case {
    const char* name;
    std::string document;
    const AttestationPolicy* policy;
    std::vector<std::string> errors;
  };
  const std::string noEntry = "{\"device\":{},\"unique\":{\"br_list\":{\"api\":\"34\"}}}";
  const std::vector<Case> cases = {
      {"none, and nothing expected", noEntry, nullptr, {}},
      {"none on a release with attestation",
       noEntry,
       policy.get(),
       {"attestation: none, though API level 34 has key attestation"}},
      {"the app's error",
       documentWith("{\"error\":\"timeout\"}"),
       policy.get(),
       {"attestation: the app could not attest: timeout"}},
      {"an error of another kind",
       documentWith("{\"error\":\"<script>\"}"),
       policy.get(),
       {"attestation: the app could not attest: an unknown kind"}},
      {"neither", documentWith("{}"), policy.get(), {"attestation: neither a chain nor an error"}},
      {"not Base64",
       documentWith("{\"chain\":[\"a-b_\"]}"),
       policy.get(),
       {"chain.0: not padded Base64 of at most 16384 bytes"}},
      {"unpadded",
       documentWith("{\"chain\":[\"AAA\"]}"),
       policy.get(),
       {"chain.0: not padded Base64 of at most 16384 bytes"}},
      {"not a certificate",
       documentWith("{\"chain\":[\"AAAA\"]}"),
       policy.get(),
       {"chain.0: not a DER certificate of at most 16384 bytes"}},
      {"empty chain",
       documentWith("{\"chain\":[]}"),
       policy.get(),
       {"chain: 0 certificates, not 1 to 10"}},
  };
  for (const Case& c : cases) {
    const Assessment a = assessWith(c.document, c.policy);
    EXPECT_FALSE(a.attestation.verified) << c.name;
    EXPECT_EQ(a.attestation.errors, c.errors) << c.name;
  }
  // Read without a policy: what the chain claims, and why it is not verified.
  const Assessment unchecked =
      assessWith(documentWith(chainJson(pki().chain(ChainSpec()))), nullptr);
  EXPECT_FALSE(unchecked.attestation.verified);
  ASSERT_FALSE(unchecked.attestation.errors.empty());
  EXPECT_EQ(unchecked.attestation.errors[0], "attestation: no trust anchors to check it against");
  EXPECT_TRUE(unchecked.attestation.description);
}

TEST(AttestationOptions, Texts) {
  std::time_t t = 0;
  EXPECT_TRUE(parseAttestationTime("2026-06-01T00:00:00Z", &t));
  EXPECT_EQ(t, kCheckTime);
  EXPECT_TRUE(parseAttestationTime("2026-06-01T02:00:00.250+02:00", &t));
  EXPECT_EQ(t, kCheckTime);
  for (const char* bad : {"2026-06-01", "2026-06-01T00:00:00", "2026-13-01T00:00:00Z",
                          "2026-06-01T00:00:00+2:00", "2026-06-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(parseAttestationTime(bad, &t)) << bad;
  }
  AttestationApp app;
  EXPECT_TRUE(parseAttestationApp("com.example.shop:" + std::string(64, 'A'), &app));
  EXPECT_EQ(app.package, "com.example.shop");
  EXPECT_EQ(app.signingDigest, std::string(32, '\xaa'));
  for (const std::string& bad :
       {std::string("com.example.shop"), ":" + std::string(64, 'a'),
        "com.example.shop:" + std::string(62, 'a'), "com.example.shop:" + std::string(64, 'g')}) {
    EXPECT_FALSE(parseAttestationApp(bad, &app)) << bad;
  }
}

TEST(AttestationOptions, FilesThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string roots, status;
    std::string error;
  };
  const std::string missing = ::testing::TempDir() + "/missing";
  const std::string notPem = writeTemp("not.pem", "hello\n");
  const std::string roots = writeTemp("roots.pem", pki().rootPem());
  const std::vector<Case> cases = {
      {"missing roots", missing, "", missing + ": cannot read"},
      {"no certificate", notPem, "", notPem + ": no PEM certificate"},
      {"status not JSON", roots, notPem, notPem + ": not a status list ({\"entries\": {...}})"},
      {"status entry without status", roots, writeTemp("s.json", "{\"entries\":{\"1\":{}}}"),
       writeTemp("s.json", "{\"entries\":{\"1\":{}}}") + ": entry 1 has no status"},
  };
  for (const Case& c : cases) {
    AttestationSettings s;
    s.rootsFile = c.roots;
    s.statusFile = c.status;
    const auto policy = AttestationPolicy::load(s);
    ASSERT_FALSE(policy) << c.name;
    EXPECT_EQ(policy.error(), c.error) << c.name;
  }
}

TEST(AttestationCInterface, PolicyChallengeAndAssessment) {
  const std::string roots = writeTemp("c-roots.pem", pki().rootPem());
  const std::string app = ChainSpec().package + ":" + hexText(ChainSpec().signer);
  const char* apps[] = {app.c_str()};
  const std::string challenge = ChainSpec().challenge;
  quillmar_attestation_settings s = {};
  s.roots_file = roots.c_str();
  s.time = kCheckTime;
  s.challenge = reinterpret_cast<const unsigned char*>(challenge.data());
  s.challenge_size = challenge.size();
  s.apps = apps;
  s.app_count = 1;
  quillmar_attestation_policy* policy = nullptr;
  char* error = nullptr;
  ASSERT_EQ(quillmar_attestation_policy_new(&s, &policy, &error), QUILLMAR_ASSESS_OK);
  const std::string document = documentWith(chainJson(pki().chain(ChainSpec())));
  quillmar_assess_options options = {};
  options.attestation = policy;
  char* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(quillmar_assess(document.data(), document.size(), &options, &out, &size),
            QUILLMAR_ASSESS_OK);
  const std::string assessment(out, size);
  quillmar_free(out);
  quillmar_attestation_policy_free(policy);
  EXPECT_NE(assessment.find(R"("attestation":{"present":true,"verified":true,"errors":[])"),
            std::string::npos)
      << assessment;
  EXPECT_NE(assessment.find(R"("challenge_ok":true)"), std::string::npos);
  EXPECT_NE(assessment.find(R"("ok":true})"), std::string::npos);

  // Settings that cannot be used, each with its reason.
  const char* badApps[] = {"com.example.shop"};
  const struct {
    const char* name;
    const char* rootsFile;
    const char* const* apps;
    const char* error;
  } bad[] = {
      {"no roots", nullptr, nullptr, "no roots file"},
      {"an app without its digest", roots.c_str(), badApps, "app 0 is not PACKAGE:SHA256HEX"}};
  for (const auto& c : bad) {
    quillmar_attestation_settings b = {};
    b.roots_file = c.rootsFile;
    b.apps = c.apps;
    b.app_count = c.apps != nullptr ? 1 : 0;
    policy = reinterpret_cast<quillmar_attestation_policy*>(1);
    EXPECT_EQ(quillmar_attestation_policy_new(&b, &policy, &error), QUILLMAR_ASSESS_BAD_ARGUMENT)
        << c.name;
    EXPECT_EQ(policy, nullptr) << c.name;
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_STREQ(error, c.error) << c.name;
    quillmar_free(error);
  }

  char base64url[QUILLMAR_CHALLENGE_BASE64URL_SIZE];
  char hex[QUILLMAR_CHALLENGE_HEX_SIZE];
  char otherBase64url[QUILLMAR_CHALLENGE_BASE64URL_SIZE];
  ASSERT_EQ(quillmar_challenge_new(base64url, hex), QUILLMAR_ASSESS_OK);
  ASSERT_EQ(quillmar_challenge_new(otherBase64url, hex), QUILLMAR_ASSESS_OK);
  EXPECT_EQ(std::strlen(base64url), 43u);
  EXPECT_EQ(std::strlen(hex), 64u);
  EXPECT_EQ(std::string(base64url).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_STRNE(base64url, otherBase64url);
  EXPECT_EQ(quillmar_challenge_new(nullptr, hex), QUILLMAR_ASSESS_BAD_ARGUMENT);
}

// ---- the tools' options ---------------------------------------------------------

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command line; stdin from a file when given.
ToolRun runTool(const std::string& command, const std::string& input = "/dev/null") {
  const std::string errPath = writeTemp("tool.err", "");
  const std::string line = command + " < '" + input + "' 2> '" + errPath + "'";
  ToolRun run;
  FILE* out = ::popen(line.c_str(), "r");
  char chunk[4096];
  std::size_t n = 0;
  while (out != nullptr && (n = std::fread(chunk, 1, sizeof chunk, out)) > 0)
    run.out.append(chunk, n);
  const int status = out == nullptr ? -1 : ::pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

TEST(AttestationTools, OptionsOfEachTool) {
  const std::string roots = writeTemp("tool-roots.pem", pki().rootPem());
  const std::string document =
      writeTemp("tool-document.json", documentWith(chainJson(pki().chain(ChainSpec()))));
  const std::string payload = writeTemp(
      "tool-payload.bin",
      quillmar::testing::sealWithDevKey(documentWith(chainJson(pki().chain(ChainSpec())))));
  const std::string assessTool = QUILLMAR_TEST_ASSESS_TOOL;
  const std::string challengeTool = QUILLMAR_TEST_CHALLENGE_TOOL;
  const std::string openTool = std::string(QUILLMAR_TEST_OPEN_TOOL) + " --dev --assess";
  const std::string checked = " --attestation-roots '" + roots +
                              "' --attestation-time 2026-06-01T00:00:00Z --challenge " +
                              hexText(ChainSpec().challenge) + " --attestation-app " +
                              ChainSpec().package + ":" + hexText(ChainSpec().signer);
  struct Case {
    const char* name;
    std::string command;
    std::string input;
    int status;
    std::string expected;  // in standard output, or in standard error for a failure
  };
  const std::string good = R"("verified":true,"errors":[])";
  const std::vector<Case> cases = {
      {"quillmar-assess", assessTool + checked + " '" + document + "'", "/dev/null", 0, good},
      {"quillmar-assess, another challenge",
       assessTool + " --attestation-roots '" + roots +
           "' --attestation-time=2026-06-01T00:00:00Z --challenge=00ff '" + document + "'",
       "/dev/null", 0, R"("errors":["challenge: not the one issued"])"},
      {"quillmar-assess, unchecked", assessTool + " '" + document + "'", "/dev/null", 0,
       R"("errors":["attestation: no trust anchors to check it against")"},
      {"quillmar-open --assess", openTool + checked, payload, 0, good},
      {"a challenge not in hex",
       assessTool + " --attestation-roots '" + roots + "' --challenge xyz", "/dev/null", 2,
       "--challenge needs 1 to 128 bytes in hex"},
      {"an app without a digest", assessTool + " --attestation-app com.example.shop", "/dev/null",
       2, "--attestation-app needs PACKAGE:SHA256HEX"},
      {"a time without its zone", assessTool + " --attestation-time 2026-06-01T00:00:00",
       "/dev/null", 2, "--attestation-time needs a time as RFC 3339"},
      {"no roots", assessTool + " --challenge 00", "/dev/null", 2,
       "the attestation options need --attestation-roots FILE"},
      {"roots that cannot be read", assessTool + " --attestation-roots /nonexistent", "/dev/null",
       2, "/nonexistent: cannot read"},
      {"a value missing", assessTool + " --attestation-roots", "/dev/null", 2,
       "--attestation-roots needs a value"},
      {"quillmar-open without --assess",
       std::string(QUILLMAR_TEST_OPEN_TOOL) + " --dev --attestation-roots '" + roots + "'", payload,
       2, "the attestation options need --assess"},
      {"the worker without --assess",
       std::string(QUILLMAR_TEST_WORKER_TOOL) + " --dev --attestation-roots '" + roots + "'",
       "/dev/null", 2, "the attestation options need --assess"},
      {"quillmar-challenge without a time to live", challengeTool + " --ttl 0", "/dev/null", 2,
       "--ttl needs a number of seconds from 1 to 86400"},
      {"quillmar-challenge, too many", challengeTool + " --count 10001", "/dev/null", 2,
       "--count needs a number of challenges from 1 to 10000"},
      {"quillmar-challenge, a user without a password", challengeTool + " --user app", "/dev/null",
       2, "--user needs --password-file"},
      {"quillmar-challenge, no Redis there", challengeTool + " --redis 127.0.0.1:1", "/dev/null", 1,
       "quillmar-challenge: cannot connect"},
      {"the worker has no --challenge",
       std::string(QUILLMAR_TEST_WORKER_TOOL) + " --dev --assess --challenge 00", "/dev/null", 2,
       "unknown option --challenge"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.command, c.input);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    const std::string& where = c.status != 0 ? run.err : run.out;
    EXPECT_NE(where.find(c.expected), std::string::npos) << c.name << ": " << where;
  }
}

}  // namespace
}  // namespace quillmar
