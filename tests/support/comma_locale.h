#ifndef TESTS_SUPPORT_COMMA_LOCALE_H
#define TESTS_SUPPORT_COMMA_LOCALE_H

// A locale whose decimal separator is a comma, for tests of text files that
// must read and write the same whatever the process locale.

#include <clocale>
#include <string>

// Sets LC_NUMERIC to a locale with a decimal comma and returns its name: an
// installed one, or one compiled into `dir` when localedef and its sources
// exist.  Returns nullptr (LC_NUMERIC unchanged) when there is none; the
// caller then skips.  The caller sets LC_NUMERIC back to "C" when done.
const char* comma_locale(const std::string& dir);

// comma_locale(dir) for as long as the object lives; LC_NUMERIC is "C" again
// when it ends, however the test ends, so that no later test runs under it.
class CommaLocaleInForce {
 public:
  explicit CommaLocaleInForce(const std::string& dir) : name_(comma_locale(dir)) {}
  ~CommaLocaleInForce() { std::setlocale(LC_NUMERIC, "C"); }
  CommaLocaleInForce(const CommaLocaleInForce&) = delete;
  CommaLocaleInForce& operator=(const CommaLocaleInForce&) = delete;

  // The locale's name, or nullptr when there is none (the caller skips).
  const char* name() const { return name_; }

 private:
  const char* name_;
};

#endif
