// The byte stream the IMAP client talks over. TlsTransport is the real one:
// a TCP connection with TLS started at once (implicit TLS, no STARTTLS),
// made by libcurl, which verifies the server's certificate against the CA
// store and its name against the host, sends the host as SNI and refuses
// anything older than TLS 1.2. No proxy is used and no time-out is set:
// reads wait until the server answers or the connection breaks (TCP
// keep-alive notices a peer that vanished).
//
// A transport is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::inbox {

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends every byte.
  virtual std::expected<void, std::string> send(std::string_view bytes) = 0;
  // Waits for at least one byte; 0 means the server closed the connection.
  virtual std::expected<size_t, std::string> receive(char* buffer, size_t capacity) = 0;
};

struct TlsOptions {
  // The CA certificates to trust; none means the platform's store.
  std::optional<std::filesystem::path> ca_file;
};

class TlsTransport final : public Transport {
 public:
  // The connector with its settings, not yet connected. Fails with libcurl's
  // reason when it cannot be set up.
  static std::expected<std::unique_ptr<TlsTransport>, std::string> create(const TlsOptions& options);
  ~TlsTransport() override;

  // Connects and finishes the TLS handshake with `host` as the server name.
  std::expected<void, std::string> connect(std::string_view host, uint16_t port);

  std::expected<void, std::string> send(std::string_view bytes) override;
  std::expected<size_t, std::string> receive(char* buffer, size_t capacity) override;

  struct Handle;

 private:
  explicit TlsTransport(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tamrisk::inbox
