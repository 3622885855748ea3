// ApiError: the server's error, a kind plus a user-facing message, which every
// handler, guard and outside-service job answers on failure; the server turns
// it into {"error": message} with the kind's status code (server/error.h).
#pragma once

#include <expected>
#include <string>

#include "domain/try.h"
#include "store/store_error.h"

namespace tamrisk::error {

struct ApiError {
  enum class Kind {
    NotFound,
    BadRequest,
    BadGateway,
    Conflict,
    Unauthorized,
    Forbidden,
    TooManyRequests,
    PayloadTooLarge,
    InsufficientStorage,
    Internal,
  };

  Kind kind;
  std::string message;

  ApiError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}
  // The errors of the floors below convert on the way up, so one TRY serves
  // every step of a handler: a store error as from_store_error says, a
  // domain error by its kind with its bare message.
  ApiError(const store::StoreError& error);
  ApiError(const domain::DomainError& error);

  int status() const;
  // BadGateway, InsufficientStorage and Internal are of the server's own
  // making and get logged; the rest are the caller's to fix.
  bool logged() const;

  static ApiError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static ApiError bad_request(std::string m) { return {Kind::BadRequest, std::move(m)}; }
  static ApiError bad_gateway(std::string m) { return {Kind::BadGateway, std::move(m)}; }
  static ApiError conflict(std::string m) { return {Kind::Conflict, std::move(m)}; }
  static ApiError unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
  static ApiError forbidden(std::string m) { return {Kind::Forbidden, std::move(m)}; }
  static ApiError too_many_requests(std::string m) { return {Kind::TooManyRequests, std::move(m)}; }
  static ApiError payload_too_large(std::string m) { return {Kind::PayloadTooLarge, std::move(m)}; }
  static ApiError insufficient_storage(std::string m) {
    return {Kind::InsufficientStorage, std::move(m)};
  }
  static ApiError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// Domain Invalid → BadRequest, domain NotFound → NotFound, each with the bare
// message; a full disk → InsufficientStorage with messages::kDiskFull;
// anything else → Internal with the full chain.
ApiError from_store_error(const store::StoreError& error);

// A failed write answered with the route's own text, unless the disk was
// full, which every write answers alike.
ApiError failed_write(const store::StoreError& error, std::string text);

// A request body that never reached the disk: a full disk as above, any
// other failure in the user's words (the log has its cause).
ApiError unwritten_body(bool out_of_space);

}  // namespace tamrisk::error
