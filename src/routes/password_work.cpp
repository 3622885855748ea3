/*
 * Runs password hashing and checking behind one shared set of slots.
 */
#include "routes/password_work.h"

#include <semaphore>

#include "store/auth.h"

namespace tamrisk::routes {

namespace {

// A local static is built once, on first use, even when several threads arrive together.
std::counting_semaphore<kConcurrentPasswordWork>& password_slots() {
  static std::counting_semaphore<kConcurrentPasswordWork> slots(kConcurrentPasswordWork);
  return slots;
}

// Holds one slot for its lifetime, so every return path gives it back. A copy would release twice
// for one acquire.
class PasswordSlot {
 public:
  PasswordSlot() { password_slots().acquire(); }
  ~PasswordSlot() { password_slots().release(); }
  PasswordSlot(const PasswordSlot&) = delete;
  PasswordSlot& operator=(const PasswordSlot&) = delete;
};

}  // namespace

store::Result<std::string> hash_password_capped(std::string_view password) {
  PasswordSlot slot;
  return auth::hash_password(password);
}

bool verify_password_capped(std::string_view password, const std::string* stored_hash) {
  PasswordSlot slot;
  // The answer is false even if the password matches the dummy.
  if (!stored_hash) {
    (void)auth::verify_password(password, auth::DUMMY_PASSWORD_HASH);
    return false;
  }
  return auth::verify_password(password, *stored_hash);
}

}  // namespace tamrisk::routes
