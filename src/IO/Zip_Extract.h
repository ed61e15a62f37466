// Extraction of zip archives into the save area (zip_unzip).
#pragma once
#include <cstdint>

// Extracts every entry of the archive into the destination folder of the
// save area; the entry count, 0 when the archive cannot be opened, -1 when
// an entry is refused (a name leaving the save area, a link, sizes past the
// cap) or cannot be written.
int32_t ZipUnzip(const char* archive, const char* destination);
