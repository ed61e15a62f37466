// The file search scripts run with file_find_first/next/close: the names that
// match a mask in the save and bundle areas, handed out one by one.
#pragma once
#include <string>

// Starts a new search over two area paths of the mask (an empty one matches
// nothing); the first name, or "" when none matches. The text stays valid
// until the search changes.
const char* FileFind_First(const std::string& savePattern, const std::string& bundlePattern);
// The next name, or "" once the names are used up or no search runs.
const char* FileFind_Next();
void FileFind_Close();
