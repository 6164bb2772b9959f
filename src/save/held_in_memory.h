// Bytes that the save holds in memory: the old content of a file written in place where no
// backup could be made anywhere, the last resort on both platforms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "save/save.h"

/// Bytes held in memory, read where asked.
class HeldInMemory : public HeldBytes {
 public:
  explicit HeldInMemory(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, char* buffer, size_t room) override {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(room, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, length);
    return length;
  }

 private:
  std::string bytes_;
};
