#include "support/c_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/fatal.h"

namespace {

// Significant digits kept of a decimal mantissa.  Every number halfway
// between two adjacent floats has fewer significant digits than this, so
// the kept digits, with one non-zero digit appended when a dropped digit was
// not zero, round to the same float as the whole mantissa.
constexpr std::size_t kDecimalDigits = 800;
// The same for hexadecimal mantissas (4 bits a digit, 24 bits a float).
constexpr std::size_t kHexDigits = 64;
// Exponents are held far beyond any float's range but far from overflow.
constexpr std::int64_t kExponentLimit = 1000000000;

constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
constexpr bool is_hex(int c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
constexpr bool is_alnum(int c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z'); }
// Every byte strtof may examine while reading a number (after the leading
// white space) is one of these, and it looks no further than the first
// byte that is not.
constexpr bool in_number_alphabet(int c) {
  return is_alnum(c) || c == '.' || c == '+' || c == '-' || c == '_' || c == '(' || c == ')';
}
// The same as a table of the 256 byte values, for the runs scanned in place.
struct number_alphabet_table {
  bool in[256] = {};
  constexpr number_alphabet_table() {
    for (int c = 0; c < 256; ++c) in[c] = in_number_alphabet(c);
  }
};
constexpr number_alphabet_table kNumberAlphabet;
int hex_value(int c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::int64_t clamp_exponent(std::int64_t e) {
  if (e > kExponentLimit) return kExponentLimit;
  if (e < -kExponentLimit) return -kExponentLimit;
  return e;
}

float convert(const std::string& text) { return strtof_l(text.c_str(), nullptr, c_locale()); }

// A mantissa's significant digits, from the first non-zero one on, in a
// string the scanner reuses.
struct mantissa {
  std::string& digits;
  std::size_t limit;
  bool dropped_nonzero = false;

  bool empty() const { return digits.empty(); }
  void keep(char d) {
    if (digits.size() < limit)
      digits += d;
    else if (d != '0')
      dropped_nonzero = true;
  }
};

// The payload text of nan(...): strtof hands the characters to strtoull
// (base 0) and uses its value when it takes all of them.  The state keeps
// what that gives, so that the text handed on can be short.
struct nan_payload {
  enum State { Empty, Zero, HexPrefix, Hex, Octal, Decimal, Invalid } state = Empty;
  std::uint64_t value = 0;
  bool overflow = false;

  void add(int base, int digit) {
    if (overflow) return;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      overflow = true;
    else
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }

  void feed(int c) {
    switch (state) {
      case Empty:
        if (c == '0')
          state = Zero;
        else if (is_digit(c))
          state = Decimal, add(10, c - '0');
        else
          state = Invalid;
        break;
      case Zero:
        if (lower(c) == 'x')
          state = HexPrefix;
        else if (c >= '0' && c <= '7')
          state = Octal, add(8, c - '0');
        else
          state = Invalid;
        break;
      case HexPrefix:
      case Hex:
        if (is_hex(c))
          state = Hex, add(16, hex_value(c));
        else
          state = Invalid;
        break;
      case Octal:
        if (c >= '0' && c <= '7')
          add(8, c - '0');
        else
          state = Invalid;
        break;
      case Decimal:
        if (is_digit(c))
          add(10, c - '0');
        else
          state = Invalid;
        break;
      case Invalid:
        break;
    }
  }

  // Characters that strtoull reads to the same value, taken whole or not.
  std::string text() const {
    switch (state) {
      case Empty:
        return "";
      case Zero:
      case Hex:
      case Octal:
      case Decimal:
        return std::to_string(overflow ? std::numeric_limits<std::uint64_t>::max() : value);
      default:
        return "z";
    }
  }
};

}  // namespace

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) fatal_exit(1, stdout, "the \"C\" locale cannot be created\n");
  return loc;
}

namespace {
// Made before main, so that no reader has a file open should it fail.
[[maybe_unused]] const locale_t c_locale_at_start = c_locale();
}  // namespace

// One byte beyond the data stays 0, so that strtof stops at the buffer's end.
// The buffer holds a few bytes more than a read brings, for look_ahead.
text_scanner::text_scanner(std::FILE* f, std::size_t buffer_size)
    : f_(f), chunk_(buffer_size > 0 ? buffer_size : 1), buffer_(std::max<std::size_t>(chunk_, 8) + 1, '\0') {}

// Reads behind the bytes held; a read error ends the data where it happens.
bool text_scanner::read_more() {
  const std::size_t got = std::fread(buffer_.data() + end_, 1, std::min(chunk_, buffer_.size() - 1 - end_), f_);
  end_ += got;
  buffer_[end_] = '\0';
  if (got > 0) return true;
  at_eof_ = true;
  if (std::ferror(f_)) read_failed_ = true;
  return false;
}

int text_scanner::refill() {
  if (at_eof_) return -1;
  pos_ = end_ = 0;
  return read_more() ? static_cast<unsigned char>(buffer_[pos_]) : -1;
}

void text_scanner::look_ahead(std::size_t n) {
  if (end_ - pos_ >= n || at_eof_) return;
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  while (end_ < n && read_more()) {
  }
}

void text_scanner::skip_space() {
  if (stopped_) return;
  do {
    // The NUL after the bytes held ends the run.
    const char* first = buffer_.data() + pos_;
    const char* p = first;
    while (is_space(*p)) ++p;
    pos_ += static_cast<std::size_t>(p - first);
    offset_ += p - first;
  } while (pos_ == end_ && refill() >= 0);
}

// When the buffer holds the sign, the digits and the byte after them (or
// the file has ended), the number is read in place, byte for byte as below.
int text_scanner::scan_int_in_buffer(int* out) {
  // The NUL after the bytes held ends the sign and the digits.
  const char* first = buffer_.data() + pos_;
  const char* p = first;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  bool scanned = is_digit(*p);
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  std::int64_t value = 0;
  for (; is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) {
      scanned = false;
      break;
    }
  }
  if (p == buffer_.data() + end_ && !at_eof_) return -1;  // the number may run on past the buffer
  pos_ += static_cast<std::size_t>(p - first);
  offset_ += p - first;
  if (scanned) *out = static_cast<int>(negative ? -value : value);
  return scanned ? 1 : 0;
}

