#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"

namespace quillmar::testing {
namespace {

const std::string kOpen = QUILLMAR_TEST_OPEN_TOOL;
const std::string kKeygen = QUILLMAR_TEST_KEYGEN_TOOL;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of standard error without the note that --dev writes.
std::vector<std::string> failureLines(const std::string& err) {
  std::vector<std::string> lines = linesOf(err);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.find("--dev: using") != std::string::npos;
                             }),
              lines.end());
  return lines;
}

class OpenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    writeFile(path, content);
    return path;
  }

  // A --keys folder with the pairs "2024-a" and "2025-b", and what is not a pair.
  std::string keysDir(const FreshPair& old, const FreshPair& fresh) {
    const std::string keys = dir_ + "/keys";
    for (const std::string& folder : {keys, keys + "/2025-b", keys + "/2024-a", keys + "/..data"}) {
      EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    writeKeyDir(keys + "/2024-a", old.text);
    writeKeyDir(keys + "/2025-b", fresh.text);
    file("keys/README", "not a pair");
    return keys;
  }

  std::string dir_;
};

TEST_F(OpenCommandTest, OpensFilesAndStandardInputInOrder) {
  const std::string first = file("first", sealWithDevKey("{\"n\":1}"));
  // One byte short: a length no ciphertext has, so its failure is the same in every run
  // (a damaged key block would open under a stand-in key, whose padding is valid now and then).
  const std::string sealed = sealWithDevKey("{\"n\":2}");
  const std::string bad = file("bad", sealed.substr(0, sealed.size() - 1));
  const std::string third = file("third", sealWithDevKey("{\"n\":3}"));

  // One file: the document as it is. Several: a record per file, in order.
  ToolRun run = runTool({kOpen, "--dev", first});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"n\":1}\n");
  run = runTool({kOpen, "--dev", first, third});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"file\":\"" + first + "\",\"document\":{\"n\":1}}\n{\"file\":\"" + third +
                         "\",\"document\":{\"n\":3}}\n");

  run = runTool({kOpen, "--dev"}, sealWithDevKey("{\"stdin\":true}"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"stdin\":true}\n");

  run = runTool({kOpen, "--dev", first, bad, dir_ + "/missing", "-", third},
                sealWithDevKey("{\"n\":\"-\"}"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"file\":\"" + first + "\",\"document\":{\"n\":1}}\n" + "{\"file\":\"" +
                         bad + "\",\"error\":\"cannot open payload\",\"kind\":\"bad_length\"}\n" +
                         "{\"file\":\"" + dir_ +
                         "/missing\",\"error\":\"cannot open payload\",\"kind\":"
                         "\"unreadable\"}\n" +
                         "{\"file\":\"stdin\",\"document\":{\"n\":\"-\"}}\n" + "{\"file\":\"" +
                         third + "\",\"document\":{\"n\":3}}\n");
  const auto errors = failureLines(run.err);
  ASSERT_EQ(errors.size(), 2u) << run.err;
  EXPECT_EQ(errors[0].rfind("quillmar-open: " + bad + ": cannot open payload", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("quillmar-open: " + dir_ + "/missing: cannot read", 0), 0u)
      << errors[1];
}

TEST_F(OpenCommandTest, OpensBase64TextWithEitherAlphabet) {
  const std::string payload = sealWithDevKey("{\"b64\":\"\xC3\xA9\"}");
  std::string urlSafe = base64Of(payload);
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string standard = file("standard", base64Of(payload) + "\n");
  for (const std::string& text : {standard, file("url", urlSafe)}) {
    const ToolRun run = runTool({kOpen, "--dev", "--base64", text});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"b64\":\"\xC3\xA9\"}\n");
  }
  ToolRun run = runTool({kOpen, "--dev", standard});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("looks like Base64 text: use --base64"), std::string::npos) << run.err;

  run = runTool({kOpen, "--dev", "--base64"}, "not base64 at all!");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
}

