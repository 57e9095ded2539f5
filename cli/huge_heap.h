// The heap of a short-lived command on huge pages, for the tables it loads or learns.
#pragma once

namespace parrotix::cli {

// Call once, before the tables are made. Does nothing where the C library's allocator is
// not glibc's (the sanitizers bring their own) or where the kernel offers no huge pages.
void PutHeapOnHugePages();

} // namespace parrotix::cli
