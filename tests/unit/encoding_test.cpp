// Base64 (the token's stored form and the key file) and hex digits.
#include <gtest/gtest.h>

#include "base/hex.h"
#include "support/base64.h"

using namespace brisel;

TEST(Base64, KnownTextsBothWays) {
  struct {
    // Worked case for the last entry: bytes 00 FF FE split into the 6-bit values 0, 15, 63 and 62,
    // which read as "AP/+".
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  // Each case is checked in both directions, so encoding and decoding must be exact inverses.
  for (auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesAllButTheStrictForm) {
  // Rejected forms include missing or misplaced padding, data after padding, surrounding
  // whitespace and the URL-safe letters `-` and `_`.
  for (const char* text : {"Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg==Zg==", "Zm=v", " Zm9v",
                           "Zm9v\n", "Zm9-", "Zm9_"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  // The explicit length keeps the embedded NUL inside the input, and decoding must reject it.
  EXPECT_EQ(base64_decode(std::string_view("Zm\0v", 4)), std::nullopt);
}

TEST(Hex, LowerCaseTwoDigitsAByte) {
  EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hex_lower(""), "");
  std::string out;
  // Percent escapes use uppercase hex digits, unlike `hex_lower`.
  append_percent_escape(out, 0x0a);
  append_percent_escape(out, 0xc3);
  EXPECT_EQ(out, "%0A%C3");
}
