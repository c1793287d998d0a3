// Exchanges with the server off the window's thread: the windows keep repainting and
// processing events while a link waits, with a busy cursor, and take no input until it
// is over, so nothing can start a second exchange or close a window under the first.
#pragma once

#include <functional>
#include <utility>

namespace vyr {

// Runs work on a thread of its own and returns when it has ended.
void RunOffThread(const std::function<void()>& work);

// The result of work run off the window's thread.
template <class F>
auto OffThread(F&& work) -> decltype(work()) {
  decltype(work()) result{};
  RunOffThread([&] { result = work(); });
  return result;
}

}  // namespace vyr
