#include "relay_store.h"

#include <sys/mman.h>

namespace tamrisk::relay_service {

MappedBody::~MappedBody() {
  if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

PutOutcome judge_put(const RelayLimits& limits, bool group_exists, uint64_t group_count,
                     uint64_t group_bytes, uint64_t device_bytes, uint64_t size) {
  if (size > limits.max_group_bytes) return PutOutcome::EntryOverGroupCap;
  if (!group_exists && group_count >= limits.max_groups) return PutOutcome::TooManyGroups;
  if (group_bytes - device_bytes + size > limits.max_group_bytes) return PutOutcome::GroupFull;
  return PutOutcome::Stored;
}

}  // namespace tamrisk::relay_service
