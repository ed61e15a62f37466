// The one INI file scripts have open between ini_open and ini_close, read
// from a file or a text and written back on closing when it was changed.
#pragma once
#include <string>

class IniFile;

// Null when none is open.
IniFile* OpenIni_Get();
// Keeps ini as the open file; the caller closes the previous one first, so
// that its changes are written before the next file is read.
void OpenIni_Set(IniFile* ini);
// Frees the open file, writing it first when it was changed; its text, or the
// empty text when none was open.
std::string OpenIni_Close();
