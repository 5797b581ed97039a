#pragma once
// What a second start of the program hears while it waits for the running
// program to take it: lines for its standard error, in the terminal it was
// typed in. The second start ends once the last holder of its reply lets go
// of it, so a holder keeps it only while it has something to tell.
//
// Threads: any thread.

#include <string_view>

namespace parlowen::app {

class SecondStartReply {
 public:
  virtual ~SecondStartReply() = default;
  // One line, without its line break.
  virtual void say(std::string_view line) = 0;
};

}  // namespace parlowen::app
