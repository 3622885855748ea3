// A small sync relay: it keeps the sealed envelopes that the devices of a
// group PUT and hands a group's entries to its other devices. It never looks
// inside an envelope (it holds no key), so a team may run it anywhere.
//
//   PUT /g/{group}/{device}          stores the body with its receipt stamp
//   GET /g/{group}?since=S&except=E  {"packs":[{"deviceId","hex"}...]}: the
//                                    entries received at S or later from
//                                    devices other than E, in receipt order
//   GET /health                      200 {"ok":true} while the store answers
//
// Every push is a full snapshot of its device, so a stored entry replaces
// that device's older ones at once and a pull gets each other device's
// newest pack only.
//
// The store is bounded, since anyone who can reach the relay may write to
// it: an entry over the entry cap is refused with 413 by the server before
// its body is read; an entry that would take its group past the group's
// cap is refused with 413; a PUT that would make a group beyond the cap on
// groups is refused with 507. Groups nobody wrote or read for the idle time
// are dropped by expire_idle(), which the program runs at start and hourly.
//
// The relay answers only what its store holds; tests that need a relay
// misbehaving wrap its router in layers of their own.
#pragma once

#include <memory>

#include "relay_store.h"
#include "server/router.h"

namespace tamrisk::relay_service {

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(std::unique_ptr<RelayStore> store, RelayLimits limits);

  // The relay's routes; the router keeps the relay alive.
  server::Router router();

  // Drops the idle groups; answers how many, or the store's failure.
  StoreValue<int64_t> expire_idle();
  const RelayStore& store() const { return *store_; }

 private:
  server::Response put(server::Request& request);
  server::Response get(server::Request& request);
  server::Response health(server::Request& request);

  std::unique_ptr<RelayStore> store_;
  RelayLimits limits_;
};

// The store a --store value names: a postgresql:// address, else the
// SQLite file in the data folder.
StoreValue<std::unique_ptr<RelayStore>> open_store(const std::string& store_url,
                                                   const std::string& data_folder,
                                                   const RelayLimits& limits);

}  // namespace tamrisk::relay_service
