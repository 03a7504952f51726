// Text held back until its end has been seen, so that what it holds can
// decide how it is labelled: in memory up to a bound, beyond it in a
// temporary file that nothing outlives. Memory stays small whatever the
// size of the text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/temp_file.h"

namespace mailer {

class HeldText {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit HeldText(std::size_t memoryLimit) : memoryLimit_(memoryLimit) {}

  // False when the temporary file could not be made or written: the bytes
  // are held all the same (in memory), but no more should be added.
  bool Add(std::string_view bytes);
  // Everything held, in order, in pieces; throws std::system_error when the
  // file cannot be read back.
  void Replay(const Sink& into);

 private:
  std::size_t memoryLimit_;
  std::string memory_;
  std::unique_ptr<platform::TempFile> file_;  // made at the first spill
  std::uint64_t fileBytes_ = 0;               // written whole to the file
};

}  // namespace mailer
