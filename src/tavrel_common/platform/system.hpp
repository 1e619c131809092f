// Facts about the process and its user that differ by operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrel_common::platform {

enum class Os { windows, macos, other };

// The operating system this build runs on.
Os this_os();

int current_pid();

// The value of an environment variable; none when it is not set (an empty value counts as set).
std::optional<std::string> get_env(const std::string& name);

// The user's home folder; none when the system cannot tell.
std::optional<std::string> home_dir();

// The folder that holds the running program's executable file.
std::string executable_dir();

// Puts the calling thread in the background: threads that wake to answer the user take the
// processor from it, yet it keeps progressing beside programs that keep every processor busy;
// threads it starts later inherit this.
void lower_thread_priority();

// The soft limit on the process's open file descriptors; 0 when there is none, or none to tell.
std::uint64_t open_file_limit();

// Raises the soft limit on open file descriptors to the hard limit: the server holds one for each
// connection, and the common soft limit of 1024 is soon reached.
void raise_open_file_limit();

// The size of the physical memory in bytes; 0 when the system cannot tell.
std::uint64_t physical_memory();

// Hands memory that the process has freed back to the system, where the allocator keeps it.
void release_free_memory();

// Fills out with bytes of the system's cryptographic random source. Fails with an OSError.
void random_bytes(unsigned char* out, std::size_t n);

}  // namespace tavrel_common::platform
