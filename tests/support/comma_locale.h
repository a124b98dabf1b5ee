#ifndef TESTS_SUPPORT_COMMA_LOCALE_H
#define TESTS_SUPPORT_COMMA_LOCALE_H

// A locale whose decimal separator is a comma, for tests of text files that
// must read and write the same whatever the process locale.

#include <string>

// Sets LC_NUMERIC to a locale with a decimal comma and returns its name: an
// installed one, or one compiled into `dir` when localedef and its sources
// exist.  Returns nullptr (LC_NUMERIC unchanged) when there is none; the
// caller then skips.  The caller sets LC_NUMERIC back to "C" when done.
const char* comma_locale(const std::string& dir);

#endif
