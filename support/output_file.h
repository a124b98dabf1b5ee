#ifndef SUPPORT_OUTPUT_FILE_H
#define SUPPORT_OUTPUT_FILE_H

// Output files that appear only when complete.
//
// open_output(path) creates a temporary file beside the target (in the
// target's own directory, so the final rename stays on one file system) and
// returns it open for binary writing.  close_output(f) closes it and, when
// every write and the close succeeded, renames it over the target; on any
// error the temporary is removed and the target is left as it was.  A run
// that ends through fatal_exit removes every temporary still pending, so a
// failed run changes no existing file.
//
// Details that callers may rely on:
//   - The temporary gets the permissions a plain "wb" open would give: those
//     of the file it replaces, or 0666 less the umask for a new file.
//   - A target that exists and is not a regular file (/dev/null, a FIFO, a
//     terminal) is opened directly with "wb"; it has nothing to replace.
//   - A symbolic link is written through: the file it leads to is replaced,
//     the link itself stays.
//   - A target that cannot be written (missing directory, a directory, an
//     empty name, a directory that refuses new files) gives nullptr with
//     errno set, like a failed fopen.
//   - Inside an output batch (begin_output_batch ... commit_output_batch),
//     closed files wait for commit_output_batch and are renamed into place
//     together, so a program that writes several files replaces none of
//     them unless all are complete.

#include <cstdio>
#include <string>

// Opens the temporary for `path`; nullptr (errno set) when it cannot.
std::FILE* open_output(const std::string& path);

// Closes f (a stream from open_output) and puts it in place.  Returns false
// when a write failed, the close failed or the rename failed; the target is
// then unchanged and no temporary remains.
bool close_output(std::FILE* f);

// Closes f without putting it in place and removes its temporary.  For a
// stream opened directly (not a regular file) it only closes it.
void abandon_output(std::FILE* f);

// The end of a writer that has tracked its own writes in `ok`: abandons f
// when they failed, else closes it and puts it in place.  Returns whether
// the file is now in place (false when ok was false or close_output failed).
bool finish_output(std::FILE* f, bool ok);

// Files closed from here on wait for commit_output_batch.
void begin_output_batch();

// Renames every file closed in the batch over its target, in the order they
// were opened, and ends the batch.  Returns false when a rename failed (the
// remaining temporaries are then removed).
bool commit_output_batch();

// Removes every temporary that has not been put in place (open or closed);
// fatal_exit calls it.
void discard_pending_outputs();

#endif