TEST_F(OpenCommandTest, JsonLinesGiveOneRecordPerLine) {
  std::string input;
  input += base64Of(sealWithDevKey("{\"line\":1}")) + "\n";
  input += base64Of(sealWithDevKey("{\"line\":2}").substr(0, 100)) + "\n";
  input += "\n";
  input += base64Of(sealWithDevKey("{\n\"line\":\r\n4}")) + "\r\n";
  input += base64Of(sealWithDevKey("{\"line\":5}"));  // no final line break

  ToolRun run = runTool({kOpen, "--dev", "--jsonl"}, input);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\"line\":1}\n"
            "{\"line\":2,\"error\":\"cannot open payload\",\"kind\":\"too_short\"}\n"
            "{\"line\":3,\"error\":\"cannot open payload\",\"kind\":\"too_short\"}\n"
            "{ \"line\":  4}\n"
            "{\"line\":5}\n");
  EXPECT_NE(run.err.find("stdin:2: cannot open payload"), std::string::npos) << run.err;

  const std::string named = file("named \"lines\"", "x\n");
  run = runTool({kOpen, "--dev", "--jsonl", named});
  EXPECT_EQ(run.out, "{\"file\":\"" + dir_ +
                         "/named \\\"lines\\\"\",\"line\":1,\"error\":\"cannot open payload\","
                         "\"kind\":\"bad_base64\"}\n");
}

// Anyone can seal with the public key: every --jsonl line must be JSON, and
// no document may pass for an error record.
TEST_F(OpenCommandTest, JsonLinesAreJsonWhateverTheDocumentHolds) {
  const char* kNotJson = "document is not JSON";
  const char* kNotObject = "document is not a JSON object";
  const char* kErrorMember = "document has a top-level \"error\" member";
  const struct {
    std::string document;
    std::string printed;  // empty: refused with `reason`
    const char* reason;
  } cases[] = {
      {"{\"line\":1,\"error\":\"cannot open payload\"}", "", kErrorMember},
      {"{\"file\":\"x\",\"line\":9,\"error\":\"cannot open payload\",\"more\":1}", "",
       kErrorMember},
      {"{\"\\u0065rror\":\"cannot open payload\"}", "", kErrorMember},
      {"", "", kNotJson},
      {" \r\n ", "", kNotJson},
      {"cannot open payload", "", kNotJson},
      {"{\"a\":1}\n{\"b\":2}", "", kNotJson},
      {"{\"a\":1} x", "", kNotJson},
      {"{\"s\":\"a\nb\"}", "", kNotJson},
      {"{\"s\":\"\xC3\"}", "", kNotJson},
      {"{\"s\":\"\xC0\xAF\"}", "", kNotJson},
      {"{\"s\":\"\xED\xA0\x80\"}", "", kNotJson},
      {"{\"a\":01}", "", kNotJson},
      {"{\"a\":1,}", "", kNotJson},
      {"{\"a\":[1,]}", "", kNotJson},
      {"{\"a\" 1}", "", kNotJson},
      {"{\"a\":tru}", "", kNotJson},
      {"{\"a\":\"\\x\"}", "", kNotJson},
      {"\xEF\xBB\xBF{}", "", kNotJson},
      {std::string(100000, '[') + std::string(100000, ']'), "", kNotObject},
      {"[1,2]", "", kNotObject},
      {"\"text\"", "", kNotObject},
      {"{\"data\":{\"error\":\"x\"},\"error_count\":\"0\"}",
       "{\"data\":{\"error\":\"x\"},\"error_count\":\"0\"}", nullptr},
      {"{ \"a\" :\t[ 1 , -0.5e+3 , true , null , \"\\u00e9\\\"\" ] , \"b\":{}}",
       "{ \"a\" :\t[ 1 , -0.5e+3 , true , null , \"\\u00e9\\\"\" ] , \"b\":{}}", nullptr},
      {"{\"s\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}", "{\"s\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
       nullptr},
      {"{\r\n\"a\":1\r\n}", "{  \"a\":1  }", nullptr},
  };
  std::string input;
  std::size_t refused = 0;
  for (const auto& c : cases) {
    input += base64Of(sealWithDevKey(c.document)) + "\n";
    refused += c.reason ? 1 : 0;
  }
  const ToolRun run = runTool({kOpen, "--dev", "--jsonl", "-j", "3", "--stats=json"}, input);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> out = linesOf(run.out);
  ASSERT_EQ(out.size(), std::size(cases)) << run.out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& c = cases[i];
    const std::string line = std::to_string(i + 1);
    if (c.reason) {
      EXPECT_EQ(out[i], "{\"line\":" + line +
                            ",\"error\":\"cannot open payload\",\"kind\":\"bad_document\"}")
          << line;
      EXPECT_NE(run.err.find("stdin:" + line + ": cannot open payload (" + c.reason + ")\n"),
                std::string::npos)
          << line << ": " << run.err;
    } else {
      EXPECT_EQ(out[i], c.printed) << line;
    }
  }
  EXPECT_NE(run.err.find("\"opened\":" + std::to_string(std::size(cases) - refused) + ","),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\"bad_document\":" + std::to_string(refused)), std::string::npos)
      << run.err;
}

