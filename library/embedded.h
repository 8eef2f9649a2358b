// The standard library's Vyn sources, embedded at build time.
#pragma once

namespace vyn::library {
struct Source {
  const char* name;  // file name without extension
  const char* text;
};
extern const Source sources[];  // ends with {nullptr, nullptr}
inline const char* find(const char* name) {
  for (const Source* s = sources; s->name; s++) {
    const char *a = s->name, *b = name;
    while (*a && *a == *b) a++, b++;
    if (*a == *b) return s->text;
  }
  return nullptr;
}
}  // namespace vyn::library
