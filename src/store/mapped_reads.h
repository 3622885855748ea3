// mapped_reads: the file layer the read connections open the database
// through, so that they read it through a memory map that stays in place.
//
// A workspace soon outgrows a connection's page cache, and every page read
// past it is a system call and a copy; mapped, it is a load from the
// system's own cache. SQLite's file layer drops a connection's mapping
// whole whenever the connection finds that another one wrote since its last
// read, and maps the file again on the next read: with one write between
// every read, each reader unmapped and remapped the file, and the unmapping
// stalled every thread of the process. This layer is SQLite's own with one
// change: the mapping is given up only when the file's size changed since
// it was made (the checkpoint that grows the file, or one that shrinks it),
// the only case where it no longer covers the file as it is. Its pages are
// the file's own, shared with the writer's, so they always read as the
// file does.
#pragma once

#include <string>

namespace tamrisk::pool {

// The address that opens the database at `path` through this layer (a URI;
// the connection must be opened with SQLITE_OPEN_URI). Registers the layer
// on first use.
std::string mapped_reads_uri(const std::string& path);

// The steps by which the connections that write the file (the writer and
// its checkpointer, pool.cpp) grow it and cut it back: its size, and with
// it the readers' maps, changes once a step instead of with every
// checkpoint.
extern const int kFileChunkBytes;

}  // namespace tamrisk::pool
