// Reading files of the source tree in tests.
#pragma once

#include <cstdio>
#include <string>

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// line endings as they are on disk.
inline std::string read_file(const std::string& path) {
  std::string out;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
    std::fclose(file);
  }
  return out;
}

inline std::string read_source_file(const std::string& relative) {
  return read_file(std::string(KW_SOURCE_DIR) + "/" + relative);
}
