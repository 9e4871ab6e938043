// Lets the splitting operations append to any list type: standard containers (push_back/size)
// and the library's own lists (Add/Count).
#pragma once

#include <cstddef>
#include <functional>

namespace list_append {

// Appends one piece (none when given nullptr) and returns the list's entry count.
template <class Text>
using SinkFn = std::function<size_t(const Text*)>;

template <class List, class Text>
SinkFn<Text> Sink(List& list) {
  return [&list](const Text* piece) -> size_t {
    if constexpr (requires { list.push_back(*piece); }) {
      if (piece) list.push_back(*piece);
      return list.size();
    } else {
      if (piece) list.Add(*piece);
      return static_cast<size_t>(list.Count());
    }
  };
}

}  // namespace list_append
