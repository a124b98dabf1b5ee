#ifndef IMAGING_FIELDS_INTERNAL_C_FLOAT_TEXT_H
#define IMAGING_FIELDS_INTERNAL_C_FLOAT_TEXT_H

// Numbers of a text file read one after another as strtof reads them in
// the "C" locale, whatever the process's locale is, taken from the stream
// as its bytes arrive.
//
// The result is the one that repeated strtof calls over the whole text
// would give (white space skipped before each number; decimal and
// hexadecimal forms, "inf", "infinity" and "nan(...)" in any case), but the
// text is never held: white space is skipped unstored, and the digits of a
// number are kept only as far as they can change its float (a long digit
// run is reduced to a short text of the same value).  Memory stays small
// and reading stops after the n-th number, whatever follows.

#include <cstdio>

// Reads up to n numbers from fp into out.  Returns how many were read:
// fewer than n when the text ends or a byte cannot begin a number (the
// values after it are not touched), or -1 when the stream reports a read
// error (also one on the byte that ends the n-th number).
int scan_c_floats(std::FILE* fp, float* out, int n);

#endif
