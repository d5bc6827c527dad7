#pragma once
// What this process knows of the auxiliary files in the folders of its caches, so that putting
// a fresh download in place does not list its folder every time (a folder of n files would cost
// n listings of up to n entries each).
//
// A folder is known once this process made it (then it held nothing) or listed it; from then on
// its record holds every name that may own an auxiliary file there: those seen in the listing and
// those this process wrote since. Any other party writes the auxiliary files of a file only while
// it holds the file's lock or while the file is there, and the fresh placement runs under the
// lock with neither the file nor its partial file present, so such a record answers for it; every
// other clearing lists the folder (and renews the record).
#include <string>

namespace quarry::cache::detail {

// dir was just made by this process: it holds no auxiliary file.
void auxiliaryFolderMade(const std::string& dir);

}  // namespace quarry::cache::detail
