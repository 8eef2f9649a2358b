// Old node -> new node, for the duration of one collection that evacuates
// node frames. Lives on the tracked heap so it stays put while series move.
#pragma once
#include <cstdint>

namespace vyn::node_relocation_map {

struct Map {
  uint32_t live;
  uint32_t* flags;  // 2 bits per bucket: 2 empty, 1 deleted, 0 in use
  uint32_t* pairs;  // key, value per bucket
  uint32_t occupied;
  uint32_t buckets;
  uint32_t upper;
};

Map* create(uint32_t expected);
bool put(Map* m, uint32_t key, uint32_t value);  // true when the key was new
uint32_t* find(Map* m, uint32_t key);            // address of the value, or null
int64_t probe(Map* m, uint32_t key);             // bucket or -1
void remove(Map* m, uint32_t key);
uint32_t size(Map* m);
uint32_t* next(Map* m, uint32_t* pair);           // next pair in use after `pair` (null: first)
void clear(Map* m);
void free(Map* m);

}  // namespace vyn::node_relocation_map
