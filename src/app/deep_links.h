#pragma once
// The deep-link service: links of the program's URL scheme reach the running
// program as arguments, of its own start or of a second start handed over by
// the single-instance service. This service picks the links out of such
// argument lists and reports them to one listener; what a link means is the
// listener's business.
//
// Threads: any thread. The listener is called on the thread that hands the
// arguments over (the shell's event loop), outside the service's lock.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::app {

inline constexpr std::string_view kDeepLinkScheme = "parlowen";

// `text` without characters of the Unicode White_Space property at either
// end. Bytes that are not UTF-8 stop the trimming where they stand.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The arguments that are links of `scheme`: those starting with the scheme
// and ":" once white space at either end is set aside (the scheme's letters
// compared without regard to ASCII case), in their order, unchanged.
// Example: scheme_links({"/usr/bin/parlowen", "PARLOWEN://settings"}, "parlowen")
//          == {"PARLOWEN://settings"}
[[nodiscard]] std::vector<std::string> scheme_links(const std::vector<std::string>& args, std::string_view scheme);

class DeepLinks {
 public:
  using Listener = std::function<void(const std::vector<std::string>& urls)>;

  // `launch_args`: the process's own arguments, the program path first.
  explicit DeepLinks(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}

  // The links the program was started with.
  [[nodiscard]] std::vector<std::string> launch_links() const;
  // Sets the listener of opened links (replacing an earlier one).
  void on_open_urls(Listener listener);
  // Reports the links among a second start's arguments to the listener; does
  // nothing when there are none or no listener is set.
  void hand_over(const std::vector<std::string>& args);

 private:
  const std::vector<std::string> launch_args_;
  std::mutex mutex_;
  Listener listener_;  // guarded by mutex_
};

}  // namespace parlowen::app
