// String utilities of the host, and the one conversion between wide text and UTF-8.
#include "kora/StringUtils.h"

#include <cstdint>
#include <cstring>

#include "text/Utf8.h"

namespace kora {
namespace utils {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

inline bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Bytes of the UTF-8 form of one wide code unit taken as a scalar value; anything that is
// not a scalar value is written as U+FFFD (three bytes).
inline size_t utf8Length(uint32_t c) {
  return 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000 && c <= 0x10FFFF);
}

inline char* putUtf8(uint32_t c, char* p) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000 || c > 0x10FFFF) {
    if (c > 0xFFFF || isSurrogate(c)) c = kReplacement;
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

#if WCHAR_MAX > 0xFFFF
// Code units looked at together when testing for a run of ASCII.
constexpr size_t kBlock = 16;

// Whether the kBlock code units at `s` are all ASCII. A fixed-length loop without early
// exit, which the compiler turns into a few vector instructions.
inline bool isAsciiBlock(const wchar_t* s) {
  uint32_t any = 0;
  for (size_t k = 0; k < kBlock; ++k) any |= static_cast<uint32_t>(s[k]);
  return any < 0x80;
}

// UTF-32 wide text: one code unit is one scalar value (or an invalid one).
void appendUtf8Wide(std::wstring_view text, std::string& out) {
  const wchar_t* s = text.data();
  const size_t n = text.size();
  // First the exact length, so that the text is written in place with one allocation.
  size_t length = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    if (isAsciiBlock(s + i)) {
      length += kBlock;
    } else {
      for (size_t k = 0; k < kBlock; ++k) length += utf8Length(static_cast<uint32_t>(s[i + k]));
    }
  }
  for (; i < n; ++i) length += utf8Length(static_cast<uint32_t>(s[i]));

  const size_t start = out.size();
  out.resize(start + length);
  char* p = &out[start];
  // Runs of ASCII are by far the most common text: narrow them a block at a time.
  for (i = 0; i + kBlock <= n; i += kBlock) {
    if (isAsciiBlock(s + i)) {
      // Narrowed into a local block first: the output may alias anything, the
      // block nothing, so the narrowing becomes vector instructions too.
      char block[kBlock];
      for (size_t k = 0; k < kBlock; ++k) block[k] = static_cast<char>(s[i + k]);
      std::memcpy(p, block, kBlock);
      p += kBlock;
    } else {
      for (size_t k = 0; k < kBlock; ++k) p = putUtf8(static_cast<uint32_t>(s[i + k]), p);
    }
  }
  for (; i < n; ++i) p = putUtf8(static_cast<uint32_t>(s[i]), p);
}
#else
// UTF-16 wide text: surrogate pairs form one scalar value; a lone surrogate is invalid.
void appendUtf8Wide(std::wstring_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  char buffer[4];
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    char* end = putUtf8(c, buffer);
    out.append(buffer, end);
  }
}
#endif

inline void putWide(uint32_t c, std::wstring& out, size_t& at) {
#if WCHAR_MAX > 0xFFFF
  out[at++] = static_cast<wchar_t>(c);
#else
  if (c >= 0x10000) {
    c -= 0x10000;
    out[at++] = static_cast<wchar_t>(0xD800 + (c >> 10));
    out[at++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    out[at++] = static_cast<wchar_t>(c);
  }
#endif
}

}  // namespace

bool strReplace(std::wstring& text, const std::wstring& placeholder, const std::wstring& value) {
  if (placeholder.empty()) return false;
  const size_t at = text.find(placeholder);
  if (at == std::wstring::npos) return false;
  text.replace(at, placeholder.size(), value);
  return true;
}

std::wstring toWstring(int value) { return std::to_wstring(value); }

std::wstring toWstringTrimTrailingCarriageReturn(const std::string& text) {
  std::string_view view(text);
  if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
  return fromUtf8(view);
}

void appendUtf8(std::wstring_view text, std::string& out) { appendUtf8Wide(text, out); }

std::string toUtf8(std::wstring_view text) {
  std::string out;
  appendUtf8Wide(text, out);
  return out;
}

namespace {

// Writes the wide form of `text` into `out` from index `at`, where `out` has room for one
// code unit per byte of `text` (a four-byte form gives two in UTF-16, never more); returns
// the index after the last code unit written.
size_t putWideText(std::string_view text, std::wstring& out, size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII fast path: eight bytes at a time.
    while (i + 8 <= n && text::isAsciiWord(s + i)) {
      for (int k = 0; k < 8; ++k) out[at++] = static_cast<wchar_t>(s[i + k]);
      i += 8;
    }
    if (i == n) break;
    if (s[i] < 0x80) {
      out[at++] = static_cast<wchar_t>(s[i]);
      ++i;
      continue;
    }
    // A broken sequence becomes one U+FFFD for its valid prefix; decoding goes on at the
    // byte that broke it.
    const text::Utf8Sequence sequence = text::decodeUtf8(s, n, i);
    putWide(sequence.valid ? sequence.code : kReplacement, out, at);
    i = sequence.next;
  }
  return at;
}

}  // namespace

std::wstring fromUtf8(std::string_view text) {
  std::wstring out(text.size(), L'\0');
  out.resize(putWideText(text, out, 0));
  return out;
}

void appendWide(std::string_view text, std::wstring& out) {
  const size_t start = out.size();
  out.resize(start + text.size());
  out.resize(putWideText(text, out, start));
}

}  // namespace utils
}  // namespace kora
