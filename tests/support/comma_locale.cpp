/*
 * Finds a decimal-comma LC_NUMERIC locale. It tries installed names first and otherwise compiles
 * de_DE into dir with localedef.
 */
#include "tests/support/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "tests/support/capture.h"

const char* comma_locale(const std::string& dir) {
  for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, n) != nullptr) return n;
  if (!std::filesystem::exists("/usr/bin/localedef") || !std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
    return nullptr;
  ProcessResult r = run_process({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
  if (r.status != 0) return nullptr;
  // LOCPATH makes glibc look in dir; it is unset again once the locale has been loaded.
  setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  unsetenv("LOCPATH");
  return set != nullptr ? "de_DE.UTF-8" : nullptr;
}
