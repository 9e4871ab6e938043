// Independent items of one piece of work (the frames of one image, say) run on several threads at
// once, the calling thread among them, and the call returns once every item is done. Meant for
// work that takes long enough to pay for a thread or two; a single item runs on the caller alone.
#pragma once

#include <cstddef>
#include <functional>

// The processors this process may run on (its affinity), at least one.
size_t UsableProcessors();

// Runs item(0) .. item(count - 1), each once, on up to threads threads (the calling one included;
// threads that cannot be started leave their share to those that run). An item that returns false
// or throws (logged under tag) fails the whole: items not yet started then do not start, and the
// result is false once those already running have returned. The threads started here take the
// calling thread's scheduling priority.
bool RunItemsInParallel(size_t count, size_t threads, const std::function<bool(size_t)>& item, const char16_t* tag);
