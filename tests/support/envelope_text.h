// An envelope's text as the tests build it, member by member and apart from
// the program's writer (sync_envelope::write): {"blob", "deviceId",
// "pubkey", "sig", "v"}, the blob and the signature given as the hex text
// they are to hold, so that a test can put anything there.
#pragma once

#include <string>
#include <utility>

#include "json/value.h"
#include "json/writer.h"

namespace tamrisk::testing {

inline std::string envelope_text(std::string blob_hex, std::string device_id, std::string pubkey,
                                 std::string sig_hex, json::Value v = 2) {
  json::Value e = json::Value::object();
  e.set("blob", std::move(blob_hex));
  e.set("deviceId", std::move(device_id));
  e.set("pubkey", std::move(pubkey));
  e.set("sig", std::move(sig_hex));
  e.set("v", std::move(v));
  return json::to_text(e);
}

}  // namespace tamrisk::testing
