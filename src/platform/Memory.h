#pragma once

namespace platform {

// Hands the pages of freed heap memory back to the system. A grab's working
// memory is large and short-lived, and the camera's frames are freed on
// other threads than the ones that allocated them: without this the
// allocator keeps what a busy moment needed resident for as long as the
// program runs.
void ReturnFreeMemory();

} // namespace platform
