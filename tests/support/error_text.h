// The "error" text of a failure answer, which is what most refusal tests
// compare: for the in-process router's server::Response and the loopback
// client's HttpReply alike (each holds a status and a body).
#pragma once

#include <string>

#include "json/reader.h"

namespace tamrisk::testing {

// A body without an "error" text reads as its status and itself in angle
// brackets, so that a failed comparison shows what came instead.
template <class Answer>
std::string error_of(const Answer& answer) {
  auto body = json::parse(answer.body);
  const json::Value* error = body ? body->find("error") : nullptr;
  if (error && error->is_string()) return error->as_string();
  return "<" + std::to_string(answer.status) + " " + answer.body + ">";
}

}  // namespace tamrisk::testing
