/*
 * Checks the steps of an update: parse_manifest reads the server's answer, is_newer compares its
 * version with the running one, verify_signature checks the package against a minisign signature,
 * and install_update declines on Linux. The signature tests use a Signer that makes real key pairs
 * and signature files with libsodium, so no key is stored in the source. The manifest tests expect
 * the `linux-x86_64` entry to be chosen, which ties them to that platform.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "appconfig/updater.h"

using namespace tamrisk::appconfig;

namespace {

// The length macro counts the terminating null, which the final resize takes off again. Three
// bytes need a buffer of 5 and give a string of 4.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair and signer, made fresh for the test.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The length is passed explicitly because these are raw bytes. All signers share this id unless
  // a test changes it, so two of them can differ in key alone.
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  Signer() {
    // sodium_init() returns 1 when the library is already set up, as happens from the second
    // Signer on, so only a negative result is a failure. It has to run before the key pair is
    // made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }

  std::string pubkey() const {
    // The key is encoded twice: first the 2 + 8 + 32 = 42 raw bytes, giving 56 characters, then
    // the whole two-line file around them. The id in the comment line is key_id as hex with its
    // bytes in reverse order.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key: 0807060504030201\n" + b64(raw) + "\n");
  }

  // Returns a complete minisign signature file, base64-encoded as a whole. The prehashed form
  // signs a 64-byte BLAKE2b hash of the data, the other form signs the data itself; the marker
  // `ED` or `Ed` written later must agree with that choice, or the verifier would check the wrong
  // message.
  std::string sign(std::string_view data, bool prehashed = true, std::string comment = "timestamp:1700000000") const {
    std::string message(data);
    if (prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first one followed by the comment text, without the `trusted
    // comment: ` label. This is what ties the comment to this signature.
    std::string bound = sig_text + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), sk);
    // Four lines in fixed order: untrusted comment, marker with key id and signature (2 + 8 + 64 =
    // 74 bytes), trusted comment, global signature.
    std::string file = "untrusted comment: signature from tamrisk secret key\n" +
                       b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig_text) + "\ntrusted comment: " + comment +
                       "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return b64(file);
  }
};

}  // namespace

TEST(UpdateManifest, ReadsPlatformEntriesAndTopLevelForms) {
  // Two platforms are offered, so the url and signature checks below also prove that the Linux
  // entry was picked and not the last one.
  auto platforms = parse_manifest(R"({"version":"0.2.0","notes":"修复","pub_date":"2026-11-02T08:30:00.250+08:00",
    "platforms":{"linux-x86_64":{"url":"https://u.example/t.tar.gz","signature":"c2ln"},
                 "windows-x86_64":{"url":"https://u.example/t.msi","signature":"x"}}})");
  ASSERT_TRUE(platforms) << platforms.error();
  EXPECT_EQ(platforms->version, "0.2.0");
  EXPECT_EQ(platforms->notes, "修复");
  EXPECT_EQ(platforms->url, "https://u.example/t.tar.gz");
  EXPECT_EQ(platforms->signature, "c2ln");
  EXPECT_EQ(platforms->pub_date_ms, 1793579400250);  // 2026-11-02T00:30:00.250Z

  // Without a `platforms` object, url and signature are read from the top level. The date and
  // notes may be missing and then stay empty.
  auto top = parse_manifest(R"({"version":"1.0.0","url":"https://u.example/a","signature":"s"})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_FALSE(top->pub_date_ms);
  EXPECT_FALSE(top->notes);
}

TEST(UpdateManifest, RefusesAnswersWithTheUpdatersTexts) {
  // The error column is only a beginning, because the `pub_date` message goes on with a detail
  // that is not pinned. A date needs a real calendar day and a UTC offset, so February 30 and a
  // time without an offset are both refused. Once `platforms` is present, a field missing from the
  // chosen entry is an error.
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u"}}})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://u","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","pub_date":"2026-02-30T00:00:00Z","url":"https://u","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","pub_date":"2026-02-01T00:00:00","url":"https://u","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found"},
      {R"({"url":"https://u","signature":"s"})", "the `version` field was not set"},
      {R"({"version":"one","url":"https://u","signature":"s"})", "invalid value for `version`"},
      {R"([1,2])", "the updater response is not a JSON object"},
      {R"({"version":)", "the updater response is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto result = parse_manifest(c.json);
    // Stops the test here, since error() may only be read when the result holds no value.
    ASSERT_FALSE(result) << c.json;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.json << " -> " << result.error();
  }
}

TEST(UpdateManifest, ComparesVersionsByPrecedence) {
  // Only the version matters for these comparisons; the url and signature are fillers.
  auto manifest = [](const char* v) { return UpdateManifest{v, {}, {}, "https://u", "s"}; };
  EXPECT_TRUE(*is_newer(manifest("0.2.0"), "0.1.0"));
  EXPECT_FALSE(*is_newer(manifest("0.1.0"), "0.1.0"));
  EXPECT_FALSE(*is_newer(manifest("0.1.0-beta.2"), "0.1.0"));
  // Numeric parts compare as numbers: beta.10 is newer than beta.2, although as text `10` sorts
  // before `2`. The same holds for 0.10.0 against 0.9.9.
  EXPECT_TRUE(*is_newer(manifest("0.1.0-beta.10"), "0.1.0-beta.2"));
  EXPECT_TRUE(*is_newer(manifest("0.10.0"), "0.9.9"));
  // Build metadata does not take part in precedence, so this version counts as equal and not as
  // newer.
  EXPECT_FALSE(*is_newer(manifest("0.1.0+build.5"), "0.1.0"));
  EXPECT_FALSE(parse_semver("01.0.0"));
  EXPECT_FALSE(parse_semver("1.0"));
  EXPECT_EQ(*parse_semver("1.2.3-rc.1+sha"), (Semver{1, 2, 3, "rc.1", "sha"}));
}

TEST(UpdateSignature, AcceptsOnlyPackagesSignedByTheConfiguredKey) {
  Signer signer;
  Signer other;
  const std::string package = "the update package bytes";
  // Both the prehashed and the direct form must be accepted for the same package.
  EXPECT_TRUE(verify_signature(package, signer.sign(package), signer.pubkey()));
  EXPECT_TRUE(verify_signature(package, signer.sign(package, false), signer.pubkey()));

  auto tampered = verify_signature(package + "!", signer.sign(package), signer.pubkey());
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update package does not match its signature");

  // Same key id, other key: the signature itself fails.
  EXPECT_FALSE(verify_signature(package, other.sign(package), signer.pubkey()));

  // This signer differs in key and in id. The expected message names the key and not the package,
  // so the id is compared before the signature is judged.
  Signer renamed;
  renamed.key_id = std::string(8, 'z');
  auto wrong_id = verify_signature(package, renamed.sign(package), signer.pubkey());
  ASSERT_FALSE(wrong_id);
  EXPECT_EQ(wrong_id.error(), "the signature was made with another key than the configured one");

  // A trusted comment edited after signing breaks the global signature.
  std::string sig = signer.sign(package);
  // Decoded data is shorter than its base64 text, so a buffer of the text's size is enough; the
  // resize then cuts it to the real length.
  std::string file(sig.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), sig.data(), sig.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  file.resize(len);
  // Both texts are 20 characters long and nothing else changes. The package signature still holds,
  // so the failure has to come from the global signature.
  file.replace(file.find("timestamp:1700000000"), 20, "timestamp:1800000000");
  auto edited = verify_signature(package, b64(file), signer.pubkey());
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "the trusted comment of the signature was altered");

  // Malformed input comes back as an error: text that is not base64, a signature file with too few
  // lines, and a public key that decodes to something else.
  EXPECT_FALSE(verify_signature(package, "not base64!", signer.pubkey()));
  EXPECT_FALSE(verify_signature(package, b64("one line only\n"), signer.pubkey()));
  EXPECT_FALSE(verify_signature(package, signer.sign(package), b64("garbage")));
}

TEST(UpdateInstall, NeverInstallsOnLinux) {
  // Only the word `distribution` is looked for, so the rest of the message may be reworded freely.
  auto result = install_update(UpdateManifest{"0.2.0", {}, {}, "https://u", "s"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("distribution"), std::string::npos);
}
