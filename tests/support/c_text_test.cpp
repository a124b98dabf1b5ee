#include "support/c_text.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- the scanner ----------------------------------------------------------------

// A float is read as strtof reads it in the "C" locale, with the same end,
// even with buffers so small that numbers run across them.
TEST(TextScanner, FloatsReadAsStrtofReadsThem) {
  std::vector<std::string> tokens = {
      "0.5", "-0", "+1.25", "1e+x", "1e", "1.e-3", ".5", "5.", "0x1.8p3", "0X.8P-2", "0x", "0x.", "0xp1", "0x1p",
      "inf", "-Infinity", "infin", "nan", "-nan", "nan()", "nan(123)", "nan(0x7f)", "nan(08)", "nan(abc", "nan(_)",
      "1e-46", "1e-45", "3.4028235e38", "3.4028236e38", "1e39", "1e999999999999999999999", "0e99999999999",
      "1.00000005960464477539062500000000000000000000000000000000000000000000000000000000000000000000001",
      "1.000000059604644775390625", "0.000000000000000000000000000000000000000000000000000000000000000001e50",
      std::string(2000, '9') + "e-2000", "0." + std::string(3000, '0') + "1e3000", "0x" + std::string(100, 'f') + "p-400",
      "1" + std::string(5000, '0') + "e-5000"};
  // and random strings of the characters numbers are made of
  std::mt19937 gen(7);
  const std::string alphabet = "0123456789.eEpPxX+-infatyINFATY()_";
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const int len = 1 + static_cast<int>(gen() % 12);
    for (int k = 0; k < len; ++k) t += alphabet[gen() % alphabet.size()];
    tokens.push_back(t);
  }
  for (const std::string& t : tokens)
    for (std::size_t buffer : {1, 2, 3, 7})
      for (const std::string& text : {t, t + "\n"}) {
        std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        ASSERT_NE(f, nullptr);
        text_scanner s(f, buffer);
        char* end = nullptr;
        const float expected = std::strtof(text.c_str(), &end);
        float got = 0.0f;
        const bool scanned = s.scan_float(&got);
        EXPECT_EQ(scanned, end != text.c_str()) << t << " buffer " << buffer;
        if (scanned) {
          EXPECT_EQ(std::memcmp(&got, &expected, 4), 0) << t << " buffer " << buffer;
          EXPECT_EQ(s.offset(), end - text.c_str()) << t << " buffer " << buffer;
        }
        EXPECT_FALSE(s.read_failed());
        std::fclose(f);
      }
}

// "%d": white space, a sign and digits; a number beyond int does not scan.
// A failed scan has taken the sign and the digits before the one that does
// not fit (a reader's count check measures up to there).
TEST(TextScanner, IntsScanAsPercentD) {
  struct Case {
    const char* text;
    bool scanned;
    int value;
    std::int64_t offset;  // after the number, or where the scan failed
  } cases[] = {
      {"42,", true, 42, 2},           {" \t\n-7 ", true, -7, 5},          {"+5x", true, 5, 2},
      {"0007", true, 7, 4},           {"2147483647", true, 2147483647, 10}, {"-2147483648", true, INT32_MIN, 11},
      {"2147483648", false, 0, 9},    {"+-1", false, 0, 1},                 {" -", false, 0, 2},
      {"", false, 0, 0},              {",1", false, 0, 0},                  {"1.5", true, 1, 1},
  };
  for (const Case& c : cases)
    for (std::size_t buffer : {1, 3, 1 << 16}) {
      SCOPED_TRACE(std::string(c.text) + " buffer " + std::to_string(buffer));
      const std::string text = c.text;
      std::FILE* f = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(const_cast<char*>(c.text), text.size(), "r");
      ASSERT_NE(f, nullptr);
      text_scanner s(f, buffer);
      int v = 0;
      EXPECT_EQ(s.scan_int(&v), c.scanned);
      if (c.scanned) {
        EXPECT_EQ(v, c.value);
      }
      EXPECT_EQ(s.offset(), c.offset);
      std::fclose(f);
    }
}

// A stream that gives `text` and then fails every read with EIO.
std::FILE* failing_after(const std::string& text) {
  struct state {
    std::string text;
    std::size_t at = 0;
  };
  cookie_io_functions_t io = {};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    state* s = static_cast<state*>(cookie);
    if (s->at == s->text.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, s->text.size() - s->at);
    std::memcpy(buf, s->text.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<state*>(cookie);
    return 0;
  };
  return fopencookie(new state{text}, "r", io);
}

