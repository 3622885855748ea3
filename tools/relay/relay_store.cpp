/*
 * Releases mapped bodies, and judges a put from counts and sizes alone, the first limit it breaks
 * naming the refusal.
 */
#include "relay_store.h"

#include <sys/mman.h>

namespace tamrisk::relay_service {

MappedBody::~MappedBody() {
  // An empty file is never mapped, and munmap rejects a zero length.
  if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

PutOutcome judge_put(const RelayLimits& limits, std::optional<NewGroupCounts> counts,
                     uint64_t group_bytes, uint64_t device_bytes, uint64_t size) {
  if (size > limits.max_group_bytes) return PutOutcome::EntryOverGroupCap;
  if (counts && counts->groups >= limits.max_groups) return PutOutcome::TooManyGroups;
  if (counts && counts->made_by_address >= limits.new_groups_per_address_per_hour)
    return PutOutcome::AddressMadeEnoughGroups;
  // The device's older entries are part of group_bytes, so the unsigned subtraction does not wrap:
  // under a cap of 100, 90 - 30 + 40 just fits.
  if (group_bytes - device_bytes + size > limits.max_group_bytes) return PutOutcome::GroupFull;
  return PutOutcome::Stored;
}

}  // namespace tamrisk::relay_service
