// Report files must hold code page 1251 bytes and a recorded console code
// page 866 bytes (a terminal UTF-8); a wrong byte shows up as a wrong letter
// for every user.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "console/codepage.hpp"

namespace {

using genet::CodePage;
using genet::encode;

TEST(CodepageTest, SingleCharacters) {
  struct Case {
    const char* utf8;
    unsigned char cp1251, cp866;
  };
  const Case cases[] = {
      {"А", 0xC0, 0x80}, {"я", 0xFF, 0xEF}, {"р", 0xF0, 0xE0}, {"п", 0xEF, 0xAF},
      {"Ё", 0xA8, 0xF0}, {"ё", 0xB8, 0xF1}, {"№", 0xB9, 0xFC},
      {"\u00A0", 0xA0, 0xFF},  // no-break space
      {" ", 0x20, 0x20},       {"~", 0x7E, 0x7E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(encode(c.utf8, CodePage::CP1251), std::string(1, static_cast<char>(c.cp1251)));
    EXPECT_EQ(encode(c.utf8, CodePage::CP866), std::string(1, static_cast<char>(c.cp866)));
    EXPECT_EQ(encode(c.utf8, CodePage::UTF8), c.utf8);
  }
}

// The whole alphabet, so that Ё/ё sit outside the contiguous ranges and the
// range edges (Я/а, п/р) land where each code page puts them.
TEST(CodepageTest, WholeAlphabet) {
  const char* alphabet = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  EXPECT_EQ(encode(alphabet, CodePage::CP1251),
            "\xc0\xc1\xc2\xc3\xc4\xc5\xa8\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd0\xd1\xd2\xd3\xd4"
            "\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf\xe0\xe1\xe2\xe3\xe4\xe5\xb8\xe6\xe7\xe8\xe9"
            "\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff");
  EXPECT_EQ(encode(alphabet, CodePage::CP866),
            "\x80\x81\x82\x83\x84\x85\xf0\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93\x94"
            "\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f\xa0\xa1\xa2\xa3\xa4\xa5\xf1\xa6\xa7\xa8\xa9"
            "\xaa\xab\xac\xad\xae\xaf\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef");
}

// A message mixing ASCII, letters and the no-break space keeps its order and
// gives one byte per character.
TEST(CodepageTest, MixedText) {
  EXPECT_EQ(encode("группа\u00A0особей (12)", CodePage::CP1251),
            "\xe3\xf0\xf3\xef\xef\xe0\xa0\xee\xf1\xee\xe1\xe5\xe9 (12)");
  EXPECT_EQ(encode("итерация\u00A0", CodePage::CP866), "\xa8\xe2\xa5\xe0\xa0\xe6\xa8\xef\xff");
  EXPECT_EQ(encode("", CodePage::CP866), "");
}

TEST(CodepageTest, RejectsTextOutsideAlphabet) {
  const char* bad[] = {
      "\u00E9",        // Latin é
      "\u20AC",        // euro sign
      "\u0456",        // Ukrainian і: in code page 1251, but not in the program's alphabet
      "ok \U0001F600", // four-byte sequence
      "\xD0",          // sequence cut at the end of the text
      "\x90",          // continuation byte without a lead byte
  };
  for (const char* s : bad) {
    SCOPED_TRACE(s);
    EXPECT_THROW(encode(s, CodePage::CP1251), std::invalid_argument);
    EXPECT_THROW(encode(s, CodePage::CP866), std::invalid_argument);
    EXPECT_THROW(encode(s, CodePage::UTF8), std::invalid_argument);
  }
}

// A lead byte followed by a byte that is not a continuation byte (a Cyrillic
// letter cut in half before ASCII text) is rejected, not decoded into some
// other letter.
TEST(CodepageTest, RejectsBrokenSequence) {
  EXPECT_THROW(encode("\xD0" "A", CodePage::CP1251), std::invalid_argument);
  EXPECT_THROW(encode("\xE2\x84" "V", CodePage::CP1251), std::invalid_argument);  // would be №
}

}  // namespace
