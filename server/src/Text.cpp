// UTF-8 validation (the shared decoder's), the refusals of long names, quoting and
// percent-decoding.
#include "Text.h"

#include "text/Utf8.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// Decodes percent-encoded URL text in one pass, then accepts the result only if all of it is
// UTF-8; hexValue's -1 for a non-digit makes the decoding fail.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool hasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isValidUtf8(std::string_view text) { return text::isValidUtf8(text); }

std::string nameTooLong(std::string_view what, std::size_t maxBytes) {
  return std::string(what) + " is longer than " + std::to_string(maxBytes) +
         " bytes, the most the service takes for a name or key";
}

std::string quoted(std::string_view text) {
  // Long enough to tell keys apart by their start, short enough for any answer.
  constexpr std::size_t kQuotedBytes = 64;
  if (text.size() <= kQuotedBytes) {
    std::string whole;
    whole.reserve(text.size() + 2);
    whole.push_back('\'');
    whole.append(text);
    whole.push_back('\'');
    return whole;
  }
  std::size_t cut = kQuotedBytes;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(text.substr(0, cut)) + "...' (" + std::to_string(text.size()) +
         " bytes)";
}

bool percentDecode(std::string_view encoded, std::string* decoded) {
  decoded->clear();
  decoded->reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c != '%') {
      decoded->push_back(c);
      continue;
    }
    // "%4" at the end leaves two characters and fails; "%41" leaves three.
    if (encoded.size() - i < 3) return false;
    const int high = hexValue(encoded[i + 1]);
    const int low = hexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return false;
    decoded->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked only once complete, because one character may span several escapes, as in %C3%A9.
  return isValidUtf8(*decoded);
}

}  // namespace internal
}  // namespace local
}  // namespace kora
