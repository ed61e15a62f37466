// Sequences and animation curves as the runner core reaches them: the chunk
// readers' registration, preparation after the package is read (event
// methods bound to scripts) and emptying the tables.
#pragma once

// Registers the SEQN and ACRV readers.
void Sequence_InstallServices();
bool Sequence_Prepare();
// Empties the sequence and curve tables and the track-id table (before a
// package is read and at shutdown).
void Sequence_FreeAll();
