// answer_buffers: memory already written once, for the next large answer.
//
// A fresh buffer of a few hundred kibibytes or more meets a page fault at
// every 4 KiB page as it is first written, and on a virtual machine those
// faults cost more than writing the answer itself (a month of tasks, a
// calendar feed). So the body of an answer that has left is kept here, and
// a handler writing a large answer takes one of them and writes over it.
// The sync's push keeps its pack and envelope here too, once they are sent.
//
// Bounded: bodies below kSmallestKept or above kLargestKept are freed as
// usual, and at most kKeptBuffers of at most kKeptBytes in all are kept
// (enough for every client of a busy calendar to be answered from warm
// memory); the server empties the lot when it hands memory back after a
// burst. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tamrisk::server {

inline constexpr size_t kSmallestKept = 64u << 10;
inline constexpr size_t kLargestKept = 8u << 20;
inline constexpr size_t kKeptBuffers = 16;
inline constexpr size_t kKeptBytes = 16u << 20;

// An empty string, with the room of the largest body kept (none when none is).
std::string take_answer_buffer();
// The body of an answer that has left; kept when it is worth keeping.
void keep_answer_buffer(std::string&& body);
// Frees every kept body.
void drop_answer_buffers();
// How many bodies are kept now.
size_t kept_answer_buffers();

}  // namespace tamrisk::server