// A read error ends the data for the scanner and is reported to the
// caller; the number before it is still scanned, and a later call
// fails.
TEST(TextScanner, AReadErrorIsReportedNotEnded) {
  for (std::size_t buffer : {1, 4, 1 << 16}) {
    SCOPED_TRACE(buffer);
    std::FILE* f = failing_after("12, 2.5");
    ASSERT_NE(f, nullptr);
    text_scanner s(f, buffer);
    int i = 0;
    float v = 0.0f;
    EXPECT_TRUE(s.scan_int(&i));
    EXPECT_TRUE(s.match(','));
    EXPECT_TRUE(s.scan_float(&v));
    EXPECT_EQ(i, 12);
    EXPECT_EQ(v, 2.5f);
    EXPECT_TRUE(s.read_failed());
    EXPECT_TRUE(s.at_end());
    EXPECT_FALSE(s.scan_float(&v));
    EXPECT_FALSE(s.scan_int(&i));
    std::fclose(f);
  }
  std::FILE* f = failing_after("");
  text_scanner s(f);
  int i;
  EXPECT_FALSE(s.scan_int(&i));
  EXPECT_TRUE(s.read_failed());
  std::fclose(f);
}

TEST(TextScanner, EndOfDataIsNotAReadError) {
  const std::string text = "1 \n";
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  text_scanner s(f);
  int i;
  EXPECT_TRUE(s.scan_int(&i));
  EXPECT_FALSE(s.at_end());
  s.skip_space();
  EXPECT_TRUE(s.at_end());
  EXPECT_FALSE(s.scan_int(&i));
  EXPECT_FALSE(s.read_failed());
  std::fclose(f);
}

// ---- scan_c_floats: numbers one after another ----------------------------------

// The numbers strtof finds one after another in the whole text.
std::vector<float> strtof_reference(const std::string& text, int n) {
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::vector<float> out;
  const char* at = text.c_str();
  while (static_cast<int>(out.size()) < n) {
    char* end;
    const float v = strtof_l(at, &end, c);
    if (end == at) break;
    out.push_back(v);
    at = end;
  }
  freelocale(c);
  return out;
}

std::vector<float> scanned(const std::string& text, int n) {
  // fmemopen refuses an empty buffer.
  std::FILE* fp = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<float> out(n);
  const int count = scan_c_floats(fp, out.data(), n);
  std::fclose(fp);
  out.resize(count < 0 ? 0 : count);
  return out;
}

// Same count, same bits (NaN payloads and signed zeros included).
::testing::AssertionResult same_numbers(const std::string& text, int n = 12) {
  const std::vector<float> want = strtof_reference(text, n), got = scanned(text, n);
  if (want.size() == got.size() &&
      (want.empty() || std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) == 0))
    return ::testing::AssertionSuccess();
  auto show = [](const std::vector<float>& v) {
    std::string s;
    for (float f : v) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      s += std::to_string(bits) + " ";
    }
    return s;
  };
  return ::testing::AssertionFailure() << "text \"" << text.substr(0, 80) << "\": strtof " << show(want)
                                       << "/ scanned " << show(got);
}

TEST(ScanCFloats, ReadsWhatStrtofReadsFromTheWholeText) {
  const std::string texts[] = {
      "", "   ", "1 2 3", "1.5-2+3", "1e5 1e+5 1E-5 1e 2", "1e+x", "1e-", ".5 5. . 3", "-.5e-3",
      "0x1.8p3 0X.8 0x 0x. 0x1p 0x1p-2 0xg", "0x.g", "-0x1P+1", "00x1", "0005", "08.5e1",
      "inf -INF Infinity infinit infinf infinfinity", "iNfInItY1", "in 1", "nan NAN -nan nan() nan(123)",
      "nan(0x12) nan(0x) nan(08) nan(017) nan(abc) nan(_) nan(99999999999999999999999) nan(0xffffffffffffffffff)",
      "nan(12 1", "nan(", "+ 1", "- 1", "--1", "+-1", "1\n\t\v\f\r2", std::string("1 2\0 3", 6),
      "3.4028235e38 3.4028236e38 1e39 -1e39 1e-45 7e-46 1e-46 -0 -0.0e9", "1,5 2", "1.0000000596046448",
      "1.00000005960464477539062500000000001 1.000000059604644775390625",
      "16777217 16777217.000000000000000000000000001 0x1.000001p0 0x1.0000010000000000000000000001p0",
  };
  for (const std::string& t : texts) EXPECT_TRUE(same_numbers(t));
  EXPECT_TRUE(same_numbers("1 2 3 4 5", 3));
}

