#include "server/api_error.h"

namespace tamrisk::error {

int ApiError::status() const {
  static constexpr int kStatus[] = {404, 400, 502, 409, 401, 403, 429, 413, 507, 500};
  return kStatus[static_cast<int>(kind)];
}

bool ApiError::logged() const {
  return kind == Kind::BadGateway || kind == Kind::InsufficientStorage || kind == Kind::Internal;
}

ApiError from_store_error(const store::StoreError& error) {
  if (const domain::DomainError* d = error.find_domain()) {
    return d->kind == domain::DomainError::Kind::Invalid ? ApiError::bad_request(d->message)
                                                         : ApiError::not_found(d->message);
  }
  return ApiError::internal(error.full_text());
}

}  // namespace tamrisk::error
