// Counts calls of malloc in this process (glibc lets a program replace it).
#include <cstddef>

extern "C" {

void* __libc_malloc(std::size_t size);

std::size_t counted_mallocs = 0;

void* malloc(std::size_t size) {
  ++counted_mallocs;
  return __libc_malloc(size);
}
}
