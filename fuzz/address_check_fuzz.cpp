// libFuzzer target over the address checks of calendar subscriptions and of
// the sync relay: URL text in, a verdict out. A fixed resolver stands in for
// the network, so nothing leaves the process. Whatever is accepted names a
// scheme the check allows, a host, and no forbidden address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/address_check.h"
#include "domain/url.h"
#include "store/relay.h"

using namespace tamrisk;

namespace {

// Answers every name with one public address, or with loopback for names
// that start with "local", so both verdicts of a resolved host are reached.
class FixedResolver final : public ics::Resolver {
 public:
  std::expected<std::vector<ics::IpAddress>, std::string> resolve(const std::string& host,
                                                                 uint16_t) const override {
    if (host.empty()) return std::unexpected(std::string("no name"));
    if (host.starts_with("local")) return std::vector{ics::IpAddress::v4(127, 0, 0, 1)};
    return std::vector{ics::IpAddress::v4(93, 184, 216, 34)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const FixedResolver resolver;
  const ics::AddressRules rules{&resolver, ics::is_forbidden_address};
  auto checked = ics::check_subscription_url(text, rules);
  if (checked) {
    if (checked->scheme != "http" && checked->scheme != "https") std::abort();
    if (checked->host.empty() || checked->addresses.empty()) std::abort();
    for (const auto& address : checked->addresses)
      if (ics::is_forbidden_address(address)) std::abort();
  }
  if (auto address = ics::IpAddress::parse(text)) {
    auto again = ics::IpAddress::parse(address->text());
    if (!again || !(*again == *address)) std::abort();
  }
  if (auto parsed = domain::parse_url(text); parsed && parsed->host) {
    // What the reader writes is its own normal form: reading it again changes nothing.
    auto again = domain::parse_url(parsed->scheme + "://" + parsed->host->text + "/");
    if (again && again->host && again->host->text != parsed->host->text) std::abort();
  }
  (void)sync::check_relay_url_against(text, std::nullopt);
  (void)sync::check_relay_url_against(text, std::string_view("relay.example.org, 10.0.0.0/8"));
  return 0;
}
