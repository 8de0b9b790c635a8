// Fuzz target: the one conversion between UTF-8 and wide text, both ways.
//
// UTF-8 to wide: the result holds only Unicode scalar values; well-formed input (as the C
// library's iconv judges it) converts exactly as iconv converts it, and back again to the
// same bytes; ill-formed input yields at least one U+FFFD.
// Wide to UTF-8: the input bytes taken as wide code units; the result is what iconv writes
// for the same text with every code unit that is not a scalar value replaced by U+FFFD,
// and converts back to that text.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzHost.h"
#include "kora/StringUtils.h"

namespace {

using kora::fuzz::fail;

bool isScalarValue(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The C library's converter (iconv), as the reference: an implementation written apart from
// ours that refuses every ill-formed sequence, except that it takes code points beyond
// U+10FFFF. Returns false when `from` is ill-formed.
bool convertWithIconv(iconv_t converter, const char* from, size_t fromBytes, char* to,
                      size_t& toBytes) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(from);
  char* out = to;
  size_t left = toBytes;
  const bool done = iconv(converter, &in, &fromBytes, &out, &left) != static_cast<size_t>(-1);
  toBytes -= left;
  return done;
}

bool referenceFromUtf8(const std::string& bytes, std::wstring& wide) {
  static const iconv_t converter = iconv_open("WCHAR_T", "UTF-8");
  std::wstring out(bytes.size() + 1, L'\0');
  size_t written = out.size() * sizeof(wchar_t);
  if (!convertWithIconv(converter, bytes.data(), bytes.size(), reinterpret_cast<char*>(&out[0]),
                        written)) {
    return false;
  }
  out.resize(written / sizeof(wchar_t));
  for (wchar_t c : out) {
    if (static_cast<uint32_t>(c) > 0x10FFFF) return false;
  }
  wide = out;
  return true;
}

std::string referenceToUtf8(const std::wstring& scalars) {
  static const iconv_t converter = iconv_open("UTF-8", "WCHAR_T");
  std::string out(scalars.size() * 4, '\0');
  size_t written = out.size();
  if (!convertWithIconv(converter, reinterpret_cast<const char*>(scalars.data()),
                        scalars.size() * sizeof(wchar_t), &out[0], written)) {
    fail("the reference refused scalar values");
  }
  out.resize(written);
  return out;
}

void utf8ToWide(const std::string& bytes) {
  const std::wstring wide = kora::utils::fromUtf8(bytes);
  for (wchar_t c : wide) {
    if (!isScalarValue(static_cast<uint32_t>(c)))
      fail("fromUtf8 produced a code unit that is not a scalar value");
  }
  if (kora::utils::fromUtf8(kora::utils::toUtf8(wide)) != wide)
    fail("converted text does not survive a round trip");

  std::wstring expected;
  if (referenceFromUtf8(bytes, expected)) {
    if (wide != expected) fail("fromUtf8 differs from the reference on well-formed UTF-8");
    if (kora::utils::toUtf8(wide) != bytes)
      fail("well-formed UTF-8 does not convert back to itself");
  } else if (wide.find(L'\uFFFD') == std::wstring::npos) {
    fail("ill-formed UTF-8 converted without a replacement character");
  }

  std::string trimmed = bytes;
  if (!trimmed.empty() && trimmed.back() == '\r') trimmed.pop_back();
  if (kora::utils::toWstringTrimTrailingCarriageReturn(bytes) != kora::utils::fromUtf8(trimmed)) {
    fail("toWstringTrimTrailingCarriageReturn differs from fromUtf8 of the trimmed text");
  }
}

void wideToUtf8(const uint8_t* data, size_t size) {
  std::wstring wide(size / sizeof(wchar_t), L'\0');
  std::memcpy(&wide[0], data, wide.size() * sizeof(wchar_t));
  std::wstring scalars = wide;
  for (wchar_t& c : scalars) {
    if (!isScalarValue(static_cast<uint32_t>(c))) c = L'\uFFFD';
  }
  const std::string utf8 = kora::utils::toUtf8(wide);
  if (utf8 != referenceToUtf8(scalars)) fail("toUtf8 differs from the reference");
  std::string appended = "x";
  kora::utils::appendUtf8(wide, appended);
  if (appended.compare(1, std::string::npos, utf8) != 0) fail("appendUtf8 differs from toUtf8");
  if (kora::utils::fromUtf8(utf8) != scalars) fail("toUtf8 output does not convert back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  wideToUtf8(data, size);
  return 0;
}
