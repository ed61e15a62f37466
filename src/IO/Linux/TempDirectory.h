// The directory for temporary files of the platform layer.
#pragma once

// $TMPDIR when set and not empty, else "/tmp"; a memory-manager copy that the
// caller frees.
char* GetTempDirectory();
