// The resource built-ins: sprites, fonts, scripts, paths, timelines, objects,
// rooms, sequences and animation curves, texture groups and asset tags.
#pragma once

void RegisterResourceFunctions();
