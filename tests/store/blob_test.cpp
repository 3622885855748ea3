/*
 * Writes and reads blobs through a throwaway data folder and compares the results with the files
 * that end up on disk. The lower-case SHA-256 of the bytes is both the key that put_blob returns
 * and the file name, under blobs/ and a folder named by its first two digits. Reading has three
 * outcomes, content, no such blob and an error, and the tests tell them apart.
 */
#include "store/blob.h"

#include <gtest/gtest.h>

#include "store/content_test_util.h"

#include <cctype>

namespace tamrisk::files {
namespace {

namespace stdfs = std::filesystem;
using testing_content::read_text;
using testing_content::TempDir;
using testing_content::write_text;

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcHash =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Blob, HashIsLowerCaseSha256) {
  EXPECT_EQ(sha256_hex(""), kEmptyHash);
  EXPECT_EQ(sha256_hex("abc"), kAbcHash);
}

TEST(Blob, StoresUnderPrefixFolderWithoutLeftovers) {
  TempDir dir;
  auto hash = put_blob(dir.path(), "abc");
  ASSERT_TRUE(hash) << hash.error().full_text();
  EXPECT_EQ(*hash, kAbcHash);
  stdfs::path blob = dir / "blobs" / "ba" / kAbcHash;
  EXPECT_EQ(read_text(blob), "abc");
  EXPECT_FALSE(stdfs::exists(blob.string() + ".tmp"));
  auto back = read_blob(dir.path(), *hash);
  // Two layers are checked: the outer result is false on a failure, the inner optional is empty
  // when the blob is missing.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, "abc");
}

TEST(Blob, EmptyContentIsAnEmptyFileInE3) {
  TempDir dir;
  ASSERT_EQ(put_blob(dir.path(), "").value(), kEmptyHash);
  stdfs::path blob = dir / "blobs" / "e3" / kEmptyHash;
  ASSERT_TRUE(stdfs::is_regular_file(blob));
  EXPECT_EQ(stdfs::file_size(blob), 0u);
}

TEST(Blob, WriteOnceNeverRewritesAStandingBlob) {
  TempDir dir;
  ASSERT_TRUE(put_blob(dir.path(), "abc"));
  // Bytes changed on disk are neither repaired by a second store nor
  // checked on reading.
  stdfs::path blob = dir / "blobs" / "ba" / kAbcHash;
  write_text(blob, "tampered");
  EXPECT_EQ(put_blob(dir.path(), "abc").value(), kAbcHash);
  EXPECT_EQ(read_text(blob), "tampered");
  EXPECT_EQ(read_blob(dir.path(), kAbcHash).value().value(), "tampered");
}

TEST(Blob, LeftoverTempFileIsOverwrittenAndMoved) {
  TempDir dir;
  stdfs::path blob = dir / "blobs" / "ba" / kAbcHash;
  // The junk is 32 bytes against the 3 of "abc", so a temp file opened without truncation would
  // leave a tail in the finished blob.
  write_text(blob.string() + ".tmp", "half-written junk that is longer");
  ASSERT_TRUE(put_blob(dir.path(), "abc"));
  EXPECT_EQ(read_text(blob), "abc");
  EXPECT_FALSE(stdfs::exists(blob.string() + ".tmp"));
}

TEST(Blob, FolderAtBlobLocationCountsAsStoredButFailsToRead) {
  TempDir dir;
  stdfs::path blob = dir / "blobs" / "ba" / kAbcHash;
  // Something standing at the path is enough for put_blob to answer the hash; the trouble shows
  // when read_blob needs the bytes.
  stdfs::create_directories(blob);
  EXPECT_EQ(put_blob(dir.path(), "abc").value(), kAbcHash);
  auto read = read_blob(dir.path(), kAbcHash);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().short_text(), "读 blob 失败：" + blob.string());
  EXPECT_NE(read.error().full_text().find(": "), std::string::npos);
}

TEST(Blob, MissingBlobReadsAsNone) {
  TempDir dir;
  // Neither the blob nor its prefix folder exists.
  EXPECT_EQ(read_blob(dir.path(), kAbcHash).value(), std::nullopt);
  ASSERT_TRUE(put_blob(dir.path(), "abc"));
  std::string other = kAbcHash;
  // Changing the last digit from d to e keeps the prefix folder ba, so this time the folder exists
  // and the file alone is missing.
  other.back() = 'e';
  EXPECT_EQ(read_blob(dir.path(), other).value(), std::nullopt);
}

TEST(Blob, TextsThatAreNoContentAddressNeverBecomePaths) {
  TempDir dir;
  write_text(dir / "secret", "do not read");
  // The text "secret" would lead exactly here if its first two letters were taken as a prefix, so
  // a skipped check would return this content.
  write_text(dir / "blobs" / "se" / "secret", "do not read");
  std::string upper = kAbcHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The last three are 63 digits, 65 digits, and 64 characters ending in a slash: length and
  // alphabet both have to match.
  for (std::string hash : {std::string(""), std::string("../../secret"), std::string("secret"),
                           upper, std::string(kAbcHash).substr(1),
                           std::string(kAbcHash) + "0", std::string(63, 'a') + "/"}) {
    EXPECT_EQ(blob_path(dir.path(), hash), std::nullopt) << hash;
    auto read = read_blob(dir.path(), hash);
    ASSERT_TRUE(read) << hash;
    EXPECT_EQ(*read, std::nullopt) << hash;
  }
  EXPECT_EQ(blob_path(dir.path(), kAbcHash), dir / "blobs" / "ba" / kAbcHash);
}

TEST(Blob, UncreatableFolderIsReportedWithItsPath) {
  TempDir dir;
  write_text(dir / "blobs", "a file where the folder should be");
  auto hash = put_blob(dir.path(), "abc");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().short_text(), "建 blob 目录失败：" + (dir / "blobs" / "ba").string());
  EXPECT_EQ(hash.error().cause(), store::StoreError::Cause::Io);
}

TEST(Blob, UnwritableTempFileIsReportedWithItsPath) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permissions";
  TempDir dir;
  stdfs::create_directories(dir / "blobs" / "ba");
  // Read and execute let the folder be searched but no file be created in it, so the failure falls
  // on the temp file and not on making the folder.
  stdfs::permissions(dir / "blobs" / "ba", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto hash = put_blob(dir.path(), "abc");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().short_text(),
            "写 blob 失败：" + (dir / "blobs" / "ba" / kAbcHash).string() + ".tmp");
  stdfs::permissions(dir / "blobs" / "ba", stdfs::perms::owner_all);
}

}  // namespace
}  // namespace tamrisk::files