bool text_scanner::scan_int(int* out) {
  skip_space();
  if (stopped_) return false;
  const int in_place = scan_int_in_buffer(out);
  if (in_place >= 0) return in_place == 1;
  int c = peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    next();
    c = peek();
  }
  if (!is_digit(c)) return false;
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  std::int64_t value = 0;
  while (is_digit(c)) {
    value = value * 10 + (c - '0');
    if (value > limit) return false;
    next();
    c = peek();
  }
  *out = static_cast<int>(negative ? -value : value);
  return true;
}

// When the buffer holds everything strtof will examine (a byte outside the
// number alphabet follows, or the file has ended), strtof_l reads the number
// in place, exactly as it reads the same text anywhere else.
int text_scanner::scan_float_in_buffer(float* out) {
  std::size_t q = pos_;
  while (q < end_ && kNumberAlphabet.in[static_cast<unsigned char>(buffer_[q])]) ++q;
  if (q == end_ && !at_eof_) return -1;  // the number may run on past the buffer
  const char* start = buffer_.data() + pos_;
  char* end = nullptr;
  const float v = strtof_l(start, &end, c_locale());
  const std::size_t taken = static_cast<std::size_t>(end - start);
  if (taken == 0) return 0;
  *out = v;
  pos_ += taken;
  offset_ += static_cast<std::int64_t>(taken);
  return 1;
}

bool text_scanner::scan_float(float* out) {
  skip_space();
  if (stopped_) return false;
  if (peek() < 0) return false;
  const int in_place = scan_float_in_buffer(out);
  if (in_place >= 0) return in_place == 1;
  int c = peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    next();
    c = peek();
  }
  if (lower(c) == 'i') {
    next();
    if (lower(peek()) != 'n') return false;
    next();
    if (lower(peek()) != 'f') return false;
    next();
    // "infinity" is taken only whole; otherwise the number is "inf" and the
    // letters after it are the next number's first bytes ("infinf").
    look_ahead(5);
    const char* rest = "inity";
    std::size_t matched = 0;
    while (matched < 5 && pos_ + matched < end_ &&
           lower(static_cast<unsigned char>(buffer_[pos_ + matched])) == rest[matched])
      ++matched;
    if (matched == 5)
      for (std::size_t k = 0; k < 5; ++k) next();
    *out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return true;
  }
  if (lower(c) == 'n') {
    next();
    if (lower(peek()) != 'a') return false;
    next();
    if (lower(peek()) != 'n') return false;
    next();
    return scan_nan(negative, out);
  }
  if (!is_digit(c) && c != '.') return false;
  return scan_decimal(negative, out);
}

