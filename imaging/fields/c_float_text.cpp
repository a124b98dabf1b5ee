#include "imaging/fields/internal/c_float_text.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/fatal.h"

namespace {

// The "C" locale, made once, for strtof_l.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) fatal_exit(1, stdout, "scan_c_floats: no C locale\n");
  return loc;
}

bool is_c_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(int c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Significant digits kept of a decimal (and of a hexadecimal) number.  The
// exact value of every float and of every midpoint between two floats has
// fewer than 120 significant decimal digits, so a value and the same value
// with its digits after the kept ones replaced by a single non-zero digit
// (when any of them was not zero) round to the same float.
constexpr std::size_t kDecimalDigits = 800;
constexpr std::size_t kHexDigits = 64;
// Exponents are held saturated: beyond this the float is 0 or infinite
// whatever the kept digits are.
constexpr std::int64_t kExponentLimit = 100000000;

std::int64_t saturate(std::int64_t e) {
  return e > kExponentLimit ? kExponentLimit : (e < -kExponentLimit ? -kExponentLimit : e);
}

// The bytes of a stream, with bytes taken back for a second look (at most a
// few, where a longer form such as "infinity" did not continue).
class Source {
 public:
  explicit Source(std::FILE* fp) : fp_(fp) {}
  int get() {
    if (!back_.empty()) {
      const int c = static_cast<unsigned char>(back_.back());
      back_.pop_back();
      return c;
    }
    return std::getc(fp_);
  }
  void unget(int c) {
    if (c != EOF) back_.push_back(static_cast<char>(c));
  }
  bool failed() const { return std::ferror(fp_) != 0; }

 private:
  std::FILE* fp_;
  std::string back_;  // the next byte last
};

// Digits of a mantissa, reduced as described at kDecimalDigits: the value
// is 0.<kept><sticky> times base^exponent.
struct Mantissa {
  std::string kept;
  bool sticky = false;      // a non-zero digit was dropped
  std::int64_t exponent = 0;
  bool any_digit = false;
  std::size_t limit;

  explicit Mantissa(std::size_t l) : limit(l) {}
  void add(int c, bool integer_part) {
    any_digit = true;
    if (kept.empty() && c == '0') {
      if (!integer_part) exponent = saturate(exponent - 1);  // a leading zero after the point
      return;
    }
    if (integer_part) exponent = saturate(exponent + 1);
    if (kept.size() < limit)
      kept.push_back(static_cast<char>(c));
    else if (c != '0')
      sticky = true;
  }
};

// After an exponent marker ("e" or "p", already read): an optional sign and
// decimal digits.  Returns the exponent and leaves in *c the first byte
// after it.  Without a digit nothing of it belongs to the number: its bytes
// go back and *c is the marker.
std::int64_t read_exponent(Source& in, int marker, int* c) {
  int sign = in.get();
  int d = sign;
  if (sign == '+' || sign == '-')
    d = in.get();
  else
    sign = 0;
  if (!is_digit(d)) {
    in.unget(d);
    if (sign != 0) in.unget(sign);
    *c = marker;
    return 0;
  }
  std::int64_t e = 0;
  while (is_digit(d)) {
    e = saturate(e * 10 + (d - '0'));
    d = in.get();
  }
  *c = d;
  return sign == '-' ? -e : e;
}

float parse(const std::string& text) { return strtof_l(text.c_str(), nullptr, c_locale()); }

// Whether the next bytes spell `word` (any case); on a mismatch every byte
// read goes back.
bool expect_word(Source& in, const char* word) {
  std::string got;
  for (const char* w = word; *w != '\0'; ++w) {
    const int c = in.get();
    if (c == EOF || lower(c) != *w) {
      in.unget(c);
      for (auto it = got.rbegin(); it != got.rend(); ++it) in.unget(static_cast<unsigned char>(*it));
      return false;
    }
    got.push_back(static_cast<char>(c));
  }
  return true;
}

// The n-char sequence of "nan(...)" up to the closing parenthesis, read as
// the C library reads its payload (an unsigned integer in base 0 that must
// take every character, saturated on overflow), reduced to a short text
// with the same payload.  Returns false when no ')' closes the sequence.
bool read_nan_payload(Source& in, std::string* payload) {
  std::uint64_t value = 0;
  bool valid = false;  // every character so far is part of the integer
  int base = 0;        // 0 once a character cannot be part of it
  std::size_t length = 0;
  int first = 0;
  int c;
  while ((c = in.get()) != EOF && (is_alnum(c) || c == '_')) {
    if (length == 0) {
      first = c;
      if (is_digit(c)) {
        base = c == '0' ? 8 : 10;
        valid = true;
        value = static_cast<std::uint64_t>(c - '0');
      }
    } else if (length == 1 && first == '0' && (c == 'x' || c == 'X')) {
      base = 16;
      valid = false;  // until a hexadecimal digit follows
    } else if (base != 0) {
      int d = 99;
      if (is_digit(c))
        d = c - '0';
      else if (is_hex_digit(c))
        d = 10 + lower(c) - 'a';
      if (d >= base) {
        base = 0;
        valid = false;
      } else {
        valid = true;
        const auto b = static_cast<std::uint64_t>(base);
        const auto digit = static_cast<std::uint64_t>(d);
        value = value > (UINT64_MAX - digit) / b ? UINT64_MAX : value * b + digit;
      }
    }
    ++length;
  }
  if (c != ')') {
    in.unget(c);
    return false;
  }
  *payload = length == 0 ? "" : (valid ? std::to_string(value) : "z");
  return true;
}

// One number, white space before it skipped; false when none begins here.
bool scan_one(Source& in, float* v) {
  int c = in.get();
  while (is_c_space(c)) c = in.get();
  std::string sign;
  if (c == '+' || c == '-') {
    if (c == '-') sign = "-";
    c = in.get();
  }
  if (lower(c) == 'i') {
    if (!expect_word(in, "nf")) return false;
    expect_word(in, "inity");
    *v = parse(sign + "inf");
    return true;
  }
  if (lower(c) == 'n') {
    if (!expect_word(in, "an")) return false;
    c = in.get();
    std::string payload;
    if (c == '(') {
      if (read_nan_payload(in, &payload)) {
        *v = parse(sign + "nan(" + payload + ")");
        return true;
      }
      in.unget('(');  // "nan" alone; the next number fails at "("
    } else {
      in.unget(c);
    }
    *v = parse(sign + "nan");
    return true;
  }
  if (c == '0') {
    const int x = in.get();
    if (x == 'x' || x == 'X') {
      int d = in.get();
      int after_point = EOF;
      if (d == '.') after_point = in.get();
      if (!is_hex_digit(d) && !is_hex_digit(after_point)) {
        // "0" alone: the "x" and what follows are not part of it.
        in.unget(after_point);
        in.unget(d);
        in.unget(x);
        *v = parse(sign + "0");
        return true;
      }
      Mantissa m(kHexDigits);
      bool point = d == '.';
      if (point) {
        d = after_point;
      } else {
        while (is_hex_digit(d)) {
          m.add(d, true);
          d = in.get();
        }
        if (d == '.') {
          point = true;
          d = in.get();
        }
      }
      if (point)
        while (is_hex_digit(d)) {
          m.add(d, false);
          d = in.get();
        }
      // Each hexadecimal digit is four binary places.
      std::int64_t exponent = saturate(m.exponent * 4);
      if (d == 'p' || d == 'P') exponent = saturate(exponent + read_exponent(in, d, &d));
      in.unget(d);
      *v = m.kept.empty() ? parse(sign + "0")
                          : parse(sign + "0x0." + m.kept + (m.sticky ? "1" : "") + "p" + std::to_string(exponent));
      return true;
    }
    in.unget(x);
    // c stays '0', the first digit of a decimal number
  }
  Mantissa m(kDecimalDigits);
  while (is_digit(c)) {
    m.add(c, true);
    c = in.get();
  }
  if (c == '.') {
    c = in.get();
    while (is_digit(c)) {
      m.add(c, false);
      c = in.get();
    }
  }
  if (!m.any_digit) return false;
  if (c == 'e' || c == 'E') m.exponent = saturate(m.exponent + read_exponent(in, c, &c));
  in.unget(c);
  if (m.kept.empty())
    *v = parse(sign + "0");
  else
    *v = parse(sign + "0." + m.kept + (m.sticky ? "1" : "") + "e" + std::to_string(m.exponent));
  return true;
}

}  // namespace

int scan_c_floats(std::FILE* fp, float* out, int n) {
  Source in(fp);
  int count = 0;
  while (count < n && scan_one(in, &out[count])) ++count;
  // A read error even after the n-th number: the byte that ended it was
  // not read, so the number itself may be cut short.
  if (in.failed()) return -1;
  return count;
}
