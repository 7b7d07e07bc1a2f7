#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"

namespace quillmar::testing {
namespace {

const std::string kOpen = QUILLMAR_TEST_OPEN_TOOL;
const std::string kKeygen = QUILLMAR_TEST_KEYGEN_TOOL;

std::string base64Of(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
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

  std::string dir_;
};

TEST_F(OpenCommandTest, OpensFilesAndStandardInputInOrder) {
  const std::string first = file("first", sealWithDevKey("{\"n\":1}"));
  const std::string bad = file("bad", sealWithDevKey("{\"n\":2}").substr(16));
  const std::string third = file("third", sealWithDevKey("{\"n\":3}"));

  ToolRun run = runTool({kOpen, first, third});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"n\":1}\n{\"n\":3}\n");

  run = runTool({kOpen}, sealWithDevKey("{\"stdin\":true}"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"stdin\":true}\n");

  run =
      runTool({kOpen, first, bad, dir_ + "/missing", "-", third}, sealWithDevKey("{\"n\":\"-\"}"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"n\":1}\n{\"n\":\"-\"}\n{\"n\":3}\n");
  const auto errors = linesOf(run.err);
  ASSERT_EQ(errors.size(), 2u) << run.err;
  EXPECT_EQ(errors[0].rfind("quillmar-open: " + bad + ": cannot open payload", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("quillmar-open: " + dir_ + "/missing: cannot read", 0), 0u)
      << errors[1];
}

TEST_F(OpenCommandTest, OpensBase64TextWithEitherAlphabet) {
  const std::string payload = sealWithDevKey("{\"b64\":\"\xC3\xA9\"}");
  std::string urlSafe = base64Of(payload);
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ToolRun run = runTool(
      {kOpen, "--base64", file("standard", base64Of(payload) + "\n"), file("url", urlSafe)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"b64\":\"\xC3\xA9\"}\n{\"b64\":\"\xC3\xA9\"}\n");

  run = runTool({kOpen, "--base64"}, "not base64 at all!");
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

  ToolRun run = runTool({kOpen, "--jsonl"}, input);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\"line\":1}\n"
            "{\"line\":2,\"error\":\"cannot open payload\"}\n"
            "{\"line\":3,\"error\":\"cannot open payload\"}\n"
            "{ \"line\":  4}\n"
            "{\"line\":5}\n");
  EXPECT_NE(run.err.find("stdin:2: cannot open payload"), std::string::npos) << run.err;

  const std::string named = file("named \"lines\"", "x\n");
  run = runTool({kOpen, "--jsonl", named});
  EXPECT_EQ(run.out, "{\"file\":\"" + dir_ +
                         "/named \\\"lines\\\"\",\"line\":1,\"error\":\"cannot open payload\"}\n");
}

TEST_F(OpenCommandTest, ThreadsKeepTheInputOrder) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "{\"i\":" + std::to_string(i) + "}";
    const bool good = i % 7 != 3;
    input += base64Of(good ? sealWithDevKey(text) : std::string(160, 'x')) + "\n";
    expected +=
        good ? text + "\n"
             : "{\"line\":" + std::to_string(i + 1) + ",\"error\":\"cannot open payload\"}\n";
  }
  for (const char* jobs : {"1", "4", "-j16"}) {
    std::vector<std::string> argv = {kOpen, "--jsonl"};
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

TEST_F(OpenCommandTest, MisuseGivesStatusTwoAndOneLine) {
  const std::string payload = file("p", sealWithDevKey("{}"));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-j", "0", payload}, "-j needs"},
      {{"-j", "many", payload}, "-j needs"},
      {{"-j999", payload}, "-j needs"},
      {{"--key"}, "--key needs a value"},
      {{"--iv-file"}, "--iv-file needs a value"},
      {{"--key", dir_ + "/none.pem", payload}, "none.pem"},
      {{"--iv-file", file("short-iv", "abc\n"), payload}, "short-iv"},
      {{"--key", file("not-a-key", "hello"), payload}, "not-a-key"},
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
  EXPECT_EQ(runTool({kOpen, payload}).status, 1) << "the development key must not open it";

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

TEST_F(OpenCommandTest, KeygenMisuse) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--out"}, 2},
      {{"--bogus", dir_}, 2},
      {{"--out", file("a-file", "")}, 1},
      {{"--out", dir_ + "/no/such/parent"}, 1},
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
