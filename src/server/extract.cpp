/*
 * Carries a rejection's status and text unchanged into a plain-text answer.
 */
#include "server/extract.h"

namespace tamrisk::server {

Response rejection_response(const extract::Rejection& rejection) {
  return text_response(rejection.status, rejection.body);
}

}  // namespace tamrisk::server
