#pragma once

#include <ctime>
#include <string>
#include <vector>

// The program's temporary files and where they may go.

// $TMPDIR, else $TMP, else /tmp.
std::string TmpFolder();

// Where a picture to upload may be written, in order: $TMPDIR (else $TMP, else /tmp), the
// user's cache folder for the program (made private when missing), the
// settings set's folder. Never empty.
std::vector<std::string> TemporaryFolders();

// Removes the temporary files an earlier run left behind (killed while
// writing): in each temporary folder, beside the picture `localFile` (and
// its link target) and in its archive, and in the settings folders. Only
// names of the program's own patterns, only regular files owned by the
// user, and only files older than `before`: another program on other
// settings may share $TMPDIR. Returns how many went.
int RemoveStaleTemporaryFiles(const std::string& localFile, time_t before);