bool text_scanner::scan_nan(bool negative, float* out) {
  const std::string sign = negative ? "-" : "";
  const std::int64_t paren = offset_;
  if (peek() != '(') {
    *out = convert(sign + "nan");
    return true;
  }
  next();
  nan_payload payload;
  int c;
  while (c = peek(), is_alnum(c) || c == '_') {
    payload.feed(c);
    next();
  }
  if (c != ')') {
    stop_at(paren);  // "nan" alone
    *out = convert(sign + "nan");
    return true;
  }
  next();
  *out = convert(sign + "nan(" + payload.text() + ")");
  return true;
}

float text_scanner::convert_mantissa(bool negative, const char* prefix, bool sticky, char marker,
                                     std::int64_t exponent) {
  text_.clear();
  if (negative) text_ += '-';
  if (digits_.empty()) {
    text_ += '0';  // the sign of a zero is kept
  } else {
    text_ += prefix;
    text_ += digits_;
    if (sticky) text_ += '1';
    text_ += marker;
    char e[24];
    const auto [end, ec] = std::to_chars(e, e + sizeof e, clamp_exponent(exponent));
    (void)ec;
    text_.append(e, end);
  }
  return convert(text_);
}

bool text_scanner::scan_decimal(bool negative, float* out) {
  digits_.clear();
  mantissa m{digits_, kDecimalDigits};
  std::int64_t exponent = 0;  // the value is 0.<digits> * 10^exponent
  bool any_digit = false;
  if (peek() == '0') {
    const std::int64_t x_offset = offset_ + 1;
    next();
    any_digit = true;
    if (lower(peek()) == 'x') {
      next();
      return scan_hex(negative, x_offset, out);
    }
  }
  int c;
  while (is_digit(c = peek())) {
    any_digit = true;
    if (!(m.empty() && c == '0')) {
      m.keep(static_cast<char>(c));
      ++exponent;
    }
    next();
  }
  if (c == '.') {
    next();
    while (is_digit(c = peek())) {
      any_digit = true;
      if (m.empty() && c == '0')
        --exponent;
      else
        m.keep(static_cast<char>(c));
      next();
    }
  }
  if (!any_digit) return false;
  scan_exponent('e', &exponent);
  *out = convert_mantissa(negative, "0.", m.dropped_nonzero, 'e', exponent);
  return true;
}

// The exponent part after a mantissa: the marker ('e' or 'p'), a sign and
// decimal digits, added to *exponent.  A marker that no digit follows is not
// part of the number, which then ends before it.
void text_scanner::scan_exponent(char marker, std::int64_t* exponent) {
  int c = peek();
  if (lower(c) != marker) return;
  const std::int64_t marker_offset = offset_;
  next();
  bool negative = false;
  c = peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    next();
    c = peek();
  }
  if (!is_digit(c)) {
    stop_at(marker_offset);
    return;
  }
  std::int64_t e = 0;
  while (is_digit(c = peek())) {
    if (e < kExponentLimit) e = e * 10 + (c - '0');
    next();
  }
  *exponent = clamp_exponent(clamp_exponent(*exponent) + (negative ? -e : e));
}

bool text_scanner::scan_hex(bool negative, std::int64_t x_offset, float* out) {
  digits_.clear();
  mantissa m{digits_, kHexDigits};
  std::int64_t exponent = 0;  // binary: the value is 0x0.<digits> * 2^exponent
  bool any_digit = false;
  int c;
  while (is_hex(c = peek())) {
    any_digit = true;
    if (!(m.empty() && c == '0')) {
      m.keep(static_cast<char>(c));
      exponent += 4;
    }
    next();
  }
  if (c == '.') {
    next();
    while (is_hex(c = peek())) {
      any_digit = true;
      if (m.empty() && c == '0')
        exponent -= 4;
      else
        m.keep(static_cast<char>(c));
      next();
    }
  }
  if (!any_digit) {
    // "0x" without hex digits is the number 0, ending before the 'x'.
    stop_at(x_offset);
    *out = convert_mantissa(negative, "0x0.", false, 'p', 0);
    return true;
  }
  scan_exponent('p', &exponent);
  *out = convert_mantissa(negative, "0x0.", m.dropped_nonzero, 'p', exponent);
  return true;
}

int scan_c_floats(std::FILE* f, float* out, int n) {
  text_scanner in(f, 1);
  int count = 0;
  while (count < n && in.scan_float(&out[count])) ++count;
  return in.read_failed() ? -1 : count;
}
