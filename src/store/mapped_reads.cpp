/*
 * Puts a thin SQLite VFS in front of the default one so that a memory mapping survives requests to
 * drop it while the file keeps its size. Nearly every call is passed straight down; file_fetch
 * notes the size when a mapping is made, and file_unfetch compares it with the current size before
 * letting the mapping go. mapped_reads_uri registers the layer on first use and builds the address
 * that selects it, so connections opened another way keep the default VFS.
 */
#include "store/mapped_reads.h"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>

namespace tamrisk::pool {
namespace {

// Used both to register the layer and in the address; SQLite finds the layer by this text, so the
// two must agree.
constexpr const char* kLayerName = "tamrisk-mapped-reads";

// The file as the layer below opened it, which this one sits in front of,
// and the size the file had when that layer last mapped it (-1: no mapping
// is known to stand).
struct MappedFile {
  // Must stay the first member: SQLite holds a sqlite3_file pointer, and the casts to MappedFile
  // rely on both having the same address.
  sqlite3_file base;
  sqlite3_file* below;
  sqlite3_int64 mapped_size;
};

// Set once in register_layer before the layer is registered, and not changed afterwards, so the
// forwarding functions read it without a lock.
sqlite3_vfs* below_vfs = nullptr;

sqlite3_file* below(sqlite3_file* file) { return reinterpret_cast<MappedFile*>(file)->below; }

// The lower file lives in the same block as this one, so closing it leaves nothing here to free.
int file_close(sqlite3_file* f) { return below(f)->pMethods->xClose(below(f)); }
int file_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return below(f)->pMethods->xRead(below(f), out, amount, offset);
}
int file_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  return below(f)->pMethods->xWrite(below(f), in, amount, offset);
}
// mapped_size is not changed here; the next file_unfetch with a null page sees the new length by
// comparing sizes.
int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return below(f)->pMethods->xTruncate(below(f), size);
}
int file_sync(sqlite3_file* f, int flags) { return below(f)->pMethods->xSync(below(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) {
  return below(f)->pMethods->xFileSize(below(f), size);
}
int file_lock(sqlite3_file* f, int level) { return below(f)->pMethods->xLock(below(f), level); }
int file_unlock(sqlite3_file* f, int level) { return below(f)->pMethods->xUnlock(below(f), level); }
int file_check_reserved(sqlite3_file* f, int* out) {
  return below(f)->pMethods->xCheckReservedLock(below(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
  return below(f)->pMethods->xFileControl(below(f), op, arg);
}
int file_sector_size(sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); }
int file_device(sqlite3_file* f) { return below(f)->pMethods->xDeviceCharacteristics(below(f)); }
int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return below(f)->pMethods->xShmMap(below(f), region, size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return below(f)->pMethods->xShmLock(below(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); }
int file_shm_unmap(sqlite3_file* f, int remove) {
  return below(f)->pMethods->xShmUnmap(below(f), remove);
}

int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  auto* file = reinterpret_cast<MappedFile*>(f);
  // A success with a null *out means the page is not available through a mapping, and SQLite then
  // reads it with xRead.
  const int rc = file->below->pMethods->xFetch(file->below, offset, amount, out);
  // The layer below maps the whole file at the first fetch after it let
  // its mapping go; that is the size the mapping covers.
  if (rc == SQLITE_OK && file->mapped_size < 0) {
    // If the size cannot be read, mapped_size stays -1: the next fetch tries again, and until then
    // a request to drop the mapping is passed down.
    sqlite3_int64 size = 0;
    if (file->below->pMethods->xFileSize(file->below, &size) == SQLITE_OK) file->mapped_size = size;
  }
  return rc;
}

// A non-null page gives back one fetched page and goes straight down. A null page concerns the
// whole mapping: with 8192 bytes mapped and a file still of 8192, the answer is OK and the mapping
// stays; once the file has 12288, the request goes down and the next fetch records 12288.
int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  auto* file = reinterpret_cast<MappedFile*>(f);
  if (page == nullptr) {
    // Asked to let the whole mapping go: only when it no longer fits the
    // file. A page beyond a grown file's mapping is read as usual until
    // then; a shrunk file is never read past its end through the mapping.
    sqlite3_int64 size = -1;
    if (file->mapped_size >= 0 &&
        file->below->pMethods->xFileSize(file->below, &size) == SQLITE_OK &&
        size == file->mapped_size)
      return SQLITE_OK;
    // Without this reset file_fetch would not record the size of the next mapping, and later
    // comparisons would use the old one.
    file->mapped_size = -1;
  }
  return file->below->pMethods->xUnfetch(file->below, offset, page);
}

// The leading 3 tells SQLite that the shared-memory and fetch entries are present. They call the
// lower file's entries directly, so that file must offer version 3 methods as well.
const sqlite3_io_methods kMappedMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_device,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<MappedFile*>(f);
  // SQLite allocates szOsFile bytes for each file, and register_layer asks for room for both
  // structures, so the lower file starts right behind this one.
  file->below = reinterpret_cast<sqlite3_file*>(file + 1);
  file->mapped_size = -1;
  // The lower VFS gets itself as first argument, not this layer, because its functions may use
  // fields of their own structure. The other forwarding functions do the same.
  const int rc = below_vfs->xOpen(below_vfs, name, file->below, flags, out_flags);
  if (rc != SQLITE_OK || file->below->pMethods == nullptr) {
    // SQLite calls xClose whenever pMethods is set, even after a failed open, so null here keeps
    // it from closing a file that was not opened.
    file->base.pMethods = nullptr;
    return rc;
  }
  file->base.pMethods = &kMappedMethods;
  return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return below_vfs->xDelete(below_vfs, name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return below_vfs->xAccess(below_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return below_vfs->xFullPathname(below_vfs, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return below_vfs->xDlOpen(below_vfs, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { below_vfs->xDlError(below_vfs, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return below_vfs->xDlSym(below_vfs, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { below_vfs->xDlClose(below_vfs, handle); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return below_vfs->xRandomness(below_vfs, size, out);
}
int vfs_sleep(sqlite3_vfs*, int microseconds) { return below_vfs->xSleep(below_vfs, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* out) { return below_vfs->xCurrentTime(below_vfs, out); }
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return below_vfs->xGetLastError(below_vfs, size, out);
}
int vfs_current_time_ms(sqlite3_vfs*, sqlite3_int64* out) {
  return below_vfs->xCurrentTimeInt64(below_vfs, out);
}
int vfs_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return below_vfs->xSetSystemCall(below_vfs, name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs*, const char* name) {
  return below_vfs->xGetSystemCall(below_vfs, name);
}
const char* vfs_next_system_call(sqlite3_vfs*, const char* name) {
  return below_vfs->xNextSystemCall(below_vfs, name);
}

// SQLite keeps the pointer it is given at registration, so this must live as long as the process
// and not on a stack.
sqlite3_vfs mapped_vfs;

void register_layer() {
  static std::once_flag once;
  // Connections may be opened from several threads; call_once makes the later ones wait until the
  // layer is fully registered.
  std::call_once(once, [] {
    // A null name asks for the default VFS.
    below_vfs = sqlite3_vfs_find(nullptr);
    // The file size is the sum of both parts: 24 bytes here and, say, 200 below make 224. The
    // first null is the list link, which SQLite fills in itself; the second is the private data,
    // not needed because below_vfs is a global.
    mapped_vfs = sqlite3_vfs{
        3,
        static_cast<int>(sizeof(MappedFile)) + below_vfs->szOsFile,
        below_vfs->mxPathname,
        nullptr,
        kLayerName,
        nullptr,
        vfs_open,
        vfs_delete,
        vfs_access,
        vfs_full_pathname,
        vfs_dl_open,
        vfs_dl_error,
        vfs_dl_sym,
        vfs_dl_close,
        vfs_randomness,
        vfs_sleep,
        vfs_current_time,
        vfs_last_error,
        vfs_current_time_ms,
        vfs_set_system_call,
        vfs_get_system_call,
        vfs_next_system_call,
    };
    // The 0 keeps the present default, so a connection must name this layer to use it.
    sqlite3_vfs_register(&mapped_vfs, 0);
  });
}

}  // namespace

// The result is an address and not a plain file name, so it works just where SQLite is opened with
// URI names enabled.
std::string mapped_reads_uri(const std::string& path) {
  register_layer();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If the absolute path cannot be worked out, the path is used as given instead of throwing.
  const std::string text = ec ? path : absolute.string();
  // Every byte but the unreserved ones and the separator is escaped, so that
  // no name is read as a part of the address.
  std::string uri = "file://";
  constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte such as 0xE4 would be negative as a signed char and give a
  // wrong index into kHex. A space, 0x20, becomes "%20" and a question mark "%3F", which unescaped
  // would start the parameters.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?vfs=";
  uri += kLayerName;
  return uri;
}

}  // namespace tamrisk::pool
