// The encodings of the system's texts: report files hold code page 1251
// bytes; the console code page 866 bytes when it is recorded (a file or a
// pipe) and UTF-8 when it is a terminal. Texts are kept in the sources as
// UTF-8 and converted once, before a search starts.
#pragma once

#include <string>
#include <string_view>

namespace genet {

enum class CodePage { CP1251, CP866, UTF8 };

// Converts UTF-8 text made of ASCII, the Russian alphabet, the no-break space
// and the numero sign into the code page (UTF8: the same text, checked).
// Throws std::invalid_argument for any other character (a fault in the
// program's own texts).
std::string encode(std::string_view utf8, CodePage page);

}  // namespace genet