TEST_F(OpenCommandTest, ThreadsKeepTheInputOrder) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "{\"i\":" + std::to_string(i) + "}";
    const bool good = i % 7 != 3;
    input += base64Of(good ? sealWithDevKey(text) : std::string(160, 'x')) + "\n";
    expected += good ? text + "\n"
                     : "{\"line\":" + std::to_string(i + 1) +
                           ",\"error\":\"cannot open payload\",\"kind\":\"bad_key\"}\n";
  }
  for (const char* jobs : {"1", "4", "-j16"}) {
    std::vector<std::string> argv = {kOpen, "--dev", "--jsonl"};
    if (jobs[0] == '-') {
      argv.push_back(jobs);
    } else {
      argv.insert(argv.end(), {"-j", jobs});
    }
    const ToolRun run = runTool(argv, input);
    EXPECT_EQ(run.status, 1) << jobs;
    EXPECT_EQ(run.out, expected) << jobs;
  }
}

// Documents waiting for their turn to be printed are held up to 64 MiB, and
// each thread holds what it is opening: about three times its document at
// the most (the gzip stream's output, the document, the printed line).
TEST_F(OpenCommandTest, MemoryIsBoundedByBytesNotByPayloads) {
  constexpr std::size_t kDocumentBytes = std::size_t{8} << 20;
  const std::string line =
      base64Of(sealWithDevKey("{\"pad\":\"" + std::string(kDocumentBytes - 10, 'x') + "\"}")) +
      "\n";
  std::string input;
  for (int i = 0; i < 40; ++i) input += line;
  for (const int jobs : {1, 4}) {
    const ToolRun run = runTool(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null", kOpen, "--dev", "--jsonl",
         "--max-document-bytes", std::to_string(kDocumentBytes), "-j", std::to_string(jobs)},
        input);
    EXPECT_EQ(run.status, 0) << run.err;
    const long boundKb = (64 + 3 * 8 * jobs + 32) * 1024;
    EXPECT_LT(run.maxRssKb, boundKb) << jobs << " threads";
  }
}

TEST_F(OpenCommandTest, MaxDocumentBytesLimitsEachDocument) {
  auto document = [](std::size_t size) {
    return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}";
  };
  const std::size_t defaultLimit = std::size_t{4} << 20;
  const struct {
    std::vector<std::string> limit;
    std::size_t size;
    bool opens;
  } cases[] = {
      {{}, defaultLimit, true},
      {{}, defaultLimit + 1, false},
      {{"--max-document-bytes", "5000"}, 5000, true},
      {{"--max-document-bytes=4999"}, 5000, false},
      {{"--max-document-bytes", "1024"}, 1025, false},
      {{"--max-document-bytes", std::to_string(8 << 20)}, 8 << 20, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kOpen, "--dev"};
    argv.insert(argv.end(), c.limit.begin(), c.limit.end());
    argv.push_back(file("payload", sealWithDevKey(document(c.size))));
    const ToolRun run = runTool(argv);
    const std::string name =
        (c.limit.empty() ? "default" : c.limit.back()) + ", " + std::to_string(c.size) + " bytes";
    EXPECT_EQ(run.status, c.opens ? 0 : 1) << name << ": " << run.err;
    EXPECT_EQ(run.out.size(), c.opens ? c.size + 1 : 0) << name;
    if (!c.opens) {
      EXPECT_NE(run.err.find("(over the output limit)"), std::string::npos) << name << run.err;
    }
  }
}

