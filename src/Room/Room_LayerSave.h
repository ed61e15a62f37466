// The layer block of saved games: a layer's header and its background, tile
// map, sprite and tile elements, written in the room's layer order and read
// back with every count checked against the bytes the stream has left.
#pragma once

struct CLayer;
struct RoomLayers;
class SaveStream;

void SerialiseLayer(const CLayer* layer, SaveStream* s);
// Reads one layer into room (by depth, after layers of equal depth) with
// new element ids; false, with nothing added, when the block is damaged.
bool DeserialiseLayer(RoomLayers* room, SaveStream* s);
