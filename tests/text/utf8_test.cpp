#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

TEST(DecodeUtf8, GivesJavaText) {
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc"},
      {"empty", "", u""},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence is one replacement", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at the end", "ok\xF0\x9F\x98", u"ok\uFFFD"},
      {"modified UTF-8 nul is not standard", "\xC0\x80", u"\uFFFD\uFFFD"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decodeUtf8(c.bytes.data(), c.bytes.size()), c.text) << c.name;
  }
}

TEST(IsPlainAscii, RejectsNulAndHighBytes) {
  EXPECT_TRUE(isPlainAscii("plain text 123", 14));
  EXPECT_FALSE(isPlainAscii("a\0b", 3));
  EXPECT_FALSE(isPlainAscii("caf\xC3\xA9", 5));
}

}  // namespace
}  // namespace quillmar
