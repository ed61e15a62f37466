// The debugger's game data: the static description it maps code places and
// variable ids back to names with (command 2), and the raw debug side file
// (command 21). Both build a whole reply.
#pragma once
#include <cstdint>
#include <vector>

class DebugWriter;

void Debug_SendGameData(std::vector<uint8_t>* reply);
void Debug_SendBRDebug(std::vector<uint8_t>* reply);
