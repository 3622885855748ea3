/*
 * Maps failures of the store and domain layers to the ApiError a request is answered with. Store
 * errors convert through from_store_error, which hands a domain error found inside to the
 * DomainError constructor.
 */
#include "server/api_error.h"

#include "server/messages.h"

namespace tamrisk::error {

int ApiError::status() const {
  // Indexed by Kind, so the order must match the enum: Conflict is 3 and gives 409. A kind added
  // without its entry here would shift the codes or read past the end.
  static constexpr int kStatus[] = {404, 400, 502, 409, 401, 403, 429, 413, 507, 500};
  return kStatus[static_cast<int>(kind)];
}

bool ApiError::logged() const {
  return kind == Kind::BadGateway || kind == Kind::InsufficientStorage || kind == Kind::Internal;
}

ApiError::ApiError(const store::StoreError& error) : ApiError(from_store_error(error)) {}

ApiError::ApiError(const domain::DomainError& error)
    : ApiError(error.kind == domain::DomainError::Kind::Invalid ? Kind::BadRequest : Kind::NotFound,
               error.message) {}

ApiError from_store_error(const store::StoreError& error) {
  if (const domain::DomainError* d = error.find_domain()) return ApiError(*d);
  // The user can mend a full disk, and nothing of the write was kept.
  if (error.is_disk_full()) return ApiError::insufficient_storage(messages::kDiskFull);
  return ApiError::internal(error.full_text());
}

// Unlike from_store_error, this does not look for a domain error inside: it becomes Internal with
// the given text.
ApiError failed_write(const store::StoreError& error, std::string text) {
  if (error.is_disk_full()) return ApiError::insufficient_storage(messages::kDiskFull);
  return ApiError::internal(std::move(text));
}

ApiError unwritten_body(bool out_of_space) {
  return out_of_space ? ApiError::insufficient_storage(messages::kDiskFull)
                      : ApiError::internal(messages::kUploadNotWritten);
}

}  // namespace tamrisk::error