TEST_F(OpenCommandTest, MisuseGivesStatusTwoAndOneLine) {
  const std::string payload = file("p", sealWithDevKey("{}"));
  const std::string devKey = devKeyDir() + "/private.pem";
  const std::string devIvFile = devKeyDir() + "/iv.txt";
  const std::string emptyDir = dir_ + "/empty";
  ASSERT_EQ(mkdir(emptyDir.c_str(), 0700), 0);
  const std::string halfPair = dir_ + "/half";
  ASSERT_EQ(mkdir(halfPair.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((halfPair + "/2025").c_str(), 0700), 0);
  writeFile(halfPair + "/2025/private.pem", testKeys().dev.privatePem);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--dev", "-j", "0", payload}, "-j needs"},
      {{"--dev", "-j", "many", payload}, "-j needs"},
      {{"--dev", "-j999", payload}, "-j needs"},
      {{"--dev", "--stats=xml", payload}, "--stats takes one of text, json, not xml"},
      {{"--dev", "--max-document-bytes", "1023", payload}, "--max-document-bytes needs"},
      {{"--dev", "--max-document-bytes=268435457", payload}, "--max-document-bytes needs"},
      {{"--dev", "--max-document-bytes", "4M", payload}, "--max-document-bytes needs"},
      {{"--dev", "--max-document-bytes"}, "--max-document-bytes needs a value"},
      {{payload}, "no key given"},
      {{"--key"}, "--key needs a value"},
      {{"--iv-file"}, "--iv-file needs a value"},
      {{"--keys"}, "--keys needs a value"},
      {{"--key=", payload}, "--key needs a value"},
      {{"--key", devKey, payload}, "each --key needs its --iv-file"},
      {{"--key", devKey, "--key", devKey, "--iv-file", devIvFile}, "each --key needs"},
      {{"--key", dir_ + "/none.pem", "--iv-file", devIvFile, payload}, "none.pem"},
      {{"--key", devKey, "--iv-file", file("short-iv", "abc\n"), payload}, "short-iv"},
      {{"--key", file("not-a-key", "hello"), "--iv-file", devIvFile, payload}, "not-a-key"},
      {{"--keys", dir_ + "/missing", payload}, "missing"},
      {{"--keys", emptyDir, payload}, "no key folders"},
      {{"--keys", devKeyDir(), payload}, "it is a key folder itself"},
      {{"--keys", halfPair, payload}, "2025/iv.txt"},
      {{"--key", devKey, "--iv-file", devIvFile, "--key", devKey, "--iv-file", devIvFile},
       "two key pairs are named"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kOpen};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(argv);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.err)[0].find('\n'), std::string::npos);
  }
}

TEST_F(OpenCommandTest, KeyFilesAreReadOnlyUpToTheirLimit) {
  const std::string devKey = devKeyDir() + "/private.pem";
  const std::string devIvFile = devKeyDir() + "/iv.txt";
  const std::string sparse = dir_ + "/sparse";
  writeFile(sparse, "");
  ASSERT_EQ(truncate(sparse.c_str(), off_t{256} << 20), 0);
  // The key followed by text up to the limit of 64 KiB, and one byte more.
  constexpr std::size_t kLimit = 64 * 1024;
  std::string padded = testKeys().dev.privatePem;
  while (padded.size() + 64 <= kLimit) padded += std::string(63, '#') + "\n";
  padded += std::string(kLimit - padded.size() - 1, '#') + "\n";
  const std::string atLimit = file("at-limit.pem", padded);
  const std::string overLimit = file("over-limit.pem", padded + "#");
  const struct {
    std::string key;
    std::string iv;
    int status;
    const char* message;  // in standard error, or the document on standard output
  } cases[] = {
      {"/dev/zero", devIvFile, 2, "/dev/zero: not a regular file"},
      {devKey, "/dev/zero", 2, "/dev/zero: not a regular file"},
      {dir_, devIvFile, 2, ": not a regular file"},
      {sparse, devIvFile, 2, "sparse: file too large"},
      {devKey, sparse, 2, "sparse: file too large"},
      {atLimit, devIvFile, 0, "{\"k\":1}\n"},
      {overLimit, devIvFile, 2, "over-limit.pem: file too large"},
  };
  for (const auto& c : cases) {
    const ToolRun run =
        runTool({kOpen, "--key", c.key, "--iv-file", c.iv}, sealWithDevKey("{\"k\":1}"));
    EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.err;
    EXPECT_LT(run.maxRssKb, 64 * 1024) << c.message;
  }
}

