// A small sync relay: it keeps the sealed envelopes that the devices of a
// group PUT and hands a group's entries to its other devices. It never looks
// inside an envelope (it holds no key), so a team may run it anywhere.
//
//   PUT /g/{group}/{device}          stores the body with its receipt stamp
//   GET /g/{group}?since=S&except=E  {"packs":[{"deviceId","hex"}...],
//                                    "cursor":C}: the entries received at S
//                                    or later from devices other than E, in
//                                    receipt order, and the S of the next
//                                    pull (the store's listing cursor)
//   GET /health                      200 {"ok":true} while the store answers
//
// Every push is a full snapshot of its device, so a stored entry replaces
// that device's older ones at once and a pull gets each other device's
// newest pack only. So only the holder of a device's key may replace its
// entry: a PUT's body must be the device's signed envelope, {"blob": hex of
// the sealed pack, "deviceId", "pubkey", "sig", "v": 2}, whose deviceId is
// the path's device and its key's (the first 16 hex digits of the SHA-256
// of the key) and whose signature verifies over the blob's bytes under that
// key. Anything else is refused with 400 and a short text, before the store
// is touched. The relay still cannot open a pack: it holds no group key.
//
// The store is bounded, since anyone who can reach the relay may write to
// it: an entry over the entry cap is refused with 413 by the server before
// its body is read; an entry that would take its group past the group's
// cap is refused with 413; a PUT that would make a group beyond the cap on
// groups is refused with 507, and one that would make more groups than one
// client address may make in an hour with 429. Behind an https front every
// request comes from the front's address: requests from a trusted front
// count under the client address its X-Forwarded-For ends with. Groups
// nobody wrote or read for the idle time are dropped by expire_idle(),
// which the program runs at start and hourly; a write or read keeps a
// group.
//
// The relay answers only what its store holds; tests that need a relay
// misbehaving wrap its router in layers of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "relay_store.h"
#include "server/router.h"

namespace tamrisk::relay_service {

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  // `trusted_fronts`: addresses of the https fronts whose X-Forwarded-For
  // names the client.
  Relay(std::unique_ptr<RelayStore> store, RelayLimits limits,
        std::vector<std::string> trusted_fronts = {});

  // The relay's routes; the router keeps the relay alive.
  server::Router router();

  // Drops the idle groups; answers how many, or the store's failure.
  StoreValue<int64_t> expire_idle();
  const RelayStore& store() const { return *store_; }

 private:
  server::Response put(server::Request& request);
  server::Response get(server::Request& request);
  server::Response health(server::Request& request);
  std::string client_of(const server::Request& request) const;

  std::unique_ptr<RelayStore> store_;
  RelayLimits limits_;
  std::vector<std::string> trusted_fronts_;
};

// Why a PUT's body may not be stored as the entry of `device`: the text of
// the 400, or none for the device's own signed envelope. The body is only
// read.
std::optional<std::string_view> refusal_of_body(std::string& body, std::string_view device);

// The store a --store value names: a postgresql:// address, else the
// SQLite file in the data folder (see open_sqlite_store for the clock).
StoreValue<std::unique_ptr<RelayStore>> open_store(const std::string& store_url,
                                                   const std::string& data_folder,
                                                   const RelayLimits& limits,
                                                   std::optional<domain::Clock> clock = std::nullopt);

}  // namespace tamrisk::relay_service
