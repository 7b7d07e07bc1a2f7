// The option table's parser, --help and the manual page, on a small table.
#include "tools/cli/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillmar {
namespace {

struct Options {
  bool flag = false;
  long count = 1;
  std::string name;
  std::string form = "none";
  std::vector<std::string> files;
};

const ToolInfo kTool{"quillmar-try",
                     "try the parser",
                     "[OPTION]... [FILE...]",
                     {"A tool of the test.", ".A line that starts with a dot."},
                     {{0, "good"}, {2, "misuse"}},
                     [] { return std::string("detail"); },
                     "FILE...",
                     "quillmar-open(1)"};

const std::vector<OptionRow<Options>> kRows = {
    {{"--flag", 0, OptionKind::kFlag, nullptr, 0, 0, nullptr, "a flag"},
     [](Options& o, const OptionValue&) { o.flag = true; }},
    {{"--count", 'c', OptionKind::kNumber, "N", 1, 64, "things", "how many"},
     [](Options& o, const OptionValue& v) { o.count = v.number; }},
    {{"--name", 0, OptionKind::kText, "NAME", 0, 0, nullptr, "a name with a \\ in it"},
     [](Options& o, const OptionValue& v) { o.name = v.text; }},
    {{"--form", 0, OptionKind::kChoice, "FORM", 0, 0, nullptr, "a form", "text|json", "text"},
     [](Options& o, const OptionValue& v) { o.form = v.text; }},
};

struct Parse {
  int status;
  Options options;
};

Parse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quillmar-try");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Parse result{0, {}};
  // Help and misuse print; keep the test's output clean.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  result.status =
      parseCommandLine(kTool, kRows, static_cast<int>(argv.size()), argv.data(), &result.options,
                       [](Options& o, const std::string& file) { o.files.push_back(file); })
          .value_or(-1);
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  ::close(null);
  return result;
}

TEST(CommandLineTest, ValuesAttachedOrFollowingAndOperands) {
  const Parse p = parse({"--flag", "--count=7", "--name", "x", "a", "-", "--", "--flag"});
  EXPECT_EQ(p.status, -1);
  EXPECT_TRUE(p.options.flag);
  EXPECT_EQ(p.options.count, 7);
  EXPECT_EQ(p.options.name, "x");
  EXPECT_EQ(p.options.files, (std::vector<std::string>{"a", "-", "--flag"}));
  EXPECT_EQ(parse({"-c12"}).options.count, 12);
  EXPECT_EQ(parse({"-c", "3"}).options.count, 3);
  EXPECT_EQ(parse({"--form"}).options.form, "text");
  EXPECT_EQ(parse({"--form=json"}).options.form, "json");
}

TEST(CommandLineTest, MisuseIsStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},  {"--flag=1"},   {"--count"}, {"--count", "0"}, {"--count=65"}, {"-c", "+1"},
      {"-c", " 1"}, {"--count=1x"}, {"--name="}, {"--form=xml"},   {"--help=all"}, {"-x"},
  };
  for (const auto& args : cases) EXPECT_EQ(parse(args).status, 2) << args[0];
}

TEST(CommandLineTest, HelpAndVersionStopWithZero) {
  EXPECT_EQ(parse({"--help"}).status, 0);
  EXPECT_EQ(parse({"-h"}).status, 0);
  EXPECT_EQ(parse({"--help=man"}).status, 0);
  EXPECT_EQ(parse({"--version"}).status, 0);
}

TEST(CommandLineTest, HelpHasALinePerOption) {
  std::vector<OptionSpec> specs;
  for (const auto& row : kRows) specs.push_back(row.spec);
  const std::string help = helpText(kTool, specs);
  for (const char* line : {"  --flag ", "  -c, --count N ", "(1 to 64 things)", "--form[=FORM]",
                           "(text, json)", "  -h, --help[=man] ", "  --version ", "  2  misuse"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}

// The page's text must survive roff: a leading dot would be a request, a
// backslash an escape.
TEST(CommandLineTest, ManPageEscapesRoff) {
  std::vector<OptionSpec> specs;
  for (const auto& row : kRows) specs.push_back(row.spec);
  const std::string page = manPage(kTool, specs);
  EXPECT_EQ(page.rfind(".TH QUILLMAR-TRY 1 ", 0), 0u);
  EXPECT_NE(page.find("\n\\&.A line"), std::string::npos);
  EXPECT_NE(page.find("a \\e in it"), std::string::npos);
  EXPECT_NE(page.find(".B \\-c, \\-\\-count N\n"), std::string::npos);
  EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace quillmar