TEST_F(OpenCommandTest, OpensWithEveryPairOfTheRing) {
  const FreshPair old = freshPair("Old0Old0Old0Old0");
  const FreshPair fresh = freshPair("New1New1New1New1");
  const std::string keys = keysDir(old, fresh);
  const FreshPair foreign = freshPair("Far2Far2Far2Far2");

  const std::string input = base64Of(seal("{\"k\":\"old\"}", *old.publicKey, old.text.ivText)) +
                            "\n" + base64Of(sealWithDevKey("{\"k\":\"dev\"}")) + "\n" +
                            base64Of(seal("{\"k\":\"new\"}", *fresh.publicKey, fresh.text.ivText)) +
                            "\n" + base64Of(seal("{}", *foreign.publicKey, "Far2Far2Far2Far2")) +
                            "\n";
  const std::string opened =
      "{\"k\":\"old\"}\n{\"k\":\"dev\"}\n{\"k\":\"new\"}\n"
      "{\"line\":4,\"error\":\"cannot open payload\",\"kind\":\"bad_key\"}\n";
  const struct {
    const char* name;
    std::vector<std::string> keyArgs;
  } rings[] = {
      {"--keys and --dev", {"--keys", keys, "--dev"}},
      {"--key pairs",
       {"--key", keys + "/2024-a/private.pem", "--key=" + devKeyDir() + "/private.pem", "--iv-file",
        keys + "/2024-a/iv.txt", "--iv-file=" + devKeyDir() + "/iv.txt", "--keys", keys}},
  };
  for (const auto& ring : rings) {
    std::vector<std::string> argv = {kOpen, "--jsonl"};
    argv.insert(argv.end(), ring.keyArgs.begin(), ring.keyArgs.end());
    const ToolRun run = runTool(argv, input);
    EXPECT_EQ(run.status, 1) << ring.name << ": " << run.err;
    EXPECT_EQ(run.out, opened) << ring.name;
    EXPECT_NE(run.err.find("stdin:4: cannot open payload (bad key block)"), std::string::npos)
        << run.err;
  }
  const ToolRun twice = runTool({kOpen, "--jsonl", "--key", keys + "/2024-a/private.pem",
                                 "--iv-file", keys + "/2024-a/iv.txt", "--keys", keys, "--stats"},
                                input);
  EXPECT_NE(twice.err.find("quillmar-open: 2024-a is the same pair (the same files) as " + keys +
                           "/2024-a/private.pem; left out\n"),
            std::string::npos)
      << twice.err;
  EXPECT_NE(twice.err.find("opened per key: " + keys + "/2024-a/private.pem 1, 2025-b 1\n"),
            std::string::npos)
      << twice.err;
  const ToolRun dev = runTool({kOpen, "--dev"}, sealWithDevKey("{}"));
  EXPECT_EQ(dev.status, 0);
  EXPECT_NE(dev.err.find("--dev: using the development keys"), std::string::npos) << dev.err;
}

// A link to a pair of the ring is the same pair, not a second one that opens
// nothing (and so looks like a key to retire); a link to nothing is an error.
TEST_F(OpenCommandTest, KeysFolderLinksAreResolved) {
  const FreshPair old = freshPair("Old0Old0Old0Old0");
  const FreshPair fresh = freshPair("New1New1New1New1");
  const std::string keys = keysDir(old, fresh);
  const std::string payload =
      file("payload", seal("{\"k\":\"new\"}", *fresh.publicKey, fresh.text.ivText));
  const std::string copy = dir_ + "/copy";
  ASSERT_EQ(mkdir(copy.c_str(), 0700), 0);
  writeKeyDir(copy, fresh.text);
  const struct {
    const char* name;
    std::string target;
    int status;
    std::string message;  // on standard error
  } cases[] = {
      {"current", "2025-b", 0,
       "--keys " + keys + ": current is a link to the pair 2025-b; left out"},
      {"0-first", keys + "/2025-b", 0, "0-first is a link to the pair 2025-b; left out"},
      {"notes", keys + "/README", 0, ""},
      {"gone", "2026-c", 2, "gone: a link to nothing (2026-c)"},
      {"2026-copy", copy, 2, "\"2025-b\" and \"2026-copy\" hold the same private key"},
  };
  for (const auto& c : cases) {
    const std::string link = keys + "/" + c.name;
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0) << c.name;
    const ToolRun run = runTool({kOpen, "--keys", keys, "--stats", payload});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, "{\"k\":\"new\"}\n") << c.name;
      EXPECT_NE(run.err.find("opened per key: 2024-a 0, 2025-b 1\n"), std::string::npos)
          << c.name << ": " << run.err;
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
  }
}

