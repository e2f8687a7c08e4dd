#include "console/codepage.hpp"

#include <stdexcept>

namespace genet {
namespace {

// Byte of one code point in the code page, or -1 when it has none.
int byte_of(char32_t c, CodePage page) {
  if (c < 0x80) return static_cast<int>(c);
  const bool win = page == CodePage::CP1251;
  if (c >= U'А' && c <= U'Я') return (win ? 0xC0 : 0x80) + static_cast<int>(c - U'А');
  if (c >= U'а' && c <= U'п') return (win ? 0xE0 : 0xA0) + static_cast<int>(c - U'а');
  if (c >= U'р' && c <= U'я') return (win ? 0xF0 : 0xE0) + static_cast<int>(c - U'р');
  switch (c) {
    case U'Ё': return win ? 0xA8 : 0xF0;
    case U'ё': return win ? 0xB8 : 0xF1;
    case U'\u00A0': return win ? 0xA0 : 0xFF;  // no-break space
    case U'№': return win ? 0xB9 : 0xFC;
    default: return -1;
  }
}

// Whether `count` continuation bytes (10xxxxxx) follow at `at`.
bool continuation(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t k = 0; k < count; ++k)
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

std::string encode(std::string_view utf8, CodePage page) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    char32_t c;
    std::size_t len;
    if (b0 < 0x80) {
      c = b0, len = 1;
    } else if ((b0 & 0xE0) == 0xC0 && continuation(utf8, i + 1, 1)) {
      c = (char32_t(b0 & 0x1F) << 6) | (utf8[i + 1] & 0x3F), len = 2;
    } else if ((b0 & 0xF0) == 0xE0 && continuation(utf8, i + 1, 2)) {
      c = (char32_t(b0 & 0x0F) << 12) | (char32_t(utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      len = 3;
    } else {
      throw std::invalid_argument("text is not UTF-8 of the supported alphabet");
    }
    // An overlong form is not UTF-8 either.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800))
      throw std::invalid_argument("text is not UTF-8 of the supported alphabet");
    if (page == CodePage::UTF8) {
      if (byte_of(c, CodePage::CP1251) < 0)
        throw std::invalid_argument("character without a byte in the code page");
      out.append(utf8.substr(i, len));
      i += len;
      continue;
    }
    const int b = byte_of(c, page);
    if (b < 0) throw std::invalid_argument("character without a byte in the code page");
    out.push_back(static_cast<char>(b));
    i += len;
  }
  return out;
}

}  // namespace genet