// "inf" followed by the start of "infinity" is "inf", and the letters after
// it begin the next number.
TEST(ScanCFloats, InfFollowedByPartOfInfinityLeavesTheRestToTheNextNumber) {
  for (const char* t : {"infinf 2", "-INFINFINITY00596046640625e", "infiinf", "infininf", "INFINIinf", "infinitinf 1",
                        "infinityinf", "infin", "inf", "INFINIT"})
    EXPECT_TRUE(same_numbers(t));
}

TEST(ScanCFloats, LongNumbersAndRandomTextsMatchStrtof) {
  // Digit runs far longer than the digits a float needs.
  const std::string zeros(100000, '0');
  const char* tails[] = {"1", "0", "5", "51"};
  for (const char* tail : tails) {
    EXPECT_TRUE(same_numbers("0." + zeros + tail + "e100010"));
    EXPECT_TRUE(same_numbers("1" + zeros + tail + "e-100001 2"));
    EXPECT_TRUE(same_numbers("1.000000059604644775390625" + zeros + tail));
    EXPECT_TRUE(same_numbers(zeros + tail + "." + zeros + tail));
    EXPECT_TRUE(same_numbers("0x1.000001" + zeros + tail + "p0 0x" + zeros + tail + "p-" + zeros + "400"));
    EXPECT_TRUE(same_numbers("1e" + zeros + tail + " 1e-" + zeros + tail + " 3"));
    EXPECT_TRUE(same_numbers("nan(" + zeros + tail + ") nan(0x" + zeros + tail + ") 4"));
  }
  EXPECT_TRUE(same_numbers(std::string(200000, '9') + " 1"));
  // Short random texts over the bytes numbers are made of.
  const std::string alphabet = "0123456789.eEpPxX+-  infINFatyAN()_z\n,";
  std::uint32_t state = 12345;
  for (int trial = 0; trial < 200000; ++trial) {
    std::string t;
    state = state * 1103515245u + 12345u;
    const int len = static_cast<int>((state >> 16) % 24);
    for (int i = 0; i < len; ++i) {
      state = state * 1103515245u + 12345u;
      t.push_back(alphabet[(state >> 16) % alphabet.size()]);
    }
    ASSERT_TRUE(same_numbers(t));
  }
}


// The scanner's own floats one after another, with small buffers, so that
// numbers run across reads and the look after "inf" spans them.
TEST(TextScanner, FloatsOneAfterAnotherMatchStrtofWithAnyBuffer) {
  const std::string alphabet = "0123456789.eEpPxX+-  infINFatyAN()_z\n,";
  std::uint32_t state = 777;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string t;
    state = state * 1103515245u + 12345u;
    const int len = static_cast<int>((state >> 16) % 24);
    for (int i = 0; i < len; ++i) {
      state = state * 1103515245u + 12345u;
      t.push_back(alphabet[(state >> 16) % alphabet.size()]);
    }
    const std::vector<float> want = strtof_reference(t, 12);
    for (std::size_t buffer : {2, 3, 5, 7, 16}) {
      std::FILE* f = t.empty() ? std::fopen("/dev/null", "r") : fmemopen(t.data(), t.size(), "r");
      ASSERT_NE(f, nullptr);
      text_scanner s(f, buffer);
      std::vector<float> got;
      float v;
      while (got.size() < 12 && s.scan_float(&v)) got.push_back(v);
      std::fclose(f);
      ASSERT_EQ(got.size(), want.size()) << t << " buffer " << buffer;
      if (!got.empty()) {
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << t;
      }
    }
  }
}

// A read error on the byte after the n-th number counts (that number may be
// cut short); one after a byte that ends it does not.
TEST(ScanCFloats, AReadErrorAtTheLastNumbersEndIsAFailure) {
  float out[3];
  for (const char* text : {"1 2 3", "1 2", ""}) {
    std::FILE* f = failing_after(text);
    EXPECT_EQ(scan_c_floats(f, out, 3), -1) << text;
    std::fclose(f);
  }
  std::FILE* f = failing_after("1 2 3 ");
  EXPECT_EQ(scan_c_floats(f, out, 3), 3);
  EXPECT_EQ(out[2], 3.0f);
  std::fclose(f);
}

}  // namespace