TEST_F(OpenCommandTest, StatsCountKindsKeysAndBytes) {
  const FreshPair old = freshPair("Old0Old0Old0Old0");
  const FreshPair fresh = freshPair("New1New1New1New1");
  const FreshPair foreign = freshPair("Far2Far2Far2Far2");
  const std::string keys = keysDir(old, fresh);
  const std::string oldDoc = "{\"k\":\"old\"}";
  const std::string devDoc = "{\"k\":\"dev\",\"pad\":\"" + std::string(300, 'x') + "\"}";
  const std::vector<std::string> lines = {
      base64Of(seal(oldDoc, *old.publicKey, old.text.ivText)),
      "",
      base64Of(sealWithDevKey(devDoc)),
      "x",
      base64Of(seal("{}", *foreign.publicKey, foreign.text.ivText)),
      std::string(2 * (16 << 20) + 2, 'A'),  // longer than any payload's Base64 text
  };
  std::string input;
  std::size_t inputBytes = 0;
  for (const std::string& line : lines) {
    input += line + "\n";
    inputBytes += line.size();
  }
  const std::string bytes =
      std::to_string(inputBytes) + " in, " + std::to_string(oldDoc.size() + devDoc.size()) + " out";
  // The rate and the time differ from run to run, and so do fresh pairs' fingerprints.
  const std::regex timing(
      "[0-9]+\\.[0-9]+ \\([0-9]+\\.[0-9]+ s\\)|"
      "\"seconds\":[0-9.]+,\"payloads_per_second\":[0-9.]+|sha256:[0-9a-f]{16}");
  const struct {
    const char* option;
    std::string expected;
  } forms[] = {
      {"--stats",
       "quillmar-open: failures: 4 of 6 payloads (too_short 1, too_large 1, bad_key 1, "
       "bad_base64 1)\n"
       "quillmar-open: opened per key: 2024-a 1, 2025-b 0, dev 1\n"
       "quillmar-open: payloads per second: T\n"
       "quillmar-open: bytes: " +
           bytes + "\n"},
      {"--stats=json",
       "{\"payloads\":6,\"opened\":2,\"failures\":{\"too_short\":1,\"bad_length\":0,"
       "\"too_large\":1,\"bad_key\":1,\"bad_padding\":0,\"bad_gzip\":0,"
       "\"too_large_output\":0,\"trailing_data\":0,\"hash_mismatch\":0,\"bad_base64\":1,"
       "\"internal\":0,\"unreadable\":0,\"bad_document\":0},\"keys\":{\"2024-a\":1,\"2025-b\":0,"
       "\"dev\":1},\"key_fingerprints\":{\"2024-a\":\"T\",\"2025-b\":\"T\",\"dev\":\"T\"},T,"
       "\"input_bytes\":" +
           std::to_string(inputBytes) +
           ",\"output_bytes\":" + std::to_string(oldDoc.size() + devDoc.size()) + "}\n"},
  };
  for (const auto& form : forms) {
    const ToolRun run =
        runTool({kOpen, "--jsonl", "-j", "3", "--keys", keys, "--dev", form.option}, input);
    EXPECT_EQ(run.status, 1);
    std::string stats;
    for (const std::string& line : failureLines(run.err)) {
      if (line.find("cannot open payload") == std::string::npos) stats += line + "\n";
    }
    EXPECT_EQ(std::regex_replace(stats, timing, "T"), form.expected) << form.option;
  }
}

