#ifndef PROGRAMS_CUBEFIT_OPTIONS_H
#define PROGRAMS_CUBEFIT_OPTIONS_H

// cubefit's option settings and its option scanner.

#include <string>

// The process-wide settings; the scanner sets them and the run (and the
// descent, for VERBOSITY) reads them afterwards.
struct CubefitSettings {
  int NODEFORMATION = 1;                    // no -d: start from the identity
  std::string Deformationfieldfilename;     // -d
  std::string Volumefilename;               // -v
  int NOOUTFILE = 1;                        // no -o: write to Defaultoutputfilename
  std::string Outputfilename;               // -o
  std::string Defaultoutputfilename = "defaultoutput.dat";
  int r = 256;                              // rows, the fastest axis
  int c = 256;                              // columns
  int s = 198;                              // slices
  int MAXITNUM = 1000;                      // iteration limit of the descent
  int NORESTRICTION = 1;                    // no -R: every point may move
  std::string Restrictionfilename;          // -R
  int VERBOSITY = 1;                        // progress characters and final cost list
};

extern CubefitSettings cubefit_settings;

// Puts every setting back to its initial value.
void ResetOptions();

// Examines every argument in turn.  An argument starting with '-' or '/' is an
// option named by its second character; a value option takes the next
// argument as its value, and that argument is then examined in its own turn.
// Returns 1 when the run may go on, 0 after a grid size of 1 or less (its
// message and "bailing out ..\n" printed).  A value option without a value
// ends the process with status 1.
int HandleOptions(int argc, char** argv);

// The help text, on standard error.
void Usage(const char* progname);

// Reads a decimal integer as strtol with base 10 does, without an end check:
// leading blanks and a sign, digits up to the first other character, 0 when
// there are none; values beyond the int range saturate.
int ParseIntOption(const char* text);

#endif
