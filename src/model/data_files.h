// Where the program finds the files it ships: the sample cloud "dinosaur.pts" is read
// from the current folder when it is there, and otherwise from the installed data folder
// (share/lumenfold/ beside the program's bin/, or the install prefix it was built for).
#pragma once

#include <string>
#include <vector>

namespace lumenfold {

// The folders looked in after the current one, in order (those that exist or not).
std::vector<std::string> installed_data_folders();

// The path to read `name` from: `name` itself when the current folder holds it, else the
// first installed copy. FileError naming every folder looked in when there is none
// ("dinosaur.pts: no such file in /home/me/work, nor in /usr/share/lumenfold").
std::string find_data_file(const std::string& name);

}  // namespace lumenfold