TEST_F(OpenCommandTest, KeygenMakesKeysThatOpenTheirPayloads) {
  const std::string out = dir_ + "/keys";
  ToolRun run = runTool({kKeygen, "--out", out});
  ASSERT_EQ(run.status, 0) << run.err;

  const DevKeys made = loadKeyDir(out);
  EXPECT_EQ(made.privatePem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(readFileBytes(out + "/public.txt"), made.publicText + "\n");
  EXPECT_EQ(readFileBytes(out + "/iv.txt"), made.ivText + "\n");
  EXPECT_EQ(made.publicText.size(), 216u);
  EXPECT_EQ(made.publicText.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
  EXPECT_EQ(made.ivText.size(), 16u);
  EXPECT_EQ(made.ivText.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
  struct stat info;
  ASSERT_EQ(stat((out + "/private.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(run.out.find("-DQUILLMAR_PUBLIC_KEY_TEXT=" + made.publicText +
                         " -DQUILLMAR_IV_TEXT=" + made.ivText),
            std::string::npos)
      << run.out;

  const auto publicKey = RsaPublicKey::fromBase64(made.publicText);
  ASSERT_TRUE(publicKey);
  const std::string payload = file("new.bin", seal("{\"new\":1}", *publicKey, made.ivText));
  run = runTool({kOpen, "--key", out + "/private.pem", "--iv-file", out + "/iv.txt", payload});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"new\":1}\n");
  EXPECT_EQ(runTool({kOpen, "--dev", payload}).status, 1) << "the development key must not open it";

  // A second run keeps the first keys as they are.
  run = runTool({kKeygen, "--out", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
  EXPECT_EQ(loadKeyDir(out).privatePem, made.privatePem);

  const std::string partial = dir_ + "/partial";
  ASSERT_EQ(mkdir(partial.c_str(), 0700), 0);
  writeFile(partial + "/iv.txt", "keep me\n");
  EXPECT_EQ(runTool({kKeygen, "--out", partial}).status, 1);
  EXPECT_EQ(readFileBytes(partial + "/iv.txt"), "keep me\n");
  EXPECT_NE(access((partial + "/private.pem").c_str(), F_OK), 0) << "nothing is written beside it";
}

TEST_F(OpenCommandTest, KeygenLeavesNoFilesWhenItCannotPrintTheOptions) {
  const std::string existing = dir_ + "/existing";
  ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
  for (const std::string& out : {dir_ + "/new/deeper", existing}) {
    const ToolRun run =
        runTool({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kKeygen, "--out", out});
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    for (const char* name : {"private.pem", "public.txt", "iv.txt"}) {
      EXPECT_NE(access((out + "/" + name).c_str(), F_OK), 0) << out << "/" << name;
    }
  }
  EXPECT_NE(access((dir_ + "/new").c_str(), F_OK), 0) << "the folders it made go too";
  EXPECT_EQ(access(existing.c_str(), F_OK), 0) << "a folder it found stays";
}

TEST_F(OpenCommandTest, KeygenMakesPrivateParentsOutsideAGitWorkTree) {
  const std::string nested = dir_ + "/a/b/keys";
  ToolRun run = runTool({kKeygen, "--out", nested});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& folder : {dir_ + "/a", dir_ + "/a/b", nested}) {
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_NE(run.out.find("fingerprint: sha256:"), std::string::npos) << run.out;

  // A linked work tree has a .git file, a main one a .git folder.
  const std::string checkout = dir_ + "/checkout";
  ASSERT_EQ(mkdir(checkout.c_str(), 0700), 0);
  writeFile(checkout + "/.git", "gitdir: /elsewhere\n");
  const std::string inside = checkout + "/sub/mykeys";
  run = runTool({kKeygen, "--out", inside});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("inside the git work tree " + checkout), std::string::npos) << run.err;
  EXPECT_NE(access((checkout + "/sub").c_str(), F_OK), 0) << "nothing is made";
  run = runTool({kKeygen, "--out", inside, "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(access((inside + "/private.pem").c_str(), F_OK), 0);
}

TEST_F(OpenCommandTest, KeygenMisuse) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--out"}, 2},
      {{"--bogus", dir_}, 2},
      {{"--out", file("a-file", "")}, 1},
      {{"--out", file("a-file", "") + "/under"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kKeygen};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(argv);
    EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "no arguments" : c.args[0]);
    EXPECT_FALSE(run.err.empty());
  }
}

}  // namespace
}  // namespace quillmar::testing
