#ifndef TESTS_READ_FAULTS_READ_FAULTS_H
#define TESTS_READ_FAULTS_READ_FAULTS_H

// Read faults injected under every reader of the toolkit.
//
// The test program is linked with the C library's fread, fgetc, getc, feof,
// ferror and clearerr wrapped (-Wl,--wrap=...).  While a fault is armed, the
// wrappers count the read calls (fread, fgetc, getc) of the whole process and
// the call with the armed number fails:
//
//  - ReadError: it returns nothing and the stream reports an error (ferror),
//    errno EIO, as a failing disk or a vanished network file does;
//  - EarlyEnd: it returns part of what was asked (half of an fread, nothing
//    of a single byte) and the stream then ends (feof), without an error, as
//    a pipe or a file cut short while it is read does.
//
// run_with_fault runs a reader in a child process with such a fault and
// reports how it ended.

#include <functional>
#include <string>

enum class Fault { ReadError, EarlyEnd };

struct FaultOutcome {
  bool fault_hit = false;   // the armed call was reached
  bool returned = false;    // the reader returned normally (exit through its end)
  int status = -1;          // exit status of the child (-1: killed by a signal)
  bool descriptor_left_open = false;  // more descriptors open at the end than at the start
  std::string out;          // what the child printed on standard output
  std::string err;          // and on standard error
};

// Runs `reader` in a forked child with read call number `call` (1-based)
// failing as `fault` says.  The child ends through the toolkit's fatal exit
// or by returning from `reader`.
FaultOutcome run_with_fault(const std::function<void()>& reader, int call, Fault fault);

#endif
